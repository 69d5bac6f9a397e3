// Timings of the page in Chromium beside native kelman, in one run: the page
// ready after its load, an image opened through the file input until the
// chunk list is drawn, and every checksum computed (Tools > Update All KEL
// CRCs until its message box shows) for images of 1, 16 and 64 MiB; native
// kelman list and kelman verify of the same images as whole processes; the
// module's size raw and gzipped. Prints min, median and max of each row and
// the ratio of the medians.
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
    // The moment the menu bar is drawn, taken in the page from its navigation's start.
    await page.evaluateOnNewDocument(() => {
        const seen = () => {
            if (document.querySelector('[role="menubar"] [role="menuitem"]')) {
                window.kelReadyAt = performance.now();
                return true;
            }
            return false;
        };
        new MutationObserver((_, observer) => seen() && observer.disconnect())
            .observe(document, { childList: true, subtree: true, attributes: true });
    });
    const ready = [];
    for (let i = 0; i < rounds + 1; ++i) {
        await page.goto(server.url, { waitUntil: 'load' });
        await page.waitForFunction(() => window.kelReadyAt !== undefined, { timeout: 60000 });
        const at = await page.evaluate(() => window.kelReadyAt);
        if (i > 0) // the first load fills the browser's compiled-module state
            ready.push(at);
    }
    row('page ready after load (navigation start to menu bar)', ready);

    for (const size of sizes) {
        const image = path.join(imageDir, `image-${size}M.fls`);
        const list = kelmanRows(spawnSync(kelmanPath, ['list', image], { encoding: 'utf8' }).stdout);
        const opens = [];
        const checks = [];
        for (let i = 0; i < rounds + 1; ++i) {
            const t0 = performance.now();
            await chooseFiles(page, [image], () => menuCommand(page, 'File', 'Open Flash...'));
            await waitRows(page, list.length, 120000);
            const t1 = performance.now();
            await menuCommand(page, 'Tools', 'Update All KEL CRCs');
            await answerMessage(page, 'OK', null, 120000);
            const t2 = performance.now();
            if (i > 0) {
                opens.push(t1 - t0);
                checks.push(t2 - t1);
            }
            await menuCommand(page, 'File', 'Close');
            // A changed image asks before it closes: not saved.
            await answerMessage(page, 'No', null, 5000).catch(() => null);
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
