// The page in Firefox (Debian's firefox-esr, driven by puppeteer-core over
// WebDriver BiDi): it starts from its server, opens the demo image dropped on
// its window and shows kelman list's rows, as in Chromium. The file chooser
// cannot be answered there: Firefox tells the page it was cancelled before
// the driver's files arrive, headless or not, so the image comes as a drop.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import {
    assertEqual, kelman, onCleanup, repoRoot, run, skip, startServer, tempDir,
} from './browser.mjs';
import { dropFiles, kelmanRows, listRows, waitReady, waitRows } from './visit.mjs';

function findFirefox() {
    if (process.env.KEL_FIREFOX)
        return process.env.KEL_FIREFOX;
    for (const dir of (process.env.PATH || '').split(path.delimiter))
        for (const name of ['firefox-esr', 'firefox'])
            if (dir && fs.existsSync(path.join(dir, name)))
                return path.join(dir, name);
    return null;
}

run('firefox', async () => {
    const executablePath = findFirefox();
    if (!executablePath)
        skip('no Firefox on PATH (firefox-esr from Debian; set KEL_FIREFOX)');
    const require = createRequire(path.join(repoRoot, 'web', 'package.json'));
    let puppeteer;
    try {
        puppeteer = require('puppeteer-core');
    } catch {
        skip('puppeteer-core is missing: run npm ci --prefix web --no-audit --no-fund');
    }
    const dir = tempDir();
    const demo = path.join(dir, 'demo.fls');
    kelman(['demo', demo]);
    const rows = kelmanRows(kelman(['list', demo]));
    const server = await startServer();

    const browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath,
        headless: true,
        userDataDir: tempDir('kelweb-firefox-'),
        defaultViewport: { width: 1280, height: 900 },
        protocolTimeout: 120000,
        // Nothing of Firefox's own asks the network: no updates, no reports.
        extraPrefsFirefox: {
            'app.update.enabled': false,
            'browser.safebrowsing.malware.enabled': false,
            'browser.safebrowsing.phishing.enabled': false,
            'datareporting.policy.dataSubmissionEnabled': false,
            'network.captive-portal-service.enabled': false,
            'network.connectivity-service.enabled': false,
        },
    });
    onCleanup(() => browser.close());
    const page = (await browser.pages())[0] || (await browser.newPage());
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(server.url, { waitUntil: 'load' });
    await waitReady(page);
    await dropFiles(page, [demo]);
    await waitRows(page, rows.length);
    assertEqual(await listRows(page), rows, 'the chunk list');
    assertEqual(errors, [], 'errors in the page');
    console.log(`Firefox ${await browser.version()}: ${rows.length} rows as kelman list`);
});
