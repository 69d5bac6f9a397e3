// The single-file page opened from file:// with nothing beside it: it starts,
// opens the demo image through the file input and shows kelman list's rows,
// and the browser asks for nothing but the file itself.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
    assert, assertEqual, chooseFiles, kelman, launch, repoRoot, run, skip, tempDir,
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
    for (const r of sent)
        assert(r === url || r.startsWith('data:') || r.startsWith('blob:'),
               `the single file asked for ${r}`);
    const errors = logs.filter((l) => l.startsWith('pageerror'));
    assert(errors.length === 0, `errors in the page: ${errors.join('; ')}`);
});
