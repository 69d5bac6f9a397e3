// The page in Chromium against native kelman: the list and a details dialog
// show kelman's cells, every download is byte for byte the file kelman writes
// for the same steps, a hostile file ends in the program's message box, the
// enabling of menus and buttons follows the document, and the keyboard reaches
// the menu bar and closes a dialog.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { filesOf, gridCells, unzip, kelmanRows, kOpen, kSave, menu, menuStates, messageBox, openImage, sameFileSet, saveAs, start } from './page-helpers.mjs';

// --- the test ----------------------------------------------------------------------

B.run('page', async () => {
    const work = B.tempDir();
    const ref = (...parts) => path.join(work, ...parts);
    const demo = ref('demo.fls');
    B.kelman(['demo', demo]);

    const { page, downloads, logs } = await start();
    try {
        // Before an image is open, the document's commands are greyed.
        const empty = await menuStates(page, ['File']);
        B.assertEqual([empty['Open Flash...'], empty['Save Flash'], empty['Save Flash As...']],
                      [true, false, false], 'File menu without an image');

        await openImage(page, [demo]);
        const rows = await gridCells(page, '[role="application"]');
        B.assertEqual(rows, kelmanRows(B.kelman(['list', demo])), 'the chunk list');
        const open = await menuStates(page, ['File']);
        B.assertEqual([open['Save Flash'], open['Save Flash As...']], [true, true], 'File menu with an image');
        // The page keeps no files between opens: no recent file, the placeholder greyed.
        B.assertEqual(Object.keys(open).filter((name) => /^\d/.test(name) || name === 'Recent File')
            .map((name) => [name, open[name]]), [['Recent File', false]], 'the recent files after an open');
        const caption = await page.$eval('[role="application"]', (e) => e.getAttribute('aria-label'));
        B.assertEqual(caption, 'Nokia KEL Manager Beta 0.91 - [demo.fls]', 'the main window caption');
        const fields = await page.$$eval('[role="application"] input', (all) =>
            all.map((e) => [e.getAttribute('aria-label'), e.value]));
        const info = B.kelman(['info', demo]).split('\n').slice(0, 4).map((l) => {
            const at = l.indexOf(': ');
            return [l.slice(0, at + 1), l.slice(at + 2)];
        });
        B.assertEqual(fields.slice(0, 4), info, 'the main window fields');

        // Details of the TEXT chunk: greyed until its row is selected.
        const details = '[role="application"] button[data-control]';
        const detailsEnabled = () => page.$$eval(details, (all) =>
            all.filter((b) => b.textContent === 'Details').map((b) => !b.disabled)[0]);
        B.assertEqual(await detailsEnabled(), false, 'Details without a selected chunk');
        const textRow = rows.findIndex((r) => r[0] === ' - TEXT');
        await page.click(`[role="application"] [role="row"][data-row="${textRow}"]`);
        await page.waitForFunction((d) => [...document.querySelectorAll(d)].some(
            (b) => b.textContent === 'Details' && !b.disabled), {}, details);
        await page.evaluate((d) => [...document.querySelectorAll(d)].find((b) => b.textContent === 'Details').click(), details);
        const dialog = await page.waitForSelector('[role="dialog"][aria-modal="true"] [role="grid"]');
        const detailCells = await gridCells(page, '[role="dialog"][aria-modal="true"]');
        const expected = B.kelman(['details', demo, 'TEXT']);
        const [summary, ...table] = expected.split('\n');
        B.assertEqual(detailCells, kelmanRows(table.join('\n'), { crlf: true }), 'the TEXT details');
        const labels = await page.$$eval('[role="dialog"][aria-modal="true"] .label', (all) => all.map((e) => e.textContent));
        B.assert(labels.includes(summary), `the details summary "${summary}" among ${JSON.stringify(labels)}`);
        await B.screenshot(page, 'details');
        // Copy to clipboard puts kelman's table there.
        await page.evaluate(() => [...document.querySelectorAll('[role="dialog"][aria-modal="true"] button')]
            .find((b) => b.textContent === 'Copy to clipboard').click());
        await page.waitForFunction(async () => (await navigator.clipboard.readText()).length > 0);
        B.assertEqual(await page.evaluate(() => navigator.clipboard.readText()), table.join('\n'),
                      'the details on the clipboard');
        // Esc is the dialog's own cancel.
        await dialog.focus();
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-modal="true"]'));
        // A double click on the row opens the same details.
        await page.click(`[role="application"] [role="row"][data-row="${textRow}"]`, { count: 2 });
        await page.waitForSelector('[role="dialog"][aria-modal="true"] [role="grid"] [role="row"]:not(.head)');
        B.assertEqual(await gridCells(page, '[role="dialog"][aria-modal="true"]'), detailCells, 'the details by double click');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-modal="true"]'));

        // A pop-up within a pop-up, as drawn.
        await page.click('[role="menubar"] [role="menuitem"][aria-label="Tools"]');
        await page.hover('[role="menu"] [role="menuitem"][aria-label="TEXT Chunk"]');
        await page.waitForSelector('[role="menu"] [role="menuitem"][aria-label="Edit texts..."]');
        await B.screenshot(page, 'menu');
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
        // On the menu bar, the letter alone opens its menu.
        await page.keyboard.press('F10');
        await page.keyboard.press('h');
        await page.waitForSelector('[role="menu"][aria-label="Help"] [role="menuitem"]:focus');
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="menu"]'));

        // Exports, each against kelman's files.
        await menu(page, ['Tools', 'TEXT Chunk', 'Export as two text files...']);
        await saveAs(page, 'Save As', 'texts.txt');
        B.assertEqual((await messageBox(page)).text, 'TEXT chunk was successfully exported!', 'text export message');
        fs.mkdirSync(ref('text'));
        B.kelman(['export-text', demo, ref('text', 'texts.txt')]);
        const textZip = await downloads.next();
        B.assertEqual(textZip.name, 'texts.zip', 'text export download');
        await sameFileSet(textZip, ref('text'), 'text export');

        await menu(page, ['Tools', 'TEXT Chunk', 'Export for translation...']);
        await saveAs(page, 'Select the folder for the translation files ...', 'po');
        await messageBox(page);
        B.kelman(['export-po', demo, ref('po')]);
        const poZip = await downloads.next();
        B.assertEqual(poZip.name, 'po.zip', 'PO export download');
        await sameFileSet(poZip, ref('po'), 'PO export', 'po/');

        await menu(page, ['Tools', 'TEXT Chunk', 'Export as CSV table...']);
        await saveAs(page, 'Save the translation table as ...', 'table');
        await messageBox(page);
        B.kelman(['export-csv', demo, ref('table.csv')]);
        const csv = await downloads.next();
        B.assertEqual(csv.name, 'table.csv', 'CSV export download (the default extension added)');
        B.assertSameBytes(csv.bytes, fs.readFileSync(ref('table.csv')), 'CSV export');

        await menu(page, ['Tools', 'TONE Chunk', 'Export to melody files...']);
        await saveAs(page, 'Select basepart of filename for TONEs ...', 'tones');
        await messageBox(page);
        fs.mkdirSync(ref('tones'));
        B.kelman(['export-tones', demo, ref('tones', 'tones')]);
        await sameFileSet(await downloads.next(), ref('tones'), 'tone export');

        await menu(page, ['Tools', 'Explode Flash...']);
        // The name typed without an extension takes the request's own, as on the desktop.
        await saveAs(page, 'Select base part of filename to explode to ...', 'parts');
        await messageBox(page);
        fs.mkdirSync(ref('parts'));
        B.kelman(['explode', demo, ref('parts', 'parts.fls')]);
        const exploded = await downloads.next();
        await sameFileSet(exploded, ref('parts'), 'explode');

        // The description opens with its parts picked beside it, as kelman opens it.
        const unpacked = ref('unpacked');
        fs.mkdirSync(unpacked);
        for (const [name, bytes] of Object.entries(await unzip(exploded.bytes)))
            fs.writeFileSync(path.join(unpacked, name), bytes);
        const parts = fs.readdirSync(unpacked).sort().map((n) => path.join(unpacked, n));
        await openImage(page, parts);
        B.assertEqual(await gridCells(page, '[role="application"]'),
                      kelmanRows(B.kelman(['list', path.join(unpacked, 'parts.Exploded')])), 'the exploded image');
        await openImage(page, [demo], { discard: true });

        // An edited PO file imported, then saved: kelman's import of the same file.
        const edited = ref('edited', 'Deut.po');
        fs.mkdirSync(ref('edited'));
        const po = fs.readFileSync(ref('po', 'Deut.po'), 'utf8');
        const changed = po.replace(/msgstr "([^"\n]+)"/, 'msgstr "Geändert"');
        B.assert(changed !== po, 'the PO file has a text to change');
        fs.writeFileSync(edited, changed);
        await B.chooseFiles(page, [edited], () => menu(page, ['Tools', 'TEXT Chunk', 'Import translation...']));
        const imported = await messageBox(page);
        B.assertEqual(imported.text.split('\n')[0], 'TEXT chunk was successfully imported!', 'PO import message');
        while (await page.$('[role="alertdialog"]'))
            await messageBox(page);
        await menu(page, kSave);
        B.kelman(['import-po', demo, edited, '-o', ref('imported.fls')]);
        const saved = await downloads.next();
        B.assertEqual(saved.name, 'demo.fls', 'Save downloads the image under its own name');
        B.assertSameBytes(saved.bytes, fs.readFileSync(ref('imported.fls')), 'Save after the PO import');

        // Update CRCs, then Save: kelman's update of the imported image.
        await menu(page, ['Tools', 'Update All KEL CRCs']);
        const question = await messageBox(page, 'Yes');
        B.assertEqual(question.buttons, ['Yes', 'No', 'Cancel'], 'the question\'s buttons');
        while (await page.waitForSelector('[role="alertdialog"]', { timeout: 3000 }).catch(() => null))
            await messageBox(page);
        await menu(page, kSave);
        B.kelman(['update-crcs', ref('imported.fls'), '-o', ref('updated.fls')]);
        B.assertSameBytes((await downloads.next()).bytes, fs.readFileSync(ref('updated.fls')),
                          'Save after Update CRCs');
        await B.screenshot(page, 'main');

        // A truncated image: the program's message box with kelman's cause; the page goes on.
        const truncated = ref('truncated.fls');
        fs.writeFileSync(truncated, fs.readFileSync(demo).subarray(0, 1000));
        const failure = B.kelman(['list', truncated], { allowFailure: true });
        const cause = failure.stderr.toString().trim().split(': ').slice(-1)[0];
        await B.chooseFiles(page, [truncated], () => menu(page, kOpen));
        await page.waitForSelector('[role="alertdialog"]');
        await B.screenshot(page, 'message');
        const refused = await messageBox(page);
        B.assert(refused.text.includes(cause), `the message "${refused.text}" names the cause "${cause}"`);
        // The file as the user knows it: the one picked, by its own name.
        B.assert(refused.text.split('\n').some((l) => /^\/picked\/\d+\/truncated\.fls$/.test(l)),
                 `the message "${refused.text}" names the picked file`);
        while (await page.$('[role="alertdialog"]'))
            await messageBox(page);
        await openImage(page, [demo]);
        B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', demo])),
                      'the list after the refused file');

        // Access keys as the desktop's menus show them: the letter after "&"
        // underlined; Alt+T opens Tools, and in it M is Export MCU.
        await page.focus('[role="application"] [role="grid"]');
        const keys = (selector) => page.$$eval(selector, (all) =>
            all.map((e) => [e.getAttribute('aria-label'), e.querySelector('u')?.textContent ?? null]));
        B.assertEqual(await keys('[role="menubar"] > [role="menuitem"]'), [['File', 'F'], ['Tools', 'T'], ['Help', 'H']],
                      'the menu bar\'s access keys');
        await page.keyboard.down('Alt');
        await page.keyboard.press('KeyT');
        await page.keyboard.up('Alt');
        await page.waitForSelector('[role="menu"][aria-label="Tools"] [role="menuitem"]:focus');
        B.assertEqual((await keys('[role="menu"][aria-label="Tools"] > [role="menuitem"]')).slice(0, 4),
                      [['Explode Flash...', 'E'], ['Export MCU...', 'M'], ['Remove MCU', 'R'], ['Export KEL...', 'K']],
                      'the Tools menu\'s access keys');
        // From the first item (the pointer may rest over another): down to TEXT Chunk.
        await page.keyboard.press('Home');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowRight');
        await page.waitForSelector('[role="menu"][aria-label="TEXT Chunk"] [role="menuitem"]:focus');
        B.assertEqual((await keys('[role="menu"][aria-label="TEXT Chunk"] > [role="menuitem"]')).slice(3, 5),
                      [['Export for translation...', 't'], ['Import translation...', 'r']], 'a key inside its word');
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="menu"]'));

        // The keyboard alone: F10 to the menu bar, arrows to Help, Enter opens
        // it and About; Esc closes the About box.
        await page.focus('[role="application"] [role="grid"]');
        await page.keyboard.press('F10');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('Enter');
        await page.waitForSelector('[role="menu"] [role="menuitem"][aria-label="About"]:focus');
        await page.keyboard.press('Enter');
        const about = await page.waitForSelector('[role="dialog"][aria-modal="true"]');
        const aboutTexts = await about.evaluate((e) => [...e.querySelectorAll('.label')].map((l) => l.textContent));
        B.assert(aboutTexts.includes('Tested on N6150 only!'), `the About box (${aboutTexts})`);
        await B.screenshot(page, 'about');
        // The About box's icon controls show the picture of their number, the
        // icon file the Windows face carries for it.
        B.assertEqual(await B.showsIcon(page, '[role="dialog"][aria-modal="true"]', 'picture.ico'), [true, true], "the About box's icons");
        // Tab goes on in the resource's order: from OK to the notes.
        await page.waitForFunction(() => document.activeElement?.textContent === 'OK');
        await page.keyboard.press('Tab');
        await page.waitForFunction(() => document.activeElement?.tagName === 'TEXTAREA');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-modal="true"]'));

        // Arrows in the chunk list select through the program: Details follows.
        await page.focus('[role="application"] [role="grid"]');
        await page.keyboard.press('Home');
        await page.waitForSelector('[role="application"] [role="row"][data-row="0"][aria-selected="true"]');
        B.assertEqual(await detailsEnabled(), false, 'Details on the MCU row');
        for (let i = 0; i < textRow; ++i)
            await page.keyboard.press('ArrowDown');
        await page.waitForSelector(`[role="application"] [role="row"][data-row="${textRow}"][aria-selected="true"]`);
        await page.waitForFunction((d) => [...document.querySelectorAll(d)].some(
            (b) => b.textContent === 'Details' && !b.disabled), {}, details);

        // A file dropped on the main window opens as the desktop opens a dropped file.
        const dropped = fs.readFileSync(ref('updated.fls')).toString('base64');
        const answered = page.waitForSelector('[role="alertdialog"]', { timeout: 3000 })
            .then(() => messageBox(page, 'No'), () => null);
        await page.evaluate((b64) => {
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const data = new DataTransfer();
            data.items.add(new File([bytes], 'dropped.fls'));
            const target = document.querySelector('[role="application"]');
            for (const type of ['dragenter', 'dragover', 'drop'])
                target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
        }, dropped);
        await answered;
        await page.waitForFunction(() => document.querySelector('[role="application"]').getAttribute('aria-label').includes('[dropped.fls]'));
        B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', ref('updated.fls')])),
                      'the dropped image');

        // Exit ends the program's run, and the page starts it again without an image.
        const answerNo = page.waitForSelector('[role="alertdialog"]', { timeout: 3000 })
            .then(() => messageBox(page, 'No'), () => null);
        await page.evaluate(() => [...document.querySelectorAll('[role="application"] button')]
            .find((b) => b.textContent === 'Exit').click());
        await answerNo;
        await page.waitForFunction(() => {
            const main = document.querySelector('[role="application"]');
            return main && !main.getAttribute('aria-label').includes('[dropped.fls]');
        });
        B.assertEqual(await gridCells(page, '[role="application"]'), [], 'the list after Exit');
        B.assertEqual(downloads.pending(), 0, 'no download beyond those asked for');
    } catch (e) {
        await B.screenshot(page, 'failure').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
