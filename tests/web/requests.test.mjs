// Every request of a whole visit to the page (load, the demo image opened, a
// details dialog, an export): only the page's own files, all of them asked
// for before the first user action, none to any other origin; the page's
// Content-Security-Policy is there and refuses a fetch planted in the page.
import fs from 'node:fs';
import path from 'node:path';
import {
    assert, chooseFiles, collectDownloads, kelman, launch, pageDir, run, startServer, tempDir,
} from './browser.mjs';
import {
    answerMessage, answerSave, byRole, kelmanRows, listCell, menuCommand, waitReady, waitRows,
} from './visit.mjs';

run('requests', async () => {
    const dir = tempDir();
    const demo = path.join(dir, 'demo.fls');
    kelman(['demo', demo]);
    const rows = kelmanRows(kelman(['list', demo]));

    const server = await startServer();
    const { browser, page, logs } = await launch();
    const downloads = await collectDownloads(browser);
    // What the browser itself sends, whatever the origin: the server sees
    // only what comes to it.
    const sent = [];
    page.on('request', (r) => sent.push({ url: r.url(), at: Date.now() }));

    await page.goto(server.url, { waitUntil: 'load' });
    await waitReady(page);
    await page.waitForNetworkIdle({ idleTime: 500, timeout: 30000 });
    const firstAction = Date.now();

    await chooseFiles(page, [demo], () => menuCommand(page, 'File', 'Open Flash...'));
    await waitRows(page, rows.length);
    const text = await listCell(page, ' - TEXT');
    await text.click();
    await (await byRole(page, 'button', 'Details')).click();
    const dialog = await page.waitForSelector('[role="dialog"]', { visible: true });
    await page.keyboard.press('Escape');
    await page.waitForFunction((d) => !d.isConnected || d.offsetParent === null, {}, dialog);
    await menuCommand(page, 'Tools', 'TEXT Chunk', 'Export as CSV table...');
    await answerSave(page, 'Save the translation table as ...', 'table');
    await answerMessage(page);
    const csv = await downloads.next();
    assert(csv.name === 'table.csv', `the export came as ${csv.name}`);

    // The policy, and a fetch to another origin planted in the page: refused
    // by the policy (not merely unanswered by a closed network).
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]',
                                    (m) => m.getAttribute('content')).catch(() => null);
    assert(policy, 'no Content-Security-Policy meta tag');
    // Each directive names the page's own origin at most: no host, no scheme
    // but data: and blob: for images, no inline or eval'd script.
    const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/))
                                   .filter((d) => d[0]).map(([name, ...values]) => [name, values]));
    for (const name of ['default-src', 'connect-src', 'script-src', 'object-src'])
        assert(directives.has(name) || (name !== 'default-src' && directives.has('default-src')),
               `the policy lacks ${name}: ${policy}`);
    for (const [name, values] of directives)
        for (const value of values)
            assert(["'self'", "'none'", "'wasm-unsafe-eval'"].includes(value) ||
                       (name === 'img-src' && ['data:', 'blob:'].includes(value)),
                   `the policy's ${name} allows ${value}: ${policy}`);
    assert(['none', 'self'].some((v) => directives.get('default-src')?.join(' ') === `'${v}'`),
           `the policy's default-src is not the page's own: ${policy}`);
    const planted = await page.evaluate(async () => {
        const seen = new Promise((resolve) => document.addEventListener(
            'securitypolicyviolation', (e) => resolve(`${e.violatedDirective} ${e.blockedURI}`),
            { once: true }));
        let fetched;
        try {
            await fetch('https://example.org/');
            fetched = 'answered';
        } catch (e) {
            fetched = `refused (${e.message})`;
        }
        const violation = await Promise.race(
            [seen, new Promise((resolve) => setTimeout(() => resolve(null), 2000))]);
        return { fetched, violation };
    });
    assert(planted.fetched.startsWith('refused'), `the planted fetch was ${planted.fetched}`);
    assert(planted.violation && planted.violation.startsWith('connect-src') &&
           planted.violation.includes('example.org'),
           `no policy violation for the planted fetch: ${planted.violation}`);

    // The server's log: files of the page only, each there, all asked for
    // before the first user action.
    const files = new Set();
    for (const r of server.requests) {
        const name = decodeURIComponent(new URL(r.url, server.url).pathname).replace(/\/$/, '/index.html');
        assert(r.method === 'GET', `${r.method} ${r.url}`);
        assert(r.status === 200, `${r.url} answered ${r.status}: not a file of the page`);
        assert(fs.existsSync(path.join(pageDir, name)), `${r.url}: not a file of the page`);
        assert(r.at <= firstAction, `${r.url} asked for after the first user action`);
        files.add(name);
    }
    for (const wanted of ['/index.html', '/kelmanager.js', '/kelmanager.wasm'])
        assert(files.has(wanted), `${wanted} was never asked for`);
    // What the browser sent: the page's origin, or the page's own data and
    // blob addresses (the downloads).
    for (const r of sent) {
        const origin = new URL(r.url).origin;
        assert(r.url.startsWith(server.url) || r.url.startsWith('data:') ||
                   r.url.startsWith('blob:' + server.url.replace(/\/$/, '')),
               `a request to another origin: ${r.url} (${origin})`);
        if (r.url.startsWith(server.url))
            assert(r.at <= firstAction, `${r.url} sent after the first user action`);
    }
    const errors = logs.filter((l) => l.startsWith('pageerror'));
    assert(errors.length === 0, `errors in the page: ${errors.join('; ')}`);
    console.log(`${files.size} files of the page, ${server.requests.length} requests, ` +
                `all before the first user action; the planted fetch: ${planted.violation}`);
});
