// Timings of the page in Chromium beside native kelman, in one run: the page
// ready after its load, an image opened through the file input (from the
// file chosen until the chunk list is drawn), and every checksum computed
// (Tools > Update All KEL CRCs, from its question answered until its message
// box shows) for images of 1, 16 and 64 MiB, each taken in the page itself;
// native kelman list and kelman verify of the same images as whole
// processes; the module's size raw and gzipped. Prints min, median and max of
// each row and the ratio of the medians.
//   node scripts/lib/web-bench.mjs IMAGE_DIR [ROUNDS]   (IMAGE_DIR/image-NM.fls)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {
    chooseFiles, kelmanPath, launch, pageDir, repoRoot, run, startServer,
} from '../../tests/web/browser.mjs';
import {
    answerMessage, kelmanRows, menuCommand, waitReady, waitRows,
} from '../../tests/web/visit.mjs';

const [imageDir, roundsArg] = process.argv.slice(2);
const rounds = Number(roundsArg || 5);
const sizes = [1, 16, 64];

function stats(values) {
    const v = [...values].sort((a, b) => a - b);
    return { min: v[0], median: v[Math.floor(v.length / 2)], max: v[v.length - 1] };
}
const ms = (x) => (x < 10 ? x.toFixed(2) : x.toFixed(1));
const rows = [];
function row(what, page, native, nativeWhat) {
    const p = stats(page);
    const n = native ? stats(native) : null;
    rows.push([what, `${ms(p.min)} / ${ms(p.median)} / ${ms(p.max)}`, nativeWhat || '',
               n ? `${ms(n.min)} / ${ms(n.median)} / ${ms(n.max)}` : '',
               n ? (p.median / n.median).toFixed(2) : '']);
}

function timeNative(args) {
    const times = [];
    for (let i = 0; i < rounds; ++i) {
        const t0 = process.hrtime.bigint();
        const r = spawnSync(kelmanPath, args, { encoding: 'utf8' });
        times.push(Number(process.hrtime.bigint() - t0) / 1e6);
        if (r.status !== 0)
            throw new Error(`kelman ${args.join(' ')}: exit ${r.status}: ${r.stderr}`);
    }
    return times;
}

run('bench-web', async () => {
    const server = await startServer();
    const { page } = await launch();
    // Moments taken in the page itself, so that the driver's round trips are
    // not counted: the menu bar drawn (from the navigation's start), the file
    // chosen (the input's change), the chunk list holding kelMarks.rows rows,
    // a click on a button "Yes", the next message box shown after it.
    await page.evaluateOnNewDocument(() => {
        window.kelMarks = {};
        const now = () => performance.now();
        document.addEventListener('change', () => { window.kelMarks.change = now(); }, true);
        document.addEventListener('click', (e) => {
            if (e.target.closest?.('button')?.textContent === 'Yes')
                window.kelMarks.yes = now();
        }, true);
        new MutationObserver(() => {
            const marks = window.kelMarks;
            if (marks.ready === undefined && document.querySelector('[role="menubar"] [role="menuitem"]'))
                marks.ready = now();
            if (marks.rows && marks.rowsAt === undefined) {
                const grid = document.querySelector('[role="grid"]');
                const n = grid ? grid.querySelectorAll('[role="row"]:not(.head)').length : 0;
                if (n === marks.rows && grid.querySelector('[role="gridcell"]'))
                    marks.rowsAt = now();
            }
            if (marks.yes !== undefined && marks.boxAt === undefined &&
                document.querySelector('[role="alertdialog"]'))
                marks.boxAt = now();
        }).observe(document, { childList: true, subtree: true, attributes: true });
    });
    const ready = [];
    for (let i = 0; i < rounds + 1; ++i) {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.kelMarks.ready !== undefined, { timeout: 60000 });
        const at = await page.evaluate(() => window.kelMarks.ready);
        if (i > 0) // the first load fills the browser's compiled-module state
            ready.push(at);
    }
    row('page ready after load (navigation start to menu bar drawn)', ready);

    for (const size of sizes) {
        const image = path.join(imageDir, `image-${size}M.fls`);
        const list = kelmanRows(spawnSync(kelmanPath, ['list', image], { encoding: 'utf8' }).stdout);
        const opens = [];
        const checks = [];
        for (let i = 0; i < rounds + 1; ++i) {
            await page.evaluate((n) => { window.kelMarks = { rows: n }; }, list.length);
            await chooseFiles(page, [image], () => menuCommand(page, 'File', 'Open Flash...'));
            await waitRows(page, list.length, 120000);
            // The command asks first; the time is from the answer to the message of its end.
            await menuCommand(page, 'Tools', 'Update All KEL CRCs');
            await answerMessage(page, 'Yes');
            await answerMessage(page, 'OK', null, 120000);
            while (await page.waitForSelector('[role="alertdialog"]', { timeout: 1000 }).catch(() => null))
                await answerMessage(page, 'OK');
            const m = await page.evaluate(() => window.kelMarks);
            if (i > 0) {
                opens.push(m.rowsAt - m.change);
                checks.push(m.boxAt - m.yes);
            }
            await menuCommand(page, 'File', 'Close');
            // A changed image asks before it closes: not saved.
            await answerMessage(page, 'No', null, 3000).catch(() => null);
            await page.waitForFunction(() => !document.querySelector('[role="grid"] [role="gridcell"]'),
                                       { timeout: 30000 }).catch(() => null);
        }
        row(`${size} MiB: open (file chosen to list drawn)`, opens, timeNative(['list', image]),
            'kelman list');
        row(`${size} MiB: every checksum (Update All KEL CRCs)`, checks,
            timeNative(['verify', image]), 'kelman verify');
    }

    const sizesOf = (file) => {
        const bytes = fs.readFileSync(file);
        return `${bytes.length.toLocaleString('en')} raw, ` +
               `${zlib.gzipSync(bytes, { level: 9 }).length.toLocaleString('en')} gzipped`;
    };
    const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => r[c].length),
                                                   ['', 'page ms min / median / max', '',
                                                    'native ms min / median / max', 'ratio'][c].length));
    const line = (cells) => cells.map((c, i) => c.padEnd(widths[i])).join(' | ');
    console.log(`${rounds} rounds each after one not counted; native: whole processes`);
    console.log(line(['', 'page ms min / median / max', 'native', 'native ms min / median / max',
                      'ratio']));
    for (const r of rows)
        console.log(line(r));
    for (const name of ['kelmanager.wasm', 'kelmanager.js'])
        console.log(`${name}: ${sizesOf(path.join(pageDir, name))} bytes`);
    const single = path.join(repoRoot, 'build/web/kelmanager-single.html');
    if (fs.existsSync(single))
        console.log(`kelmanager-single.html: ${sizesOf(single)} bytes`);
});
