// What the page's tests share: Chromium started headless through
// puppeteer-core, a static file server over the built page that logs every
// request, the downloads the page hands out, the file chooser, screenshots,
// and native kelman for the reference files.
//
// A test is a node program: exit 0 passed, 1 failed, 77 skipped (with why).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const pageDir = path.resolve(repoRoot, process.env.KEL_WEB_PAGE || 'build/web/page');
export const kelmanPath = path.resolve(repoRoot,
                                       process.env.KEL_KELMAN || 'build/default/src/cli/kelman');
export const screenshotDir = path.resolve(repoRoot, 'build/web/screenshots');

export const SKIP = 77;

export class Skip extends Error {}

// Ends the test as skipped, saying why.
export function skip(why) {
    throw new Skip(why);
}

// Runs a test's body: its failures are printed and end the run with 1, a skip
// with 77; whatever it started is stopped by the cleanups it registered.
const cleanups = [];
export function onCleanup(fn) {
    cleanups.push(fn);
}
export async function run(name, body) {
    let code = 0;
    try {
        await body();
        console.log(`${name}: passed`);
    } catch (e) {
        if (e instanceof Skip) {
            console.log(`${name}: skipped: ${e.message}`);
            code = SKIP;
        } else {
            console.error(`${name}: FAILED: ${e && e.stack ? e.stack : e}`);
            code = 1;
        }
    }
    for (const fn of cleanups.reverse()) {
        try {
            await fn();
        } catch (e) {
            console.error(`cleanup: ${e}`);
        }
    }
    process.exit(code);
}

export function tempDir(prefix = 'kelweb-') {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    onCleanup(() => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// Native kelman, the reference: its stdout; a failure throws with its stderr.
export function kelman(args, options = {}) {
    if (!fs.existsSync(kelmanPath))
        skip(`no native kelman at ${kelmanPath} (build the default preset)`);
    const result = spawnSync(kelmanPath, args, { encoding: 'buffer', ...options });
    if (result.status !== 0 && !options.allowFailure)
        throw new Error(`kelman ${args.join(' ')}: exit ${result.status}: ${result.stderr}`);
    return options.allowFailure ? result : result.stdout.toString('utf8');
}

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
    '.json': 'application/json',
};

// A static server on 127.0.0.1 over dir. Every request is logged in
// requests ({method, url, status, at}) before it is answered.
export async function startServer(dir = pageDir) {
    if (!fs.existsSync(path.join(dir, 'index.html')))
        skip(`no page at ${dir} (cmake --build --preset web)`);
    const requests = [];
    const root = fs.realpathSync(dir);
    const server = http.createServer((req, res) => {
        const entry = { method: req.method, url: req.url, status: 0, at: Date.now() };
        requests.push(entry);
        const answer = (status, type, body) => {
            entry.status = status;
            res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
            res.end(body);
        };
        if (req.method !== 'GET' && req.method !== 'HEAD')
            return answer(405, 'text/plain', 'method not allowed');
        let name;
        try {
            name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
        } catch {
            return answer(400, 'text/plain', 'bad request');
        }
        if (name.endsWith('/'))
            name += 'index.html';
        const file = path.resolve(root, '.' + name);
        if (file !== root && !file.startsWith(root + path.sep))
            return answer(403, 'text/plain', 'forbidden');
        fs.readFile(file, (err, body) => {
            if (err)
                return answer(404, 'text/plain', 'not found');
            answer(200, kTypes[path.extname(file)] || 'application/octet-stream', body);
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${server.address().port}/`;
    const handle = {
        url,
        requests,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
    onCleanup(handle.close);
    return handle;
}

function findChromium() {
    if (process.env.KEL_CHROMIUM)
        return process.env.KEL_CHROMIUM;
    for (const dir of (process.env.PATH || '').split(path.delimiter))
        for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
            if (dir && fs.existsSync(path.join(dir, name)))
                return path.join(dir, name);
    return null;
}

function loadPuppeteer() {
    const require = createRequire(path.join(repoRoot, 'web', 'package.json'));
    try {
        return require('puppeteer-core');
    } catch {
        skip('puppeteer-core is missing: run npm ci --prefix web --no-audit --no-fund');
    }
}

// Chromium headless with a fresh profile, one page, its console and errors
// kept in logs. The network outside this machine is never asked for. Unless
// filePicker, the page finds no showOpenFilePicker (as in Firefox) and opens
// through the file input, which puppeteer answers (it cannot answer the
// picker); a test of the picker puts its own in place before the page loads.
export async function launch({ width = 1280, height = 900, filePicker = false } = {}) {
    const puppeteer = loadPuppeteer();
    const executablePath = findChromium();
    if (!executablePath)
        skip('no Chromium on PATH (set KEL_CHROMIUM)');
    const profile = tempDir('kelweb-profile-');
    const args = [
        '--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-quic',
        `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
    ];
    if (process.getuid?.() === 0)
        args.push('--no-sandbox');
    const browser = await puppeteer.launch({
        executablePath,
        headless: true,
        args,
        defaultViewport: { width, height },
        protocolTimeout: 120000,
    });
    onCleanup(() => browser.close());
    const page = (await browser.pages())[0] || (await browser.newPage());
    if (!filePicker)
        await page.evaluateOnNewDocument(() => { delete window.showOpenFilePicker; });
    const logs = [];
    page.on('console', (m) => logs.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => logs.push(`pageerror: ${e.message}`));
    return { browser, page, logs };
}

// The downloads of the browser, each {name, path, bytes} once complete, in
// the order they finished.
export async function collectDownloads(browser, dir = tempDir('kelweb-downloads-')) {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior',
                       { behavior: 'allowAndName', downloadPath: dir, eventsEnabled: true });
    const names = new Map();
    const done = [];
    const waiters = [];
    session.on('Browser.downloadWillBegin', (e) => names.set(e.guid, e.suggestedFilename));
    session.on('Browser.downloadProgress', (e) => {
        if (e.state !== 'completed')
            return;
        const file = path.join(dir, e.guid);
        done.push({ name: names.get(e.guid), path: file, bytes: fs.readFileSync(file) });
        while (waiters.length && done.length)
            waiters.shift()(done.shift());
    });
    return {
        dir,
        // The next finished download; fails after timeout ms.
        next(timeout = 30000) {
            if (done.length)
                return Promise.resolve(done.shift());
            return new Promise((resolve, reject) => {
                const timer = setTimeout(() => reject(new Error('no download came')), timeout);
                waiters.push((d) => {
                    clearTimeout(timer);
                    resolve(d);
                });
            });
        },
        // Downloads finished and not yet taken.
        pending: () => done.length,
    };
}

// Runs action (a click or key press that opens the file chooser) and answers
// the chooser with these files.
export async function chooseFiles(page, files, action, timeout = 30000) {
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout }), action()]);
    await chooser.accept(files);
    return chooser;
}

