// The single-file page opened from file:// with nothing beside it: it starts,
// opens the demo image through the file input and shows kelman list's rows,
// and the browser asks for nothing but the file itself.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
    assert, assertEqual, chooseFiles, kelman, launch, repoRoot, run, showsIcon, skip, tempDir,
} from './browser.mjs';
import { kelmanRows, openImage, waitReady } from './visit.mjs';

run('single-file', async () => {
    const single = path.resolve(repoRoot,
                                process.env.KEL_WEB_SINGLE || 'build/web/kelmanager-single.html');
    if (!fs.existsSync(single))
        skip(`no single-file page at ${single} (scripts/web.sh)`);
    // A copy alone in a folder of its own: it may lean on no file beside it.
    const dir = tempDir();
    const alone = path.join(dir, 'kelmanager-single.html');
    fs.copyFileSync(single, alone);
    const demo = path.join(dir, 'demo.fls');
    kelman(['demo', demo]);
    const rows = kelmanRows(kelman(['list', demo]));

    const { page, logs } = await launch();
    const sent = [];
    page.on('request', (r) => sent.push(r.url()));
    const url = pathToFileURL(alone).href;
    await page.goto(url, { waitUntil: 'load' });
    await waitReady(page);
    assertEqual(await openImage(page, demo, chooseFiles, rows), rows, 'the chunk list');
    // The icons are inside the file too.
    assertEqual(await showsIcon(page, '[role="application"]', 'picture.ico'), [true], "the main window's icon");
    for (const r of sent)
        assert(r === url || r.startsWith('data:') || r.startsWith('blob:'),
               `the single file asked for ${r}`);
    // Nothing refused by the page's policy or failed: no error in the console.
    const errors = logs.filter((l) => l.startsWith('pageerror') || l.startsWith('error'));
    assert(errors.length === 0, `errors in the page: ${errors.join('; ')}`);
    // Its policy lets run only what it holds, by hash, and reach no origin.
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]',
                                    (m) => m.getAttribute('content'));
    for (const directive of policy.split(';').map((d) => d.trim()).filter(Boolean)) {
        const [name, ...values] = directive.split(/\s+/);
        for (const value of values)
            assert(/^'sha256-[A-Za-z0-9+/=]+'$/.test(value) ||
                       ["'none'", "'wasm-unsafe-eval'", 'data:', 'blob:'].includes(value),
                   `the single file's ${name} allows ${value}`);
    }
});
