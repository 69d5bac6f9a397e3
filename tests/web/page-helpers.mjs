// Driving the page as a user does, for the page's tests: menus by their
// names, the file chooser, message boxes, the save-name dialog, grids.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';

export const kOpen = ['File', 'Open Flash...'];
export const kSave = ['File', 'Save Flash'];

export async function start({ filePicker = false, beforeLoad = null } = {}) {
    const server = await B.startServer();
    const { browser, page, logs } = await B.launch({ filePicker });
    if (beforeLoad)
        await beforeLoad(page);
    const downloads = await B.collectDownloads(browser);
    // The clipboard as a user who allowed it: the tests read back what was put there.
    await browser.defaultBrowserContext().overridePermissions(server.url.replace(/\/$/, ''),
        ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    await page.goto(server.url);
    await page.waitForSelector('[role="application"] [role="menubar"]', { timeout: 30000 });
    return { server, browser, page, logs, downloads };
}

// The item of the open pop-up (or the menu bar) named so.
const itemSelector = (scope, name) => `${scope} [role="menuitem"][aria-label="${name}"]`;

// Opens the pop-ups along names and returns each item's {name, disabled}
// of the last one, or clicks its last item when click is set.
export async function menu(page, names, { click = true } = {}) {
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

export async function menuStates(page, names) {
    const items = await menu(page, names, { click: false });
    return Object.fromEntries(items.map((i) => [i.name, !i.disabled]));
}

// Opens files through File > Open; with discard, a question about the
// changes of the image open before, if it comes, is answered No.
export async function openImage(page, files, { discard = false } = {}) {
    const answered = discard ? page.waitForSelector('[role="alertdialog"]', { timeout: 3000 })
        .then(() => messageBox(page, 'No'), () => null) : null;
    await B.chooseFiles(page, files, () => menu(page, kOpen));
    await answered;
    await page.waitForFunction(() => !document.querySelector('[role="dialog"][aria-label="Open"]'));
}

// The message box now shown: {caption, text}; answered with the button named.
export async function messageBox(page, button = 'OK') {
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
export async function saveAs(page, caption, name) {
    const selector = `[role="dialog"][aria-label="${caption}"] input`;
    const input = await page.waitForSelector(selector, { timeout: 10000 });
    await input.evaluate((e) => { e.value = ''; });
    await input.type(name);
    await page.click(`[role="dialog"][aria-label="${caption}"] .buttons button.default`);
}

// The cells of a grid, row by row, without its heading row.
export function gridCells(page, scope) {
    return page.$$eval(`${scope} [role="grid"] [role="row"]:not(.head)`, (rows) =>
        rows.map((r) => [...r.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent)));
}

export function kelmanRows(text, { crlf = false } = {}) {
    return text.split(crlf ? '\r\n' : '\n').filter((l) => l.length).map((l) => l.split('\t'));
}

// The files of a zip: name -> bytes (fflate, as the page packs them).
export async function unzip(bytes) {
    const { createRequire } = await import('node:module');
    const require = createRequire(path.join(B.repoRoot, 'web', 'package.json'));
    const fflate = require('fflate');
    return fflate.unzipSync(new Uint8Array(bytes));
}

export function filesOf(dir) {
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
export async function sameFileSet(download, referenceDir, what, prefix = '') {
    const got = await unzip(download.bytes);
    const expected = Object.fromEntries(Object.entries(filesOf(referenceDir)).map(([n, b]) => [prefix + n, b]));
    B.assertEqual(Object.keys(got).sort(), Object.keys(expected).sort(), `${what}: the zip's files`);
    for (const name of Object.keys(expected))
        B.assertSameBytes(got[name], expected[name], `${what}: ${name}`);
}

