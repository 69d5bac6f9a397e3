// Save through the browser's own file picker: an image opened by
// showOpenFilePicker is written back to its file, byte for byte kelman's;
// a refused permission, a failed write or a file changed by another program
// since it was opened ends in the program's message with the cause, leaves
// the file as it was and downloads the image instead;
// Save As stays a download. The picker is the test's own (puppeteer cannot
// answer Chromium's), handing out real handles of the origin-private file
// system, into which the demo image is copied first.
import fs from 'node:fs';
import path from 'node:path';
import * as B from './browser.mjs';
import { gridCells, kelmanRows, kOpen, kSave, menu, messageBox, start } from './page-helpers.mjs';

// The picker: the files named in window.kelPicks, each handle as window.kelFault says:
// null a real handle, "denied" one whose write permission is refused, "write"
// one whose write fails after part of the bytes.
function installPicker() {
    window.showOpenFilePicker = async () => {
        const root = await navigator.storage.getDirectory();
        const fault = window.kelFault;
        return Promise.all((window.kelPicks || []).map(async (name) => {
            const real = await root.getFileHandle(name);
            if (!fault)
                return real;
            const handle = {
                kind: 'file', name, getFile: () => real.getFile(),
                queryPermission: async () => (fault === 'denied' ? 'prompt' : 'granted'),
                requestPermission: async () => (fault === 'denied' ? 'denied' : 'granted'),
                createWritable: async (options) => {
                    const writable = await real.createWritable(options);
                    return {
                        write: async (bytes) => {
                            await writable.write(bytes.subarray(0, 100));
                            throw new DOMException('The disk is full.', 'QuotaExceededError');
                        },
                        close: () => writable.close(),
                        abort: () => writable.abort(),
                    };
                },
            };
            return handle;
        }));
    };
}

const putFile = (page, name, bytes) => page.evaluate(async (n, b64) => {
    const root = await navigator.storage.getDirectory();
    const writable = await (await root.getFileHandle(n, { create: true })).createWritable();
    await writable.write(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)));
    await writable.close();
}, name, bytes.toString('base64'));

const getFile = async (page, name) => Buffer.from(await page.evaluate(async (n) => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle(n)).getFile();
    const url = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.readAsDataURL(file);
    });
    return url.slice(url.indexOf(',') + 1);
}, name), 'base64');

B.run('page-save', async () => {
    const work = B.tempDir();
    const demo = path.join(work, 'demo.fls');
    const updated = path.join(work, 'updated.fls');
    B.kelman(['demo', demo]);
    // A byte of the MCU area changed: its checksum is out of date.
    const changed = fs.readFileSync(demo);
    changed[0x80000] ^= 0xff;
    fs.writeFileSync(demo, changed);
    B.kelman(['update-crcs', demo, '-o', updated]);
    const original = fs.readFileSync(demo);
    const expected = fs.readFileSync(updated);
    B.assert(!original.equals(expected), 'Update CRCs changes the demo image');

    const { page, downloads, logs } = await start({
        filePicker: true,
        beforeLoad: (p) => p.evaluateOnNewDocument(installPicker),
    });
    try {
        const cases = [
            { name: 'demo.fls', fault: null },
            { name: 'denied.fls', fault: 'denied', cause: 'not allowed' },
            { name: 'full.fls', fault: 'write', cause: 'The disk is full.' },
            { name: 'changed.fls', fault: null, changedMeanwhile: true,
              cause: 'The file was changed by another program since it was opened.' },
        ];
        // What another program puts in the file while it is open.
        const other = Buffer.from(original);
        other[0x80001] ^= 0xff;
        for (const c of cases) {
            await putFile(page, c.name, original);
            await page.evaluate((n, f) => { window.kelPicks = [n]; window.kelFault = f; }, c.name, c.fault);
            await menu(page, kOpen);
            await page.waitForFunction((n) => document.querySelector('[role="application"]')
                .getAttribute('aria-label').includes(`[${n}]`), { timeout: 30000 }, c.name);
            B.assertEqual(await gridCells(page, '[role="application"]'), kelmanRows(B.kelman(['list', demo])),
                          `${c.name}: the list of the picked image`);
            await menu(page, ['Tools', 'Update All KEL CRCs']);
            await messageBox(page, 'Yes');
            while (await page.waitForSelector('[role="alertdialog"]', { timeout: 3000 }).catch(() => null))
                await messageBox(page);
            if (c.changedMeanwhile)
                await putFile(page, c.name, other);
            await menu(page, kSave);
            if (!c.cause) {
                // The write back is done once the program waits again.
                for (let i = 0; i < 50 && !(await getFile(page, c.name)).equals(expected); ++i)
                    await new Promise((r) => setTimeout(r, 200));
                B.assertSameBytes(await getFile(page, c.name), expected, `${c.name}: written back`);
                B.assertEqual(downloads.pending(), 0, `${c.name}: no download beside the write back`);
                // Saved again: the file as this page wrote it is no other program's change.
                await menu(page, kSave);
                const again = await page.waitForSelector('[role="alertdialog"]', { timeout: 3000 }).catch(() => null);
                B.assertEqual(again && await messageBox(page), null, `${c.name}: saved again`);
                B.assertEqual(downloads.pending(), 0, `${c.name}: no download on the second Save`);
                continue;
            }
            await page.waitForSelector('[role="alertdialog"]', { timeout: 30000 });
            await B.screenshot(page, `save-refused-${c.fault || 'changed'}`);
            const refused = await messageBox(page);
            B.assert(refused.text.includes(`"${c.name}"`) && refused.text.includes(c.cause),
                     `${c.name}: the message "${refused.text}" names the file and "${c.cause}"`);
            const got = await downloads.next();
            B.assertEqual(got.name, c.name, `${c.name}: the download's name`);
            B.assertSameBytes(got.bytes, expected, `${c.name}: the download`);
            B.assertSameBytes(await getFile(page, c.name), c.changedMeanwhile ? other : original,
                              `${c.name}: the file as it was`);
        }

        // Save As and the exports stay downloads, the picked file untouched.
        await menu(page, ['File', 'Save Flash As...']);
        const input = await page.waitForSelector('[role="dialog"] input', { timeout: 10000 });
        await input.evaluate((e) => { e.value = ''; });
        await input.type('copy.fls');
        await page.keyboard.press('Enter');
        const copy = await downloads.next();
        B.assertEqual(copy.name, 'copy.fls', 'Save As downloads under the name given');
        B.assertSameBytes(copy.bytes, expected, 'Save As');
        B.assertSameBytes(await getFile(page, 'changed.fls'), other, 'the picked file after Save As');
    } catch (e) {
        await B.screenshot(page, 'failure-save').catch(() => {});
        console.error(logs.join('\n'));
        throw e;
    }
});