// Whether each image inside the element of selector, once loaded, draws
// the picture of the program's icon file (src/win32/kelmanager.ico), pixel
// for pixel at its drawn size: one true or false per image.
// Whether every image under selector shows the icon file (of src/win32/)
// pixel for pixel; one answer an image.
export async function showsIcon(page, selector, file) {
    const icon = fs.readFileSync(path.join(repoRoot, 'src/win32', file)).toString('base64');
    await page.waitForFunction((s) => [...document.querySelectorAll(`${s} img`)].every((i) => i.complete && i.naturalWidth > 0),
                               { timeout: 10000 }, selector);
    return page.$$eval(`${selector} img`, async (all, data) => {
        const reference = new Image();
        reference.src = `data:image/x-icon;base64,${data}`;
        await reference.decode();
        const pixels = (image, w, h) => {
            const canvas = document.createElement('canvas');
            canvas.width = w;
            canvas.height = h;
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0, w, h);
            return context.getImageData(0, 0, w, h).data.join(',');
        };
        return all.map((i) => i.naturalWidth === reference.naturalWidth &&
                       pixels(i, i.width, i.height) === pixels(reference, i.width, i.height));
    }, icon);
}

export async function screenshot(page, name) {
    fs.mkdirSync(screenshotDir, { recursive: true });
    const file = path.join(screenshotDir, `${name}.png`);
    await page.screenshot({ path: file });
    return file;
}

export function assert(condition, message) {
    if (!condition)
        throw new Error(message);
}

export function assertEqual(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e)
        throw new Error(`${what}:\n  got      ${a}\n  expected ${e}`);
}

export function assertSameBytes(actual, expected, what) {
    if (!Buffer.from(actual).equals(Buffer.from(expected))) {
        const a = Buffer.from(actual);
        const e = Buffer.from(expected);
        let at = 0;
        while (at < a.length && at < e.length && a[at] === e[at])
            ++at;
        throw new Error(`${what}: ${a.length} bytes, expected ${e.length}; first difference at ${at}`);
    }
}

export { execFileSync };
