// Bad input in the page ends in the message box the program shows for it,
// with kelman's cause, and the page goes on working: a file that is no image,
// a hostile PO file, and a file of 1 GiB.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { gridCells, kelmanRows, kOpen, menu, messageBox, openImage, start } from './page-helpers.mjs';

// The causes kelman gives: its first line's after the path, and each line
// that follows (a finding, "FILE:LINE: message").
function kelmanCauses(args) {
    const result = B.kelman(args, { allowFailure: true });
    B.assert(result.status !== 0, `kelman ${args.join(' ')} refuses`);
    const [first, ...more] = result.stderr.toString().trim().split('\n');
    // The page's copies live in folders of their own: the findings are named by the file alone.
    return [first.split(': ').slice(-1)[0], ...more.map((l) => l.split(path.dirname(args[2] || args[1]) + '/').join(''))];
}

function assertNames(box, causes, what) {
    for (const cause of causes)
        B.assert(box.text.includes(cause), `${what}: the message "${box.text}" names "${cause}"`);
}

async function refusedOpen(page, file) {
    await B.chooseFiles(page, [file], () => menu(page, kOpen));
    const box = await messageBox(page);
    while (await page.$('[role="alertdialog"]'))
        await messageBox(page);
    return box;
}

B.run('page-hostile', async () => {
    const work = B.tempDir();
    const demo = path.join(work, 'demo.fls');
    B.kelman(['demo', demo]);
    const { page, logs } = await start();
    try {
        const cases = [
            ['no image', 'notes.fls', (f) => fs.writeFileSync(f, 'These are no flash bytes.\n'.repeat(50))],
            ['an empty file', 'empty.fls', (f) => fs.writeFileSync(f, '')],
            ['a file of 1 GiB', 'huge.fls', (f) => {
                fs.writeFileSync(f, '');
                fs.truncateSync(f, 1 << 30);
            }],
        ];
        for (const [what, name, make] of cases) {
            const file = path.join(work, name);
            make(file);
            const causes = kelmanCauses(['list', file]);
            const began = Date.now();
            const box = await refusedOpen(page, file);
            assertNames(box, causes, what);
            console.log(`${what}: refused in ${Date.now() - began} ms`);
            fs.rmSync(file);
        }

        // A hostile PO file: the import refuses it with the cause kelman gives.
        await openImage(page, [demo]);
        const po = path.join(work, 'Deut.po');
        fs.writeFileSync(po, 'msgid ""\nmsgstr "\\x"\n"Language: de\\n"\nmsgid "a\nmsgstr \x00\xff\n');
        const causes = kelmanCauses(['import-po', demo, po, '-o', path.join(work, 'out.fls')]);
        B.assert(causes.length > 2, `kelman names the file's mistakes: ${causes}`);
        await B.chooseFiles(page, [po], () => menu(page, ['Tools', 'TEXT Chunk', 'Import translation...']));
        const box = await messageBox(page);
        assertNames(box, causes, 'hostile PO');
        while (await page.$('[role="alertdialog"]'))
            await messageBox(page);

        // The page goes on: the image is still open and shows kelman's rows.
        B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', demo])),
                      'the list after the refusals');
    } catch (e) {
        await B.screenshot(page, 'failure-hostile').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
