// Bad input in the page ends in the message box the program shows for it,
// with kelman's cause, and the page goes on working: a file that is no image,
// an empty one, a file of 1 GiB, and hostile PO, CSV and strings files.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { gridCells, kelmanRows, kOpen, menu, messageBox, openImage, start } from './page-helpers.mjs';

// The causes kelman gives: its headline's after the path, and each finding
// that follows ("FILE:LINE: message"), up to where kelman names its own options.
function kelmanCauses(args, file) {
    const result = B.kelman(args, { allowFailure: true });
    B.assert(result.status !== 0, `kelman ${args.join(' ')} refuses`);
    // The page's copies live in folders of their own: findings name the file alone.
    const lines = result.stderr.toString().trim().split('\n')
        .map((l) => l.split(path.dirname(file) + '/').join(''));
    const head = Math.max(0, lines.findIndex((l) => /NOT |Failed/.test(l)));
    const findings = lines.slice(head + 1).map((l) => l.split(' --')[0].replace(/[:,]\s*$/, ''));
    return { causes: [lines[head].split(': ').slice(-1)[0], ...findings], warnings: lines.slice(0, head) };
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
            const { causes } = kelmanCauses(['list', file], file);
            const began = Date.now();
            const box = await refusedOpen(page, file);
            assertNames(box, causes, what);
            console.log(`${what}: refused in ${Date.now() - began} ms`);
            fs.rmSync(file);
        }

        // A file the browser cannot read (Chromium reads no file of 3 GiB)
        // ends in the program's failed-open message with the browser's reason.
        const unreadable = path.join(work, 'larger.fls');
        fs.writeFileSync(unreadable, '');
        fs.truncateSync(unreadable, 3 * 2 ** 30);
        const box = await refusedOpen(page, unreadable);
        const [headline, name, cause] = box.text.split('\n');
        B.assertEqual([headline, name], ['Failed to open document.', 'larger.fls'], 'an unreadable file');
        B.assert(/could not be read/i.test(cause || ''), `the browser's reason: "${box.text}"`);
        console.log(`an unreadable file: "${box.text.split('\n').join(' | ')}"`);
        fs.rmSync(unreadable);

        await openImage(page, [demo]);
        // Hostile translation and text files: each import refuses its file
        // with the causes kelman gives.
        const texts = path.join(work, 'texts');
        fs.mkdirSync(texts);
        B.kelman(['export-text', demo, path.join(texts, 'texts.txt')]);
        const txt = path.join(texts, 'texts.txt');
        fs.writeFileSync(txt, fs.readFileSync(txt, 'latin1').replace('Menu', 'Men\u00f0\u009f\u0098\u0080u'), 'latin1');
        const imports = [
            ['a hostile PO file', ['Tools', 'TEXT Chunk', 'Import translation...'], 'import-po', [
                ['Deut.po', 'msgid ""\nmsgstr "\\x"\n"Language: de\\n"\nmsgid "a\nmsgstr \x00\xff\n'],
            ]],
            ['a hostile CSV table', ['Tools', 'TEXT Chunk', 'Import CSV table...'], 'import-csv', [
                ['table.csv', 'index,Engl,Deut\r\n0,"Menu,Deut\r\nx,y\r\n'],
            ]],
            // The desktop asks before it imports a text it would store wrongly; No keeps the image.
            ['a strings file with a text the chunk cannot hold', ['Tools', 'TEXT Chunk', 'Import from text files...'],
             'import-text', [['texts/texts.txt', null], ['texts/texts.pck', null]], 'No'],
        ];
        for (const [what, command, kelmanCommand, files, answer = 'OK'] of imports) {
            const paths = files.map(([name, text]) => {
                const file = path.join(work, name);
                if (text !== null)
                    fs.writeFileSync(file, Buffer.from(text, 'latin1'));
                return file;
            });
            const { causes, warnings } =
                kelmanCauses([kelmanCommand, demo, paths[0], '-o', path.join(work, 'out.fls')], paths[0]);
            B.assert(causes.length >= 2, `${what}: kelman names the file's mistakes: ${causes}`);
            await B.chooseFiles(page, paths, () => menu(page, command));
            const box = await messageBox(page, answer);
            assertNames(box, answer === 'No' ? warnings : causes, what);
            B.assert(answer === 'OK' || warnings.length, `${what}: kelman warns first`);
            while (await page.$('[role="alertdialog"]'))
                await messageBox(page);
        }

        // The page goes on: the image is still open and shows kelman's rows.
        B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', demo])),
                      'the list after the refusals');
    } catch (e) {
        await B.screenshot(page, 'failure-hostile').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
