// The page in Chromium against native kelman: the list and a details dialog
// show kelman's cells, every download is byte for byte the file kelman writes
// for the same steps, a hostile file ends in the program's message box, the
// enabling of menus and buttons follows the document, and the keyboard reaches
// the menu bar and closes a dialog.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';

const kOpen = ['File', 'Open Flash...'];
const kSave = ['File', 'Save Flash'];

// --- driving the page --------------------------------------------------------------

async function start() {
    const server = await B.startServer();
    const { browser, page, logs } = await B.launch();
    const downloads = await B.collectDownloads(browser);
    await page.goto(server.url);
    await page.waitForSelector('[role="application"] [role="menubar"]', { timeout: 30000 });
    return { server, browser, page, logs, downloads };
}

// The item of the open pop-up (or the menu bar) named so.
const itemSelector = (scope, name) => `${scope} [role="menuitem"][aria-label="${name}"]`;

// Opens the pop-ups along names and returns each item's {name, disabled}
// of the last one, or clicks its last item when click is set.
async function menu(page, names, { click = true } = {}) {
    await page.click(itemSelector('[role="menubar"]', names[0]));
    for (let i = 1; i < names.length; ++i) {
        const selector = itemSelector(`[role="menu"]`, names[i]);
        await page.waitForSelector(selector, { timeout: 10000 });
        if (i < names.length - 1 || click)
            await page.click(selector);
    }
    if (!click || names.length === 1) {
        await page.waitForSelector('[role="menu"]');
        const items = await page.$$eval('[role="menu"]:last-of-type [role="menuitem"]', (all) =>
            all.map((e) => ({ name: e.getAttribute('aria-label'), disabled: e.getAttribute('aria-disabled') === 'true' })));
        await page.keyboard.press('Escape');
        await page.keyboard.press('Escape');
        return items;
    }
    return null;
}

async function menuStates(page, names) {
    const items = await menu(page, names, { click: false });
    return Object.fromEntries(items.map((i) => [i.name, !i.disabled]));
}

async function openImage(page, files) {
    await B.chooseFiles(page, files, () => menu(page, kOpen));
    await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-label="Open"]'));
}

// The message box now shown: {caption, text}; answered with the button named.
async function messageBox(page, button = 'OK') {
    const box = await page.waitForSelector('[role="alertdialog"]', { timeout: 30000 });
    const shown = await box.evaluate((e) => ({
        caption: e.getAttribute('aria-label'),
        text: document.getElementById(e.getAttribute('aria-describedby')).textContent,
        buttons: [...e.querySelectorAll('button')].map((b) => b.textContent).filter((t) => t !== '\u00D7'),
    }));
    await box.evaluate((e, name) => {
        [...e.querySelectorAll('.buttons button')].find((b) => b.textContent === name).click();
    }, button);
    await page.waitForFunction((e) => !e.isConnected, {}, box);
    return shown;
}

// Answers the save-name dialog of this caption with name.
async function saveAs(page, caption, name) {
    const selector = `[role="dialog"][aria-label="${caption}"] input`;
    const input = await page.waitForSelector(selector, { timeout: 10000 });
    await input.evaluate((e) => { e.value = ''; });
    await input.type(name);
    await page.click(`[role="dialog"][aria-label="${caption}"] .buttons button.default`);
}

// The cells of a grid, row by row, without its heading row.
function gridCells(page, scope) {
    return page.$$eval(`${scope} [role="grid"] [role="row"]:not(.head)`, (rows) =>
        rows.map((r) => [...r.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent)));
}

function kelmanRows(text, { crlf = false } = {}) {
    return text.split(crlf ? '\r\n' : '\n').filter((l) => l.length).map((l) => l.split('\t'));
}

// The files of a zip: name -> bytes (fflate, as the page packs them).
async function unzip(bytes) {
    const { createRequire } = await import('node:module');
    const require = createRequire(path.join(B.repoRoot, 'web', 'package.json'));
    const fflate = require('fflate');
    return fflate.unzipSync(new Uint8Array(bytes));
}

function filesOf(dir) {
    const out = {};
    const walk = (at, prefix) => {
        for (const entry of fs.readdirSync(at, { withFileTypes: true })) {
            const full = path.join(at, entry.name);
            if (entry.isDirectory())
                walk(full, `${prefix}${entry.name}/`);
            else
                out[`${prefix}${entry.name}`] = fs.readFileSync(full);
        }
    };
    walk(dir, '');
    return out;
}

// The zip holds the files of referenceDir, under prefix.
async function sameFileSet(download, referenceDir, what, prefix = '') {
    const got = await unzip(download.bytes);
    const expected = Object.fromEntries(Object.entries(filesOf(referenceDir)).map(([n, b]) => [prefix + n, b]));
    B.assertEqual(Object.keys(got).sort(), Object.keys(expected).sort(), `${what}: the zip's files`);
    for (const name of Object.keys(expected))
        B.assertSameBytes(got[name], expected[name], `${what}: ${name}`);
}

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
        // Esc is the dialog's own cancel.
        await dialog.focus();
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-modal="true"]'));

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
        await sameFileSet(await downloads.next(), ref('parts'), 'explode');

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
        while (await page.$('[role="alertdialog"]'))
            await messageBox(page);
        await openImage(page, [demo]);
        B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', demo])),
                      'the list after the refused file');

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
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-modal="true"]'));
        B.assertEqual(downloads.pending(), 0, 'no download beyond those asked for');
    } catch (e) {
        await B.screenshot(page, 'failure').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
