// The page: draws what the program's ports ask for and hands the user's
// events back. Every text, enabling state and decision comes from the
// program; this script only turns its messages into elements and the
// elements' events into messages.
'use strict';

(() => {
    const desktop = document.getElementById('desktop');
    const picker = document.getElementById('picker');

    // --- the event queue the program's modal loops wait on ----------------------

    const queue = [];
    let waiter = null;
    function post(event) {
        const text = JSON.stringify(event);
        if (waiter) {
            const wake = waiter;
            waiter = null;
            wake(text);
        } else {
            queue.push(text);
        }
    }
    function nextEvent() {
        if (queue.length)
            return Promise.resolve(queue.shift());
        return new Promise((resolve) => { waiter = resolve; });
    }

    const windows = new Map(); // handle -> {element, kind, ...}
    const order = [];          // handles of the windows shown, innermost last
    let staging = 0;

    function el(tag, attrs = {}, ...children) {
        const e = document.createElement(tag);
        for (const [k, v] of Object.entries(attrs)) {
            if (v === undefined || v === null || v === false)
                continue;
            if (k === 'class')
                e.className = v;
            else if (k === 'text')
                e.textContent = v;
            else
                e.setAttribute(k, v === true ? '' : String(v));
        }
        for (const c of children)
            if (c)
                e.append(c);
        return e;
    }

    // --- placing windows ---------------------------------------------------------

    // The dialog's base units from its font, as the desktop measures them:
    // the average width of the 52 letters and the line height.
    const unitsCache = new Map();
    function baseUnits(points) {
        if (unitsCache.has(points))
            return unitsCache.get(points);
        const probe = el('span', { text: 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz' });
        probe.style.position = 'absolute';
        probe.style.visibility = 'hidden';
        probe.style.whiteSpace = 'nowrap';
        probe.style.fontSize = `${points * 4 / 3}px`;
        probe.style.lineHeight = 'normal';
        document.body.append(probe);
        const rect = probe.getBoundingClientRect();
        probe.remove();
        const units = {
            x: Math.max(1, Math.floor((Math.floor(rect.width) / 26 + 1) / 2)),
            y: Math.max(1, Math.round(rect.height)),
            fontPx: points * 4 / 3,
        };
        unitsCache.set(points, units);
        return units;
    }
    const toX = (u, units) => Math.round(u * units.x / 4);
    const toY = (u, units) => Math.round(u * units.y / 8);

    function place(win) {
        const e = win.element;
        const w = e.offsetWidth;
        const h = e.offsetHeight;
        const index = order.indexOf(win.handle);
        const shift = Math.max(0, index) * 24;
        e.style.left = `${Math.max(8, Math.round((window.innerWidth - w) / 2) + shift)}px`;
        e.style.top = `${Math.max(8, Math.round((window.innerHeight - h) / 3) + shift)}px`;
    }

    // Only the innermost window takes input; the ones below are inert.
    function restack() {
        order.forEach((handle, i) => {
            const win = windows.get(handle);
            win.element.style.zIndex = String(10 + i);
            win.element.inert = i !== order.length - 1;
        });
        const top = windows.get(order[order.length - 1]);
        if (top && !top.element.contains(document.activeElement))
            (top.lastFocus && top.element.contains(top.lastFocus) ? top.lastFocus
                                                                   : top.firstFocus?.() || top.element).focus();
    }

    function show(win) {
        windows.set(win.handle, win);
        order.push(win.handle);
        desktop.append(win.element);
        place(win);
        win.element.addEventListener('focusin', (e) => { win.lastFocus = e.target; });
        restack();
    }

    function end(handle) {
        const win = windows.get(handle);
        if (!win)
            return;
        closeMenus();
        win.element.remove();
        windows.delete(handle);
        order.splice(order.indexOf(handle), 1);
        restack();
    }

    function titleBar(caption, onClose, closeBox = true) {
        const title = el('span', { class: 'title', text: caption });
        const bar = el('div', { class: 'titlebar' }, title);
        if (closeBox) {
            const close = el('button', { class: 'close', 'aria-label': 'Close', tabindex: '-1', text: '\u00D7' });
            close.addEventListener('click', onClose);
            bar.append(close);
        }
        return { bar, title };
    }

    // The key as the program's accelerator tables name it, or 0.
    function keyCode(e) {
        const k = e.key;
        if (k.length === 1) {
            const c = k.toUpperCase();
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                return c.charCodeAt(0);
        }
        if (e.code && /^Key[A-Z]$/.test(e.code) && (e.ctrlKey || e.altKey))
            return e.code.charCodeAt(3);
        if (e.code && /^Digit[0-9]$/.test(e.code) && (e.ctrlKey || e.altKey))
            return e.code.charCodeAt(5);
        if (k === 'Enter')
            return 0x0D;
        if (k === 'Escape')
            return 0x1B;
        if (k === 'F1')
            return 0x70;
        return 0;
    }

    // --- files in and out --------------------------------------------------------

    // Copies the files into a staging folder of the module's file system; the
    // program moves them where they belong under the names given.
    async function stage(files, given = null) {
        const FS = Module.FS;
        const folder = `/kel/incoming/${++staging}`;
        FS.mkdirTree(folder);
        const names = [];
        let i = 0;
        for (const file of files) {
            const name = given ? given[i] : file.webkitRelativePath || file.name;
            let bytes;
            try {
                bytes = new Uint8Array(await file.arrayBuffer());
            } catch (e) {
                // A file the browser cannot read (gone since it was picked,
                // or larger than it reads): the program says so with the
                // browser's reason, and takes none of the files.
                return { folder, names, unreadable: { name, cause: String(e?.message || e?.name || e) } };
            }
            FS.writeFile(`${folder}/${i}`, bytes);
            names.push(name);
            ++i;
        }
        return { folder, names };
    }

    // The browser's own handles of files picked through showOpenFilePicker,
    // each with the file's size and time as it was read: by staging folder
    // until the program says where each file went, then by the path in the
    // module's file system that stands for it.
    const stagedHandles = new Map();
    const handles = new Map();
    function placed(m) {
        const picked = stagedHandles.get(m.folder);
        stagedHandles.delete(m.folder);
        if (picked)
            m.paths.forEach((p, i) => { if (p && picked[i]) handles.set(p, picked[i]); });
    }

    // Writes bytes over the picked file, whole or not at all: the writable
    // stream writes a swap file that replaces the file on close(), and is
    // aborted (the swap file dropped) when a write fails. A file changed
    // since it was read is not written over (as far as the API allows: it
    // has no test-and-replace); that is told as {changed}.
    async function writeBack(picked, bytes) {
        const { handle } = picked;
        const before = await handle.getFile();
        if (before.size !== picked.size || before.lastModified !== picked.modified)
            return { changed: true };
        if (handle.queryPermission && (await handle.queryPermission({ mode: 'readwrite' })) !== 'granted' &&
            (await handle.requestPermission({ mode: 'readwrite' })) !== 'granted')
            throw new DOMException('The browser was not allowed to write to the file.', 'NotAllowedError');
        const writable = await handle.createWritable({ keepExistingData: false });
        try {
            await writable.write(bytes);
        } catch (e) {
            await writable.abort().catch(() => {});
            throw e;
        }
        await writable.close();
        const after = await handle.getFile();
        picked.size = after.size;
        picked.modified = after.lastModified;
        return null;
    }

    function download(name, bytes) {
        const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
        const a = el('a', { href: url, download: name });
        document.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 60000);
    }

    // Hands the user what the program wrote; when a write back to a picked
    // file failed, {cause} or {changed} as JSON (the program says so and asks
    // for the download).
    async function deliver(m) {
        const FS = Module.FS;
        if (!m.zip) {
            const bytes = FS.readFile(m.files[0].path);
            const picked = !m.download && handles.get(m.files[0].path);
            if (picked) {
                try {
                    const refused = await writeBack(picked, bytes);
                    return refused ? JSON.stringify(refused) : '';
                } catch (e) {
                    return JSON.stringify({ cause: e?.message || String(e?.name || e) });
                }
            }
            download(m.name, bytes);
            return '';
        }
        const entries = {};
        for (const f of m.files)
            entries[f.name] = FS.readFile(f.path);
        download(m.name, fflate.zipSync(entries));
        return '';
    }

    // The files of a drop: a folder dropped (the first, when it holds one)
    // gives the files directly in it, named "folder/file"; else the files.
    async function droppedFiles(entries, files) {
        for (const entry of entries) {
            if (entry?.kind === 'directory') {
                const found = { folder: true, files: [], names: [] };
                for await (const child of entry.values())
                    if (child.kind === 'file') {
                        found.files.push(await child.getFile());
                        found.names.push(`${entry.name}/${child.name}`);
                    }
                return found;
            }
            if (entry?.isDirectory) {
                const found = { folder: true, files: [], names: [] };
                const reader = entry.createReader();
                for (;;) {
                    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
                    if (!batch.length)
                        break;
                    for (const child of batch.filter((c) => c.isFile)) {
                        found.files.push(await new Promise((resolve, reject) => child.file(resolve, reject)));
                        found.names.push(`${entry.name}/${child.name}`);
                    }
                }
                return found;
            }
        }
        return { folder: false, files, names: files.map((f) => f.name) };
    }

    function acceptDrops(win, element) {
        element.addEventListener('dragover', (e) => {
            e.preventDefault();
            e.dataTransfer.dropEffect = 'copy';
        });
        element.addEventListener('drop', async (e) => {
            e.preventDefault();
            // The entries are taken while the drop lasts; they are read after.
            const items = [...(e.dataTransfer?.items || [])].filter((i) => i.kind === 'file');
            const entries = items.map((i) => (i.getAsFileSystemHandle ? i.getAsFileSystemHandle()
                : i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
            const files = [...(e.dataTransfer?.files || [])];
            try {
                // An entry the browser will not hand over leaves the drop's files.
                const found = await droppedFiles(await Promise.all(entries.map((p) => Promise.resolve(p).catch(() => null))), files);
                if (!found.files.length)
                    return;
                post({ type: 'drop', handle: win.handle, directory: found.folder, ...(await stage(found.files, found.names)) });
            } catch (e) {
                console.error('kelmanager page:', e);
            }
        });
    }
    // A file dropped anywhere else is not opened by the browser in place of the page.
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => e.preventDefault());

    // --- menus -------------------------------------------------------------------

    let openMenus = []; // {element, win, path}
    function closeMenus(depth = 0) {
        while (openMenus.length > depth) {
            const m = openMenus.pop();
            m.element.remove();
            m.owner?.setAttribute('aria-expanded', 'false');
        }
    }
    window.addEventListener('mousedown', (e) => {
        if (openMenus.length && !e.target.closest('[role="menu"]') && !e.target.closest('[role="menubar"]'))
            closeMenus();
    });

    // A menu text with its access key underlined, as the desktop's menus show it.
    function keyedLabel(item, attrs = {}) {
        const label = el('span', attrs);
        const at = Number.isInteger(item.keyAt) ? item.keyAt : -1;
        const key = item.key || '';
        if (at >= 0 && key && item.label.startsWith(key, at))
            label.append(item.label.slice(0, at), el('u', { class: 'key', text: key }), item.label.slice(at + key.length));
        else
            label.textContent = item.label;
        return label;
    }

    function menuItems(menu) {
        return [...menu.querySelectorAll(':scope > [role="menuitem"]')];
    }

    // Asks the program for a pop-up's items (its update pass runs first).
    function requestPopup(win, path, owner) {
        win.pendingPopup = { path, owner };
        post({ type: 'popup', handle: win.handle, path });
    }

    function drawPopup(win, m) {
        const pending = win.pendingPopup;
        if (!pending || JSON.stringify(pending.path) !== JSON.stringify(m.path))
            return;
        win.pendingPopup = null;
        const depth = m.path.length - 1;
        closeMenus(depth);
        const owner = pending.owner;
        const menu = el('div', { role: 'menu', 'aria-label': owner.dataset.label });
        m.items.forEach((item, index) => {
            if (item.separator) {
                menu.append(el('div', { role: 'separator' }));
                return;
            }
            const entry = el('div', {
                role: 'menuitem', tabindex: '-1', 'aria-disabled': item.enabled ? 'false' : 'true',
                'aria-haspopup': item.popup ? 'true' : false, 'aria-label': item.label,
                'aria-keyshortcuts': item.accel || false,
            }, keyedLabel(item, { class: 'label' }),
               item.accel ? el('span', { class: 'accel', text: item.accel }) : null);
            entry.dataset.label = item.label;
            entry.dataset.key = (item.key || '').toUpperCase();
            const activate = () => {
                if (item.popup) {
                    requestPopup(win, [...m.path, index], entry);
                    return;
                }
                if (!item.enabled)
                    return;
                closeMenus();
                restack();
                post({ type: 'menu', handle: win.handle, id: item.id });
            };
            entry.addEventListener('click', activate);
            entry.addEventListener('mouseenter', () => {
                entry.focus();
                if (item.popup)
                    requestPopup(win, [...m.path, index], entry);
                else
                    closeMenus(depth + 1);
            });
            entry.activate = activate;
            menu.append(entry);
        });
        menu.addEventListener('keydown', (e) => menuKey(win, menu, depth, e));
        document.body.append(menu);
        const r = owner.getBoundingClientRect();
        if (depth === 0) {
            menu.style.left = `${r.left}px`;
            menu.style.top = `${r.bottom}px`;
        } else {
            menu.style.left = `${r.right - 2}px`;
            menu.style.top = `${r.top - 3}px`;
        }
        owner.setAttribute('aria-expanded', 'true');
        openMenus.push({ element: menu, win, path: m.path, owner });
        const first = menuItems(menu)[0];
        first?.focus();
    }

    function menuKey(win, menu, depth, e) {
        const items = menuItems(menu);
        const at = items.indexOf(document.activeElement);
        const bar = win.menubar;
        const tops = bar ? menuItems(bar) : [];
        const topAt = tops.indexOf(openMenus[0]?.owner);
        const move = (to) => items[(to + items.length) % items.length]?.focus();
        e.stopPropagation();
        switch (e.key) {
        case 'ArrowDown': move(at + 1); break;
        case 'ArrowUp': move(at - 1); break;
        case 'Home': move(0); break;
        case 'End': move(items.length - 1); break;
        case 'Enter':
        case ' ':
            items[at]?.activate();
            break;
        case 'ArrowRight':
            if (items[at]?.getAttribute('aria-haspopup') === 'true')
                items[at].activate();
            else if (topAt >= 0)
                requestPopup(win, [(topAt + 1) % tops.length], tops[(topAt + 1) % tops.length]);
            break;
        case 'ArrowLeft':
            if (depth > 0) {
                const owner = openMenus[depth].owner;
                closeMenus(depth);
                owner.focus();
            } else if (topAt >= 0) {
                const to = (topAt - 1 + tops.length) % tops.length;
                requestPopup(win, [to], tops[to]);
            }
            break;
        case 'Escape': {
            const owner = openMenus[depth].owner;
            closeMenus(depth);
            owner.focus();
            break;
        }
        case 'Tab':
            closeMenus();
            break;
        default: {
            const k = e.key.length === 1 ? e.key.toUpperCase() : '';
            const hit = k && items.find((i) => i.dataset.key === k);
            if (hit) {
                hit.focus();
                hit.activate();
            } else {
                return;
            }
        }
        }
        e.preventDefault();
    }

    function drawMenuBar(win, items) {
        const bar = el('div', { role: 'menubar', 'aria-label': 'Menu' });
        items.forEach((item, index) => {
            const entry = el('div', {
                role: 'menuitem', tabindex: index === 0 ? '0' : '-1', 'aria-haspopup': item.popup ? 'true' : false,
                'aria-expanded': item.popup ? 'false' : false, 'aria-label': item.label,
            }, keyedLabel(item));
            entry.dataset.label = item.label;
            entry.dataset.key = (item.key || '').toUpperCase();
            entry.activate = () => {
                if (item.popup)
                    requestPopup(win, [index], entry);
                else
                    post({ type: 'menu', handle: win.handle, id: item.id });
            };
            entry.addEventListener('click', () => {
                if (entry.getAttribute('aria-expanded') === 'true')
                    closeMenus();
                else
                    entry.activate();
            });
            entry.addEventListener('mouseenter', () => {
                if (openMenus.length && openMenus[0].owner !== entry && item.popup)
                    requestPopup(win, [index], entry);
            });
            bar.append(entry);
        });
        bar.addEventListener('keydown', (e) => {
            const tops = menuItems(bar);
            const at = tops.indexOf(document.activeElement);
            if (at < 0)
                return;
            const go = (to) => {
                tops.forEach((t) => t.setAttribute('tabindex', '-1'));
                const t = tops[(to + tops.length) % tops.length];
                t.setAttribute('tabindex', '0');
                t.focus();
            };
            switch (e.key) {
            case 'ArrowRight': go(at + 1); break;
            case 'ArrowLeft': go(at - 1); break;
            case 'ArrowDown':
            case 'Enter':
            case ' ':
                tops[at].activate();
                break;
            case 'Escape':
                win.firstFocus?.()?.focus();
                break;
            default: {
                // A letter opens the menu of that access key, as in a menu.
                const k = e.key.length === 1 && !e.ctrlKey && !e.altKey ? e.key.toUpperCase() : '';
                const hit = k && tops.find((t) => t.dataset.key === k);
                if (!hit)
                    return;
                go(tops.indexOf(hit));
                hit.activate();
            }
            }
            e.preventDefault();
            e.stopPropagation();
        });
        win.menubar = bar;
        return bar;
    }

    // Alt+letter opens the menu of that access key; F10 goes to the menu bar.
    function menuBarKey(win, e) {
        const bar = win.menubar;
        if (!bar)
            return false;
        const tops = menuItems(bar);
        if (e.key === 'F10' && !e.ctrlKey && !e.altKey) {
            tops[0]?.focus();
            return true;
        }
        if (e.altKey && !e.ctrlKey && e.code && /^Key[A-Z]$/.test(e.code)) {
            const hit = tops.find((t) => t.dataset.key === e.code.charAt(3));
            if (hit) {
                hit.focus();
                hit.activate();
                return true;
            }
        }
        return false;
    }

    // --- dialogs -----------------------------------------------------------------

    function drawList(win, c, units) {
        const grid = el('div', { role: 'grid', tabindex: c.tabStop ? '0' : '-1', 'aria-multiselectable': c.multiple ? 'true' : 'false' });
        grid.kel = { current: -1, anchor: -1, rows: [], columns: [], units };
        grid.addEventListener('mousedown', (e) => {
            const row = e.target.closest('[role="row"]:not(.head)');
            if (!row || grid.getAttribute('aria-disabled') === 'true')
                return;
            selectRow(win, c, grid, Number(row.dataset.row), e.ctrlKey || e.metaKey, e.shiftKey);
        });
        grid.addEventListener('dblclick', (e) => {
            const row = e.target.closest('[role="row"]:not(.head)');
            if (row)
                post({ type: 'activate', handle: win.handle, id: c.id, row: Number(row.dataset.row) });
        });
        grid.addEventListener('keydown', (e) => {
            const n = grid.kel.rows.length;
            if (!n || e.altKey || e.ctrlKey)
                return;
            const page = Math.max(1, Math.floor(grid.clientHeight / 20) - 1);
            const cur = grid.kel.current;
            let to = null;
            switch (e.key) {
            case 'ArrowDown': to = Math.min(n - 1, cur + 1); break;
            case 'ArrowUp': to = Math.max(0, cur - 1); break;
            case 'Home': to = 0; break;
            case 'End': to = n - 1; break;
            case 'PageDown': to = Math.min(n - 1, cur + page); break;
            case 'PageUp': to = Math.max(0, cur - page); break;
            default: return;
            }
            e.preventDefault();
            selectRow(win, c, grid, to, false, e.shiftKey);
        });
        return grid;
    }

    function selectRow(win, c, grid, row, toggle, range) {
        const k = grid.kel;
        let rows;
        if (c.multiple && range && k.anchor >= 0) {
            rows = [];
            for (let r = Math.min(k.anchor, row); r <= Math.max(k.anchor, row); ++r)
                rows.push(r);
        } else if (c.multiple && toggle) {
            rows = k.rows.map((r, i) => (r.selected ? i : -1)).filter((i) => i >= 0);
            rows = rows.includes(row) ? rows.filter((r) => r !== row) : [...rows, row];
            k.anchor = row;
        } else {
            rows = [row];
            k.anchor = row;
        }
        k.current = row;
        markCurrent(grid);
        post({ type: 'select', handle: win.handle, id: c.id, rows, current: row });
    }

    function markCurrent(grid) {
        const k = grid.kel;
        for (const r of grid.querySelectorAll('[role="row"].current'))
            r.classList.remove('current');
        const row = grid.querySelector(`[role="row"][data-row="${k.current}"]`);
        if (row) {
            row.classList.add('current');
            grid.setAttribute('aria-activedescendant', row.id);
            const top = row.offsetTop - (grid.querySelector('.head')?.offsetHeight || 0);
            if (top < grid.scrollTop)
                grid.scrollTop = top;
            else if (row.offsetTop + row.offsetHeight > grid.scrollTop + grid.clientHeight)
                grid.scrollTop = row.offsetTop + row.offsetHeight - grid.clientHeight;
        }
    }

    let rowIds = 0;
    function fillList(grid, state) {
        const k = grid.kel;
        const units = k.units;
        const widthOf = (col) => Math.max(24, Math.round(col.width * units.x / 6));
        const sameColumns = JSON.stringify(k.columns) === JSON.stringify(state.columns);
        let head = grid.querySelector('.head');
        if (!sameColumns || !head) {
            head?.remove();
            head = el('div', { role: 'row', class: 'head' });
            state.columns.forEach((col) => {
                const h = el('div', { role: 'columnheader', class: `align-${col.align}`, text: col.heading });
                h.style.width = `${widthOf(col)}px`;
                head.append(h);
            });
            grid.prepend(head);
            k.columns = state.columns;
        }
        head.hidden = !grid.kel.report;
        for (const r of grid.querySelectorAll('[role="row"]:not(.head)'))
            r.remove();
        const frag = document.createDocumentFragment();
        state.rows.forEach((row, i) => {
            const r = el('div', {
                role: 'row', id: `kelrow${++rowIds}`, 'aria-selected': row.selected ? 'true' : 'false',
                class: row.warning ? 'warning' : false, title: row.tip || false,
            });
            r.dataset.row = String(i);
            row.cells.forEach((text, ci) => {
                const col = state.columns[ci];
                const cell = el('div', { role: 'gridcell', class: col ? `align-${col.align}` : false, text });
                cell.style.width = col ? `${widthOf(col)}px` : '100%';
                r.append(cell);
            });
            frag.append(r);
        });
        grid.append(frag);
        k.rows = state.rows;
        if (k.current >= state.rows.length)
            k.current = state.rows.length - 1;
        if (k.current < 0) {
            const sel = state.rows.findIndex((r) => r.selected);
            if (sel >= 0)
                k.current = sel;
        }
        markCurrent(grid);
    }

    // An icon control's picture: the icon file of its number, the one the
    // Windows face carries, put in the module's files at its link; each made
    // an in-memory address once.
    const iconAddresses = new Map();
    function iconAddress(id) {
        if (!iconAddresses.has(id)) {
            let url = null;
            try {
                url = URL.createObjectURL(new Blob([Module.FS.readFile(`/icons/${id}.ico`)], { type: 'image/x-icon' }));
            } catch (e) {
                console.error(`no icon ${id}: ${e}`);
            }
            iconAddresses.set(id, url);
        }
        return iconAddresses.get(id);
    }
    function drawIcon(id) {
        const img = el('img', { alt: '', width: '32', height: '32', draggable: 'false' });
        const url = iconAddress(id);
        if (url)
            img.src = url;
        return img;
    }

    function applyControl(win, state) {
        const item = win.controls.get(state.id);
        if (!item)
            return;
        const { element, c } = item;
        if ('text' in state) {
            switch (c.kind) {
            case 'label':
                element.textContent = state.text;
                break;
            case 'group':
                element.firstChild.textContent = state.text;
                break;
            case 'edit':
                if (element.value !== state.text)
                    element.value = state.text;
                break;
            case 'button':
            case 'check':
            case 'radio':
                element.textContent = state.text;
                if (state.key)
                    element.setAttribute('accesskey', state.key.toLowerCase());
                break;
            default:
                break;
            }
        }
        if (c.kind === 'list' && state.rows)
            fillList(element, state);
        if (c.kind === 'list')
            element.setAttribute('aria-disabled', state.enabled ? 'false' : 'true');
        else if ('disabled' in element)
            element.disabled = !state.enabled;
        element.hidden = !state.visible;
    }

    function drawDialog(m) {
        const units = baseUnits(m.font || 8);
        const win = { handle: m.handle, kind: 'dialog', controls: new Map(), units };
        const role = m.main ? 'application' : 'dialog';
        const element = el('div', {
            class: 'window dialog', role, 'aria-label': m.caption, 'aria-modal': m.main ? false : 'true',
            tabindex: '-1',
        });
        element.id = `dialog${m.id}`;
        const { bar, title } = titleBar(m.caption, () => post({ type: 'close', handle: m.handle }), m.closeBox);
        win.title = title;
        element.append(bar);
        if (m.menu && m.menu.length)
            element.append(drawMenuBar(win, m.menu));
        const client = el('div', { class: 'client' });
        client.style.width = `${toX(m.size[0], units)}px`;
        client.style.height = `${toY(m.size[1], units)}px`;
        client.style.fontSize = `${units.fontPx}px`;
        for (const c of m.controls) {
            let e;
            switch (c.kind) {
            case 'line': e = el('div', { class: 'etched', role: 'separator' }); break;
            case 'icon': e = el('div', { class: 'icon' }, drawIcon(c.icon)); break;
            case 'group': e = el('div', { class: 'group', role: 'group' }, el('span')); break;
            case 'edit':
                e = c.multiLine ? el('textarea', { readonly: c.readOnly, 'aria-label': c.name || false, class: c.border ? false : 'flat' })
                                : el('input', { type: 'text', readonly: c.readOnly, 'aria-label': c.name || false, class: c.border ? false : 'flat' });
                break;
            case 'list':
                e = drawList(win, c, units);
                e.kel.report = c.report;
                break;
            case 'button':
            case 'check':
            case 'radio':
                e = el('button', { type: 'button', class: c.defaultButton ? 'default' : false });
                e.addEventListener('click', () => post({ type: 'command', handle: m.handle, id: c.id }));
                break;
            default:
                e = el('div', { class: `label align-${c.align}` });
            }
            e.dataset.control = String(c.id);
            const [x, y, w, h] = c.rect;
            e.style.left = `${toX(x, units)}px`;
            e.style.top = `${toY(y, units)}px`;
            if (c.kind !== 'icon') {
                e.style.width = `${toX(w, units)}px`;
                e.style.height = `${toY(h, units)}px`;
            }
            if (['edit', 'list', 'button', 'check', 'radio'].includes(c.kind) && c.kind !== 'list')
                e.tabIndex = c.tabStop ? 0 : -1;
            e.addEventListener('focus', () => {
                if (win.focus !== c.id) {
                    win.focus = c.id;
                    post({ type: 'focus', handle: m.handle, id: c.id });
                }
            });
            win.controls.set(c.id, { element: e, c });
            client.append(e);
            applyControl(win, c);
        }
        element.append(client);
        if (m.acceptFiles)
            acceptDrops(win, element);
        element.addEventListener('keydown', (e) => dialogKey(win, e));
        win.element = element;
        win.focus = m.focus;
        win.firstFocus = () => win.controls.get(win.focus)?.element ||
            [...client.querySelectorAll('[tabindex="0"]')].find((x) => !x.disabled && !x.hidden);
        show(win);
        element.hidden = m.visible === false;
    }

    function dialogKey(win, e) {
        if (e.defaultPrevented || e.isComposing)
            return;
        if (menuBarKey(win, e)) {
            e.preventDefault();
            return;
        }
        const key = keyCode(e);
        if (!key)
            return;
        const plain = !e.ctrlKey && !e.altKey;
        if (plain && key !== 0x0D && key !== 0x1B && key !== 0x70)
            return;
        // Text editing keeps the browser's own copy, cut, paste and select-all.
        const editing = e.target.matches?.('input, textarea');
        const ownKey = e.ctrlKey && !e.altKey && ['C', 'X', 'V', 'A', 'Z', 'Y'].includes(String.fromCharCode(key));
        if (!(editing && ownKey) && !(e.target.matches?.('textarea') && key === 0x0D))
            e.preventDefault();
        if (e.target.matches?.('textarea') && key === 0x0D && plain)
            return;
        post({ type: 'key', handle: win.handle, key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey });
    }

    function updateDialog(m) {
        const win = windows.get(m.handle);
        if (!win)
            return;
        for (const c of m.controls || [])
            applyControl(win, c);
        if ('caption' in m) {
            win.title.textContent = m.caption;
            win.element.setAttribute('aria-label', m.caption);
        }
        if ('visible' in m)
            win.element.hidden = !m.visible;
        if ('focus' in m) {
            win.focus = m.focus;
            const target = win.controls.get(m.focus)?.element;
            if (target && !win.element.inert && !openMenus.length)
                target.focus();
        }
    }

    // --- message boxes and file requests -----------------------------------------

    const glyphs = { information: 'i', question: '?', warning: '!', error: '\u00D7', none: '' };

    function drawMessage(m) {
        const win = { handle: m.handle, kind: 'message' };
        const textId = `kelmsg${m.handle}`;
        const element = el('div', {
            class: 'window message', role: 'alertdialog', 'aria-modal': 'true', 'aria-label': m.caption,
            'aria-describedby': textId, tabindex: '-1',
        });
        const answer = (result) => post({ type: 'answer', handle: m.handle, result });
        element.append(titleBar(m.caption, () => post({ type: 'close', handle: m.handle })).bar);
        element.append(el('div', { class: 'body' },
            el('div', { class: `glyph ${m.icon}`, 'aria-hidden': 'true', text: glyphs[m.icon] || '' }),
            el('div', { class: 'text', id: textId, text: m.text })));
        const buttons = el('div', { class: 'buttons' });
        m.buttons.forEach((b, i) => {
            const button = el('button', { type: 'button', class: i === (m.default || 0) ? 'default' : false, text: b.label });
            button.addEventListener('click', () => answer(b.result));
            buttons.append(button);
        });
        element.append(buttons);
        element.addEventListener('keydown', (e) => {
            if (e.key === 'Escape') {
                e.preventDefault();
                answer(m.escape);
            } else if (e.key === 'Enter') {
                e.preventDefault();
                const focused = m.buttons[[...buttons.children].indexOf(document.activeElement)];
                answer((focused || m.buttons[m.default || 0]).result);
            } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
                const all = [...buttons.children];
                const at = all.indexOf(document.activeElement);
                all[(at + (e.key === 'ArrowRight' ? 1 : all.length - 1)) % all.length]?.focus();
            }
        });
        win.element = element;
        win.firstFocus = () => buttons.children[m.default || 0];
        show(win);
    }

    function drawSavePrompt(m) {
        const win = { handle: m.handle, kind: 'save' };
        const element = el('div', {
            class: 'window prompt', role: 'dialog', 'aria-modal': 'true', 'aria-label': m.caption, tabindex: '-1',
        });
        const cancel = () => post({ type: 'cancel', handle: m.handle });
        element.append(titleBar(m.caption, cancel).bar);
        const input = el('input', { type: 'text', 'aria-label': m.label, spellcheck: 'false' });
        input.value = m.name;
        element.append(el('div', { class: 'fields' }, el('label', { text: m.label }), input));
        const save = el('button', { type: 'button', class: 'default', text: m.save });
        const no = el('button', { type: 'button', text: m.cancel });
        save.addEventListener('click', () => post({ type: 'save', handle: m.handle, name: input.value }));
        no.addEventListener('click', cancel);
        element.append(el('div', { class: 'buttons' }, save, no));
        element.addEventListener('keydown', (e) => {
            if (e.key === 'Escape') {
                e.preventDefault();
                cancel();
            } else if (e.key === 'Enter' && e.target !== no) {
                e.preventDefault();
                post({ type: 'save', handle: m.handle, name: input.value });
            }
        });
        win.element = element;
        win.firstFocus = () => input;
        show(win);
        const dot = m.name.lastIndexOf('.');
        input.setSelectionRange(0, dot > 0 ? dot : m.name.length);
    }

    // An Open request: the browser's file chooser at once, and a small
    // window to choose again, choose a folder (an "Exploded" description with
    // its parts) or cancel, which stays when the chooser is closed without a
    // file or the browser holds it back.
    function drawOpen(m) {
        const win = { handle: m.handle, kind: 'open' };
        const element = el('div', {
            class: 'window prompt', role: 'dialog', 'aria-modal': 'true', 'aria-label': m.caption, tabindex: '-1',
        });
        const cancel = () => post({ type: 'cancel', handle: m.handle });
        element.append(titleBar(m.caption, cancel).bar);
        const choose = el('button', { type: 'button', class: 'default', text: m.choose });
        const folder = el('button', { type: 'button', text: m.chooseFolder });
        const no = el('button', { type: 'button', text: m.cancel });
        const take = async (files, names = null, picked = null, directory = false) => {
            try {
                const staged = await stage(files, names);
                if (picked)
                    stagedHandles.set(staged.folder, picked.map((handle, i) =>
                        ({ handle, size: files[i].size, modified: files[i].lastModified })));
                post({ type: 'files', handle: m.handle, directory, ...staged });
            } catch (e) {
                // The module's memory could not take the file.
                post({ type: 'files', handle: m.handle, directory, names: [],
                      unreadable: { name: files[0]?.name || '', cause: String(e?.message || e?.name || e) } });
            }
        };
        // Where the browser offers it, its own picker, whose handles let Save
        // write the image back; else the file input.
        const viaHandles = async () => {
            let picked;
            try {
                picked = await window.showOpenFilePicker({ multiple: !!m.multiple, types: m.types, excludeAcceptAllOption: false });
            } catch (e) {
                if (e?.name === 'AbortError')
                    return choose.focus();
                if (e?.name === 'TypeError')
                    return viaInput(false);
                // Held back (no user action just before): the prompt's button asks again.
                console.error('kelmanager page:', e);
                return;
            }
            const files = [];
            for (const h of picked) {
                try {
                    files.push(await h.getFile());
                } catch (e) {
                    // A picked file the browser cannot read (gone meanwhile).
                    return post({ type: 'files', handle: m.handle, directory: false, names: [],
                                  unreadable: { name: h.name, cause: String(e?.message || e?.name || e) } });
                }
            }
            await take(files, null, picked);
        };
        const viaInput = (directory) => {
            picker.value = '';
            picker.multiple = !!m.multiple;
            picker.webkitdirectory = directory;
            picker.accept = directory ? '' : m.accept || '';
            picker.onchange = async () => {
                let files = [...picker.files];
                picker.onchange = picker.oncancel = null;
                // Of a folder, the files directly in it.
                if (directory)
                    files = files.filter((f) => f.webkitRelativePath.split('/').length === 2);
                if (!files.length)
                    return choose.focus();
                await take(files, null, null, directory);
            };
            picker.oncancel = () => {
                picker.onchange = picker.oncancel = null;
                choose.focus();
            };
            picker.click();
        };
        const chooser = () => (window.showOpenFilePicker ? viaHandles() : viaInput(false));
        choose.addEventListener('click', chooser);
        folder.addEventListener('click', () => viaInput(true));
        no.addEventListener('click', cancel);
        element.append(el('div', { class: 'buttons' }, choose, folder, no));
        element.addEventListener('keydown', (e) => {
            if (e.key === 'Escape') {
                e.preventDefault();
                cancel();
            }
        });
        win.element = element;
        win.firstFocus = () => choose;
        show(win);
        chooser();
    }

    // --- the string editor ---------------------------------------------------------

    const kRowHeight = 22;

    function drawEditor(m) {
        const win = { handle: m.handle, kind: 'editor', cells: m.cells, shown: null, current: { row: 0, column: 0 }, editing: null };
        const t = m.texts;
        const element = el('div', {
            class: 'window editor', role: 'dialog', 'aria-modal': 'true', 'aria-label': m.caption, tabindex: '-1',
        });
        const cancel = () => post({ type: 'cancel', handle: m.handle });
        element.append(titleBar(m.caption, () => post({ type: 'close', handle: m.handle })).bar);
        const filter = el('input', { type: 'search', 'aria-label': t.find, placeholder: t.placeholder });
        const count = el('span', { class: 'count', role: 'status', text: m.count });
        element.append(el('div', { class: 'top' }, el('label', { text: t.find }), filter, count));
        filter.addEventListener('input', () => post({ type: 'filter', handle: m.handle, text: filter.value }));

        const columns = m.headings.length;
        const widths = m.headings.map((h, c) => {
            let longest = h.length;
            for (let r = 0; r < Math.min(m.cells.length, 200); ++r)
                longest = Math.max(longest, (m.cells[r][c] || '').length);
            return Math.min(360, Math.max(90, longest * 7 + 16));
        });
        const headWidth = Math.max(60, Math.max(...m.rowHeadings.slice(0, 200).map((h) => h.length), 3) * 8 + 12);
        const grid = el('div', { role: 'grid', tabindex: '0', 'aria-label': m.caption, 'aria-rowcount': String(m.cells.length + 1) });
        const head = el('div', { role: 'row', class: 'head', 'aria-rowindex': '1' });
        const corner = el('div', { role: 'columnheader', text: '' });
        corner.style.width = `${headWidth}px`;
        head.append(corner);
        m.headings.forEach((h, c) => {
            const e = el('div', { role: 'columnheader', text: h });
            e.style.width = `${widths[c]}px`;
            head.append(e);
        });
        const rowsBox = el('div', { class: 'rows' });
        grid.append(head, rowsBox);
        element.append(grid);

        const undo = el('button', { type: 'button', text: t.undo, title: t.undoTip });
        const redo = el('button', { type: 'button', text: t.redo, title: t.redoTip });
        const ok = el('button', { type: 'button', text: t.ok });
        const no = el('button', { type: 'button', text: t.cancel });
        undo.addEventListener('click', () => post({ type: 'undo', handle: m.handle }));
        redo.addEventListener('click', () => post({ type: 'redo', handle: m.handle }));
        ok.addEventListener('click', () => { finishEdit(win, true); post({ type: 'ok', handle: m.handle }); });
        no.addEventListener('click', cancel);
        element.append(el('div', { class: 'buttons' }, undo, redo, el('span', { class: 'spacer' }), ok, no));
        undo.disabled = !m.canUndo;
        redo.disabled = !m.canRedo;

        Object.assign(win, { element, grid, rowsBox, filter, count, undo, redo, widths, headWidth, columns });
        win.rowsShown = () => win.shown || m.cells.map((_, i) => i);
        win.render = () => renderEditor(win, m);
        grid.addEventListener('scroll', () => win.render());
        grid.addEventListener('mousedown', (e) => {
            const cell = e.target.closest('[role="gridcell"]');
            if (!cell || e.target.closest('input'))
                return;
            finishEdit(win, true);
            win.current = { row: Number(cell.dataset.row), column: Number(cell.dataset.column) };
            win.render();
            grid.focus();
            e.preventDefault();
        });
        grid.addEventListener('dblclick', (e) => {
            const cell = e.target.closest('[role="gridcell"]');
            if (cell)
                startEdit(win, null);
        });
        grid.addEventListener('keydown', (e) => editorGridKey(win, e));
        element.addEventListener('keydown', (e) => {
            if (e.defaultPrevented)
                return;
            if (e.key === 'Escape') {
                e.preventDefault();
                cancel();
            } else if (e.ctrlKey && !e.altKey && (e.key === 'z' || e.key === 'Z') && !win.editing && e.target !== filter) {
                e.preventDefault();
                post({ type: 'undo', handle: m.handle });
            } else if (e.ctrlKey && !e.altKey && (e.key === 'y' || e.key === 'Y') && !win.editing && e.target !== filter) {
                e.preventDefault();
                post({ type: 'redo', handle: m.handle });
            } else if (e.ctrlKey && (e.key === 'f' || e.key === 'F')) {
                e.preventDefault();
                filter.focus();
                filter.select();
            }
        });
        win.firstFocus = () => grid;
        show(win);
        for (let c = 0; c < columns; ++c)
            if (m.cells.length && m.cells[0][c] !== null) {
                win.current = { row: 0, column: c };
                break;
            }
        win.render();
    }

    function renderEditor(win, m) {
        const rows = win.rowsShown();
        const { grid, rowsBox } = win;
        const headHeight = grid.querySelector('.head').offsetHeight;
        rowsBox.style.height = `${rows.length * kRowHeight}px`;
        const first = Math.max(0, Math.floor((grid.scrollTop) / kRowHeight) - 5);
        const last = Math.min(rows.length, first + Math.ceil((grid.clientHeight - headHeight) / kRowHeight) + 10);
        const editing = win.editing;
        rowsBox.replaceChildren();
        for (let i = first; i < last; ++i) {
            const r = rows[i];
            const row = el('div', { role: 'row', 'aria-rowindex': String(r + 2) });
            row.style.top = `${i * kRowHeight}px`;
            const h = el('div', { role: 'rowheader', text: m.rowHeadings[r] });
            h.style.width = `${win.headWidth}px`;
            row.append(h);
            for (let c = 0; c < win.columns; ++c) {
                const text = win.cells[r][c];
                const current = win.current.row === r && win.current.column === c;
                const cell = el('div', {
                    role: 'gridcell', class: [text === null ? 'absent' : '', current ? 'current' : ''].join(' ').trim() || false,
                    'aria-readonly': text === null ? 'true' : false, 'aria-selected': current ? 'true' : 'false',
                });
                cell.dataset.row = String(r);
                cell.dataset.column = String(c);
                cell.style.width = `${win.widths[c]}px`;
                if (editing && editing.row === r && editing.column === c)
                    cell.append(editing.input);
                else
                    cell.textContent = text || '';
                row.append(cell);
            }
            rowsBox.append(row);
        }
        if (editing && editing.input.isConnected && document.activeElement !== editing.input)
            editing.input.focus();
    }

    function ensureShown(win) {
        const rows = win.rowsShown();
        const at = rows.indexOf(win.current.row);
        if (at < 0)
            return;
        const headHeight = win.grid.querySelector('.head').offsetHeight;
        const top = at * kRowHeight;
        if (top < win.grid.scrollTop)
            win.grid.scrollTop = top;
        else if (top + kRowHeight > win.grid.scrollTop + win.grid.clientHeight - headHeight)
            win.grid.scrollTop = top + kRowHeight - (win.grid.clientHeight - headHeight);
    }

    function editorGridKey(win, e) {
        if (win.editing)
            return;
        const rows = win.rowsShown();
        let at = rows.indexOf(win.current.row);
        let column = win.current.column;
        const page = Math.max(1, Math.floor(win.grid.clientHeight / kRowHeight) - 2);
        switch (e.key) {
        case 'ArrowDown': at = Math.min(rows.length - 1, at + 1); break;
        case 'ArrowUp': at = Math.max(0, at - 1); break;
        case 'PageDown': at = Math.min(rows.length - 1, at + page); break;
        case 'PageUp': at = Math.max(0, at - page); break;
        case 'ArrowRight': column = Math.min(win.columns - 1, column + 1); break;
        case 'ArrowLeft': column = Math.max(0, column - 1); break;
        case 'Home': at = 0; break;
        case 'End': at = rows.length - 1; break;
        case 'Enter':
        case 'F2':
            e.preventDefault();
            startEdit(win, null);
            return;
        default:
            if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
                e.preventDefault();
                startEdit(win, e.key);
            }
            return;
        }
        e.preventDefault();
        if (at >= 0)
            win.current = { row: rows[at], column };
        ensureShown(win);
        win.render();
    }

    function startEdit(win, typed, text) {
        const { row, column } = win.current;
        if (row < 0 || win.cells[row]?.[column] === null || win.cells[row]?.[column] === undefined)
            return;
        const input = el('input', { type: 'text', 'aria-label': `${row}, ${column}`, spellcheck: 'false' });
        input.value = text !== undefined ? text : typed !== null ? typed : win.cells[row][column];
        win.editing = { row, column, input };
        input.addEventListener('keydown', (e) => {
            e.stopPropagation();
            if (e.key === 'Enter') {
                e.preventDefault();
                finishEdit(win, true);
                win.grid.focus();
            } else if (e.key === 'Escape') {
                e.preventDefault();
                finishEdit(win, false);
                win.grid.focus();
            }
        });
        ensureShown(win);
        win.render();
        input.focus();
        if (typed === null && text === undefined)
            input.select();
    }

    function finishEdit(win, keep) {
        const editing = win.editing;
        if (!editing)
            return;
        win.editing = null;
        const text = editing.input.value;
        if (keep && text !== win.cells[editing.row][editing.column])
            post({ type: 'set', handle: win.handle, row: editing.row, column: editing.column, text });
        win.render();
    }

    function editorState(m) {
        const win = windows.get(m.handle);
        if (!win)
            return;
        for (const c of m.cells) {
            win.cells[c.row][c.column] = c.text;
            if (c.current || c.refused !== undefined)
                win.current = { row: c.row, column: c.column };
        }
        win.undo.disabled = !m.canUndo;
        win.redo.disabled = !m.canRedo;
        win.count.textContent = m.count;
        const refused = m.cells.find((c) => c.refused !== undefined);
        ensureShown(win);
        if (refused)
            startEdit(win, null, refused.refused);
        else
            win.render();
    }

    function editorRows(m) {
        const win = windows.get(m.handle);
        if (!win)
            return;
        win.shown = m.rows;
        win.count.textContent = m.count;
        win.grid.scrollTop = 0;
        win.render();
    }

    // --- the program's messages ----------------------------------------------------

    function onMessage(m) {
        switch (m.op) {
        case 'dialog': drawDialog(m); break;
        case 'update': updateDialog(m); break;
        case 'popup': {
            const win = windows.get(m.handle);
            if (win)
                drawPopup(win, m);
            break;
        }
        case 'message': drawMessage(m); break;
        case 'open': drawOpen(m); break;
        case 'save': drawSavePrompt(m); break;
        case 'editor': drawEditor(m); break;
        case 'editorState': editorState(m); break;
        case 'editorRows': editorRows(m); break;
        case 'end': end(m.handle); break;
        case 'placed': placed(m); break;
        case 'wait': document.body.classList.toggle('busy', !!m.on); break;
        default: break;
        }
    }

    const Module = {
        // A drawing that fails must not unwind through the program's stack.
        kelPage: (text) => {
            try {
                onMessage(JSON.parse(text));
            } catch (e) {
                console.error('kelmanager page:', e);
            }
        },
        kelNextEvent: nextEvent,
        kelDeliver: async (text) => {
            try {
                return await deliver(JSON.parse(text));
            } catch (e) {
                console.error('kelmanager page:', e);
                return '';
            }
        },
        print: (text) => console.log(text),
        printErr: (text) => console.error(text),
    };
    window.addEventListener('resize', () => {
        for (const handle of order)
            place(windows.get(handle));
    });
    createKelManager(Module).then(() => { document.body.dataset.ready = 'true'; });
})();
