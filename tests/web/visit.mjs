// Steps of a visit to the page that several tests take, found by the roles and
// names the page gives its parts: a menu command, the demo image opened
// through the file input or dropped, the chunk list's cells, the Save dialog
// and the message boxes answered.
import fs from 'node:fs';
import path from 'node:path';
import { assert } from './browser.mjs';

// The element of role and accessible name, when it is shown.
export function byRole(page, role, name, timeout = 30000) {
    return page.waitForSelector(`::-p-aria([name="${name}"][role="${role}"])`,
                                { visible: true, timeout });
}

// The cell of the chunk list whose text is exactly text (names of the
// accessibility tree lose a leading space, the cells' texts keep it).
export async function listCell(page, text, timeout = 30000) {
    await page.waitForFunction(
        (t) => [...document.querySelectorAll('[role="grid"] [role="gridcell"]')].some(
            (c) => c.textContent === t),
        { timeout }, text);
    return page.evaluateHandle(
        (t) => [...document.querySelectorAll('[role="grid"] [role="gridcell"]')].find(
            (c) => c.textContent === t),
        text);
}

// Takes a command of the menu bar by the texts of its menu, submenus and item
// (without the & and the accelerator): menuCommand(page, 'File', 'Open Flash...').
export async function menuCommand(page, ...names) {
    for (const name of names) {
        const entry = await byRole(page, 'menuitem', name);
        const disabled = await entry.evaluate((e) => e.getAttribute('aria-disabled'));
        assert(disabled !== 'true', `${names.join(' > ')}: ${name} is disabled`);
        await entry.click();
    }
}

// Answers the page's Save dialog (the one named caption) with its proposed
// name, or with name when given.
export async function answerSave(page, caption = 'Save As', name = null) {
    const dialog = await byRole(page, 'dialog', caption);
    if (name !== null) {
        const box = await dialog.waitForSelector('input');
        await box.evaluate((e) => { e.value = ''; });
        await box.type(name);
    }
    await (await dialog.waitForSelector('::-p-aria([name="Save"][role="button"])')).click();
}

// Closes the message box of caption (any caption when null) with button, and
// gives its text.
export async function answerMessage(page, button = 'OK', caption = null, timeout = 30000) {
    const box = await page.waitForSelector(
        caption ? `::-p-aria([name="${caption}"][role="alertdialog"])` : '[role="alertdialog"]',
        { visible: true, timeout });
    const text = await box.evaluate((e) => {
        const id = e.getAttribute('aria-describedby');
        const at = id && document.getElementById(id);
        return at ? at.textContent : e.textContent;
    });
    await (await box.waitForSelector(`::-p-aria([name="${button}"][role="button"])`)).click();
    return text;
}

// Waits until the page's module is ready (the page marks its body) and the
// menu bar is drawn.
export async function waitReady(page, timeout = 60000) {
    await page.waitForSelector('body[data-ready="true"] [role="menubar"] [role="menuitem"]',
                               { visible: true, timeout });
}

// The cells of the chunk list (the first grid of the main window), row by
// row, the header row left out.
export function listRows(page) {
    return page.evaluate(() => {
        const grid = document.querySelector('[role="grid"]');
        if (!grid)
            return null;
        return [...grid.querySelectorAll('[role="row"]')]
            .map((row) => [...row.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent))
            .filter((cells) => cells.length > 0);
    });
}

// Waits for the chunk list to hold count rows.
export async function waitRows(page, count, timeout = 30000) {
    await page.waitForFunction(
        (n) => {
            const grid = document.querySelector('[role="grid"]');
            return grid && grid.querySelectorAll('[role="row"] [role="gridcell"]').length > 0 &&
                   [...grid.querySelectorAll('[role="row"]')].filter(
                       (r) => r.querySelector('[role="gridcell"]')).length === n;
        },
        { timeout }, count);
}

// kelman list's rows: its lines, the columns split at tabs (kelman list --tsv).
export function kelmanRows(text) {
    return text.split('\n').filter((line) => line.length > 0).map((line) => line.split('\t'));
}

// Opens the image at file through File > Open Flash... and the file chooser,
// and waits until the chunk list holds as many rows as kelman list gives.
export async function openImage(page, file, chooseFiles, rows) {
    await chooseFiles(page, [file], () => menuCommand(page, 'File', 'Open Flash...'));
    await waitRows(page, rows.length);
    return listRows(page);
}

// Drops the files on the main window as a user drags them from the desktop:
// a drop event whose data holds them, made in the page (for a browser whose
// driver cannot answer the file chooser).
export async function dropFiles(page, files) {
    const payload = files.map((f) => ({
        name: path.basename(f), base64: fs.readFileSync(f).toString('base64'),
    }));
    await page.evaluate((items) => {
        const data = new DataTransfer();
        for (const item of items) {
            const bytes = Uint8Array.from(atob(item.base64), (c) => c.charCodeAt(0));
            data.items.add(new File([bytes], item.name));
        }
        const target = document.querySelector('[role="application"]') ||
                       document.querySelector('main');
        for (const type of ['dragenter', 'dragover', 'drop'])
            target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true,
                                                       cancelable: true }));
    }, payload);
}
