// Makes the single-file page: the served page's index.html with every script
// and style sheet it loads written into it, the module's script taken from
// the build that carries the WebAssembly inside it (base64), so that the one
// file opens from file:// with nothing beside it. Its Content-Security-Policy
// lets run exactly the inline parts it holds, by their SHA-256 hashes, and
// lets nothing be fetched but the module's own data address.
//   node scripts/lib/web-single-file.mjs PAGE_DIR SINGLE_MODULE_JS OUT_HTML
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const [pageDir, moduleJs, out] = process.argv.slice(2);
if (!out) {
    console.error('usage: node scripts/lib/web-single-file.mjs PAGE_DIR SINGLE_MODULE_JS OUT_HTML');
    process.exit(2);
}

function fail(message) {
    console.error(`web-single-file: ${message}`);
    process.exit(1);
}

// A file the page names, only inside its folder, by a plain relative name.
function pageFile(name) {
    if (/^[a-z][a-z0-9+.-]*:/i.test(name) || name.startsWith('/') || name.includes('..'))
        fail(`the page loads ${name}, which is not a file of its own folder`);
    const file = path.join(pageDir, name.split(/[?#]/)[0]);
    if (!fs.existsSync(file))
        fail(`the page loads ${name}, which is not in ${pageDir}`);
    return file;
}

function attribute(tag, name) {
    const m = tag.match(new RegExp(`\\s${name}\\s*=\\s*("([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i'));
    return m ? (m[2] ?? m[3] ?? m[4]) : null;
}

// Text in a <script> or <style> element must not close it early nor turn the
// parser's escaping on; its line ends are LF, as the parser reads them, so
// that its hash is the hash of what the browser runs.
function inlineSafe(text, element) {
    if (new RegExp(`</${element}|<!--`, 'i').test(text))
        fail(`a file to be inlined holds "</${element}" or "<!--"`);
    return text.replace(/\r\n?/g, '\n');
}

for (const file of [path.join(pageDir, 'index.html'), moduleJs])
    if (!fs.existsSync(file))
        fail(`${file} is missing: build the page first`);

const hash = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const scriptHashes = [];
const styleHashes = [];
let html = fs.readFileSync(path.join(pageDir, 'index.html'), 'utf8');
let moduleInlined = false;

html = html.replace(/<script\b([^>]*)>\s*<\/script>/gi, (whole, attrs) => {
    const src = attribute(`<script ${attrs}>`, 'src');
    if (src === null)
        return whole;
    const file = path.basename(src) === 'kelmanager.js' ? moduleJs : pageFile(src);
    moduleInlined ||= file === moduleJs;
    const type = attribute(`<script ${attrs}>`, 'type');
    const text = inlineSafe(fs.readFileSync(file, 'utf8'), 'script');
    scriptHashes.push(hash(text));
    return `<script${type ? ` type="${type}"` : ''}>${text}</script>`;
});
html = html.replace(/<link\b[^>]*>/gi, (tag) => {
    const rel = (attribute(tag, 'rel') || '').toLowerCase();
    // The icon as a data address, which the page's images take it from.
    if (rel === 'icon') {
        const href = attribute(tag, 'href');
        if (href.startsWith('data:'))
            return tag;
        const data = fs.readFileSync(pageFile(href)).toString('base64');
        return `<link rel="icon" href="data:image/x-icon;base64,${data}">`;
    }
    if (rel !== 'stylesheet')
        return tag;
    const text = inlineSafe(fs.readFileSync(pageFile(attribute(tag, 'href')), 'utf8'), 'style');
    styleHashes.push(hash(text));
    return `<style>${text}</style>`;
});
// Inline scripts and styles the page already holds are hashed too.
for (const [, body] of html.matchAll(/<script>([\s\S]*?)<\/script>/gi))
    if (!scriptHashes.includes(hash(body)))
        scriptHashes.push(hash(body));
for (const [, body] of html.matchAll(/<style>([\s\S]*?)<\/style>/gi))
    if (!styleHashes.includes(hash(body)))
        styleHashes.push(hash(body));
if (!moduleInlined)
    fail('index.html does not load kelmanager.js');
if (/<(img|iframe|object|embed|source|audio|video)\b[^>]*\ssrc\s*=\s*["']?(?!data:)/i.test(html))
    fail('the page loads an image or a frame by address: the single file cannot hold it');

// The module reads its WebAssembly from the data address inside its script
// through fetch: data: is the one address it may ask for, which reaches no
// network (refused, it would fall back to decoding the text itself, with an
// error in the console).
const policy = [
    "default-src 'none'",
    `script-src ${scriptHashes.join(' ')} 'wasm-unsafe-eval'`,
    `style-src ${styleHashes.length ? styleHashes.join(' ') : "'none'"}`,
    'img-src data: blob:',
    'connect-src data:',
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
].join('; ');
const meta = `<meta http-equiv="Content-Security-Policy" content="${policy}">`;
const csp = /<meta\b[^>]*http-equiv\s*=\s*["']?Content-Security-Policy["']?[^>]*>/i;
if (!csp.test(html))
    fail('index.html has no Content-Security-Policy meta tag to replace');
html = html.replace(csp, meta);
fs.writeFileSync(out, html);
console.log(`${out}: ${fs.statSync(out).size} bytes, ${scriptHashes.length} scripts and ` +
            `${styleHashes.length} style sheets inline`);
