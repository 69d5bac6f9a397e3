// An "Exploded" description with its parts by a folder: chosen in the Open
// request's prompt (the file chooser closed first, as a user who wants a
// folder does), and dropped on the main window, both as Chromium hands over a
// dropped folder (a directory handle) and as Firefox does (an entry). Each
// opens the description with its parts, as kelman lists it. A folder of PO
// files chosen for an import of several takes the files the import's filter
// takes, as a desktop dialog lists the folder: kelman's import of them.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { gridCells, kelmanRows, kOpen, kSave, menu, messageBox, openImage, start } from './page-helpers.mjs';

// Drops the folder "parts" with these files (name -> base64) on the main
// window, handed over as route says.
function dropFolder(route, files) {
    const made = Object.entries(files).map(([name, b64]) =>
        new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    let item;
    if (route === 'handle') {
        // A real directory handle of the origin-private file system.
        item = {
            kind: 'file',
            getAsFileSystemHandle: async () => {
                const root = await navigator.storage.getDirectory();
                const dir = await root.getDirectoryHandle('parts', { create: true });
                for (const file of made) {
                    const writable = await (await dir.getFileHandle(file.name, { create: true })).createWritable();
                    await writable.write(file);
                    await writable.close();
                }
                return dir;
            },
        };
    } else {
        // An entry as webkitGetAsEntry gives it; its reader hands out a batch, then none.
        const entries = made.map((file) => ({ isFile: true, isDirectory: false, name: file.name, file: (ok) => ok(file) }));
        let read = false;
        item = {
            kind: 'file',
            webkitGetAsEntry: () => ({
                isFile: false, isDirectory: true, name: 'parts',
                createReader: () => ({ readEntries: (ok) => { ok(read ? [] : entries); read = true; } }),
            }),
        };
    }
    const target = document.querySelector('[role="application"]');
    const drop = new DragEvent('drop', { bubbles: true, cancelable: true });
    Object.defineProperty(drop, 'dataTransfer', { value: { items: [item], files: [] } });
    target.dispatchEvent(drop);
}

B.run('page-folder', async () => {
    const work = B.tempDir();
    const demo = path.join(work, 'demo.fls');
    const parts = path.join(work, 'parts');
    B.kelman(['demo', demo]);
    fs.mkdirSync(parts);
    B.kelman(['explode', demo, path.join(parts, 'parts.fls')]);
    const description = path.join(parts, 'parts.Exploded');
    B.assert(fs.existsSync(description), 'kelman explode writes parts.Exploded');
    const expected = kelmanRows(B.kelman(['list', description]));
    const files = Object.fromEntries(fs.readdirSync(parts).map((n) => [n, fs.readFileSync(path.join(parts, n)).toString('base64')]));

    // The PO files of the demo, one text changed, beside a file that is none.
    const po = path.join(work, 'po');
    B.kelman(['export-po', demo, po]);
    const poFiles = fs.readdirSync(po).filter((n) => n.endsWith('.po')).sort();
    const first = path.join(po, poFiles[0]);
    const text = fs.readFileSync(first, 'utf8');
    const edited = text.replace(/msgstr "([^"\n]+)"/, 'msgstr "Geändert"');
    B.assert(edited !== text && poFiles.length > 1, 'the PO files have a text to change');
    fs.writeFileSync(first, edited);
    fs.writeFileSync(path.join(po, 'notes.txt'), 'no PO file\n');
    const imported = path.join(work, 'imported.fls');
    B.kelman(['import-po', demo, ...poFiles.map((n) => path.join(po, n)), '-o', imported]);

    const { page, logs, downloads } = await start();
    const listed = () => gridCells(page, '[role="application"]');
    // An image assembled from its parts is not saved yet: its question is answered No.
    const closeImage = async () => {
        await menu(page, ['File', 'Close']);
        if (await page.waitForSelector('[role="alertdialog"]', { timeout: 3000 }).catch(() => null))
            await messageBox(page, 'No');
        await page.waitForFunction(() => !document.querySelector('[role="application"] [role="row"][data-row]'));
    };
    try {
        // The Open request's prompt: the chooser closed, then a folder chosen.
        const [first] = await Promise.all([page.waitForFileChooser({ timeout: 30000 }), menu(page, kOpen)]);
        await first.cancel();
        const prompt = '[role="dialog"][aria-label="Open"]';
        const button = await page.waitForSelector(`${prompt} .buttons button:nth-child(2)`);
        B.assertEqual(await button.evaluate((b) => b.textContent), 'Choose a folder...', 'the prompt\'s folder button');
        await B.screenshot(page, 'open-prompt');
        await B.chooseFiles(page, [parts], () => button.click());
        await page.waitForFunction((p) => !document.querySelector(p), {}, prompt);
        await page.waitForFunction((n) => document.querySelectorAll('[role="application"] [role="row"][data-row]').length === n,
                                   { timeout: 30000 }, expected.length);
        B.assertEqual(await listed(), expected, 'the description of the chosen folder');

        for (const route of ['handle', 'entry']) {
            await closeImage();
            await page.evaluate(dropFolder, route, files);
            await page.waitForFunction((n) => document.querySelectorAll('[role="application"] [role="row"][data-row]').length === n,
                                       { timeout: 30000 }, expected.length);
            B.assertEqual(await listed(), expected, `the description of the folder dropped (${route})`);
        }
        B.assertEqual(await page.$('[role="alertdialog"]'), null, 'no message on the way');

        await openImage(page, [demo], { discard: true });
        const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 30000 }),
            menu(page, ['Tools', 'TEXT Chunk', 'Import translation...'])]);
        await chooser.cancel();
        await B.chooseFiles(page, [po], () => page.click('[role="dialog"] .buttons button:nth-child(2)'));
        const said = await messageBox(page);
        B.assertEqual(said.text.split('\n')[0], 'TEXT chunk was successfully imported!', 'the import of the folder');
        while (await page.waitForSelector('[role="alertdialog"]', { timeout: 3000 }).catch(() => null))
            await messageBox(page);
        await menu(page, kSave);
        B.assertSameBytes((await downloads.next()).bytes, fs.readFileSync(imported), 'Save after the import of the folder');
    } catch (e) {
        console.error('message:', await page.$eval('[role="alertdialog"]', (b) => b.textContent).catch(() => 'none'));
        await B.screenshot(page, 'failure-folder').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
