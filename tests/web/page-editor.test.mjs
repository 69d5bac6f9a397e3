// The string editor in the page: its cells are the table's, the filter and
// undo go through the table, a refused text ends in the program's message
// box, Cancel asks the program's question, and the edit that is kept saves
// the image kelman makes of the same change.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { kSave, menu, messageBox, openImage, start } from './page-helpers.mjs';

const kEditor = '[role="dialog"][aria-label="Edit texts"]';

async function editorView(page) {
    return page.$eval(kEditor, (e) => ({
        headings: [...e.querySelectorAll('.head [role="columnheader"]')].map((h) => h.textContent).slice(1),
        rows: [...e.querySelectorAll('.rows [role="row"]')].map((r) =>
            [...r.querySelectorAll('[role="gridcell"]')].map((c) => c.textContent)),
        count: e.querySelector('[role="status"]').textContent,
        undo: !e.querySelector('.buttons button:nth-child(1)').disabled,
        redo: !e.querySelector('.buttons button:nth-child(2)').disabled,
    }));
}

async function editCell(page, row, column, text) {
    await page.click(`${kEditor} [role="gridcell"][data-row="${row}"][data-column="${column}"]`);
    await page.keyboard.press('Enter');
    const input = await page.waitForSelector(`${kEditor} [role="gridcell"] input`);
    await input.evaluate((e) => { e.value = ''; });
    await input.type(text);
    await page.keyboard.press('Enter');
}

const button = (page, name) => page.evaluate((scope, label) =>
    [...document.querySelectorAll(`${scope} .buttons button`)].find((b) => b.textContent === label).click(), kEditor, name);

B.run('page-editor', async () => {
    const work = B.tempDir();
    const demo = path.join(work, 'demo.fls');
    B.kelman(['demo', demo]);
    const csvPath = path.join(work, 'table.csv');
    B.kelman(['export-csv', demo, csvPath]);
    const csv = fs.readFileSync(csvPath, 'utf8').split('\r\n').filter((l) => l).map((l) => l.split(','));

    const { page, downloads, logs } = await start();
    try {
        await openImage(page, [demo]);
        await menu(page, ['Tools', 'TEXT Chunk', 'Edit texts...']);
        await page.waitForSelector(`${kEditor} .rows [role="row"]`);
        let view = await editorView(page);
        B.assertEqual(view.headings, csv[0].slice(1), 'the editor\'s languages');
        B.assertEqual(view.rows[0], csv[1].slice(1), 'the first string in every language');
        B.assertEqual(view.count, `${csv.length - 1} strings in ${csv[0].length - 1} languages`, 'the count');
        B.assertEqual([view.undo, view.redo], [false, false], 'undo and redo before an edit');

        // The filter goes through the table's own match.
        const filter = await page.$(`${kEditor} input[type="search"]`);
        await filter.type('Mitteil');
        await page.waitForFunction((s) => document.querySelector(`${s} [role="status"]`).textContent.includes(' of '), {}, kEditor);
        view = await editorView(page);
        const kept = csv.slice(1).filter((r) => r.slice(1).some((t) => t.includes('Mitteil'))).map((r) => r.slice(1));
        B.assertEqual(view.count, `${kept.length} of ${csv.length - 1} strings`, 'the count with a filter');
        B.assertEqual(view.rows, kept, 'the rows the filter keeps');
        await filter.evaluate((e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
        await page.waitForFunction((s) => !document.querySelector(`${s} [role="status"]`).textContent.includes(' of '), {}, kEditor);

        // A text the chunk cannot hold is refused in the program's message box.
        await editCell(page, 0, 1, 'Men\u{1F600}');
        const refusal = await messageBox(page);
        B.assert(refusal.text.startsWith('Refused: '), `the refusal: ${refusal.text}`);
        await page.keyboard.press('Escape');
        view = await editorView(page);
        B.assertEqual(view.rows[0][1], csv[1][2], 'the refused cell keeps its text');
        B.assertEqual(view.undo, false, 'nothing to undo after a refusal');

        await editCell(page, 0, 1, 'Menü neu');
        await page.waitForFunction((s) => !document.querySelector(`${s} .buttons button`).disabled, {}, kEditor);
        view = await editorView(page);
        B.assertEqual([view.rows[0][1], view.undo], ['Menü neu', true], 'the edit taken');
        await B.screenshot(page, 'editor');

        // Cancel asks before the edit is lost; No keeps the editor.
        await button(page, 'Cancel');
        await page.waitForSelector('[role="alertdialog"] button.default');
        const offered = await page.$eval('[role="alertdialog"] button.default', (b) => b.textContent);
        B.assertEqual(offered, 'No', 'the answer offered first keeps the edits');
        const question = await messageBox(page, 'No');
        B.assertEqual([question.text, question.buttons], ['Discard 1 change?', ['Yes', 'No']], 'the question on Cancel');
        await button(page, 'Undo');
        await page.waitForFunction((s) => !document.querySelector(`${s} .buttons button:nth-child(2)`).disabled, {}, kEditor);
        B.assertEqual((await editorView(page)).rows[0][1], csv[1][2], 'undone');
        await button(page, 'Redo');
        await page.waitForFunction((s) => !document.querySelector(`${s} .buttons button:nth-child(1)`).disabled, {}, kEditor);
        B.assertEqual((await editorView(page)).rows[0][1], 'Menü neu', 'redone');

        await button(page, 'OK');
        await page.waitForFunction((s) => !document.querySelector(s), {}, kEditor);
        while (await page.waitForSelector('[role="alertdialog"]', { timeout: 2000 }).catch(() => null))
            await messageBox(page);
        await menu(page, kSave);
        const saved = await downloads.next();

        // kelman's import of the same change gives the same image.
        const edited = csv.map((r) => [...r]);
        edited[1][2] = 'Menü neu';
        const editedPath = path.join(work, 'edited.csv');
        fs.writeFileSync(editedPath, edited.map((r) => r.join(',')).join('\r\n') + '\r\n');
        const expected = path.join(work, 'expected.fls');
        B.kelman(['import-csv', demo, editedPath, '-o', expected]);
        B.assertSameBytes(saved.bytes, fs.readFileSync(expected), 'Save after the edit');
    } catch (e) {
        await B.screenshot(page, 'failure-editor').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
