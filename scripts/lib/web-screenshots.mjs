// Screenshots of the page in Chromium, of the windows the desktop programs'
// screenshots show: the main window with the demo image, a details dialog,
// the string editor, a message box and the About box.
//   node scripts/lib/web-screenshots.mjs OUT_DIR
import fs from 'node:fs';
import path from 'node:path';
import { chooseFiles, kelman, launch, run, startServer, tempDir } from '../../tests/web/browser.mjs';
import {
    answerMessage, byRole, kelmanRows, listCell, menuCommand, openImage, waitReady,
} from '../../tests/web/visit.mjs';

const [out] = process.argv.slice(2);
if (!out) {
    console.error('usage: node scripts/lib/web-screenshots.mjs OUT_DIR');
    process.exit(2);
}

run('web-screenshots', async () => {
    fs.mkdirSync(out, { recursive: true });
    const dir = tempDir();
    const demo = path.join(dir, 'demo.fls');
    kelman(['demo', demo]);
    const rows = kelmanRows(kelman(['list', demo]));
    const server = await startServer();
    const { page } = await launch({ width: 1024, height: 720 });
    const shot = async (name) => {
        await page.screenshot({ path: path.join(out, `${name}.png`) });
        console.log(path.join(out, `${name}.png`));
    };
    const closeTop = async () => {
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"], [role="alertdialog"]'),
                                   { timeout: 10000 });
    };

    await page.goto(server.url, { waitUntil: 'load' });
    await waitReady(page);
    await shot('web_main_window_empty');
    await openImage(page, demo, chooseFiles, rows);
    await (await listCell(page, ' - TEXT')).click();
    await shot('web_main_window');

    await (await byRole(page, 'button', 'Details')).click();
    await page.waitForSelector('[role="dialog"]', { visible: true });
    await shot('web_details_text');
    await closeTop();

    await menuCommand(page, 'Tools', 'TEXT Chunk', 'Edit texts...');
    await page.waitForSelector('[role="dialog"] [role="grid"]', { visible: true });
    await shot('web_string_editor');
    await closeTop();

    await menuCommand(page, 'Tools', 'Update All KEL CRCs');
    await page.waitForSelector('[role="alertdialog"]', { visible: true });
    await shot('web_message_box');
    await answerMessage(page, 'Cancel');

    await menuCommand(page, 'Help', 'About');
    await page.waitForSelector('[role="dialog"]', { visible: true });
    await shot('web_about_box');
});
