// page.js - draws the daemon's windows from the model it streams (server-sent events) and sends
// the user's clicks and keys back; every text from the daemon is set as text, never as markup.
'use strict';

const SCALE = 1.5;                // the page's zoom over the classic 96-dpi screen
const DU_X = 1.5 * SCALE;         // pixels per horizontal dialog unit of 8-point Helv
const DU_Y = 1.625 * SCALE;       // pixels per vertical dialog unit
const SC = { SIZE: 0xF000, MOVE: 0xF010, MINIMIZE: 0xF020, MAXIMIZE: 0xF030, CLOSE: 0xF060, RESTORE: 0xF120 };
const MENU_TEXT = { [SC.RESTORE]: 'Restore', [SC.MOVE]: 'Move', [SC.SIZE]: 'Size', [SC.MINIMIZE]: 'Minimize', [SC.MAXIMIZE]: 'Maximize', [SC.CLOSE]: 'Close' };
const TOKEN = document.querySelector('meta[name=token]').content;

let state = { windows: [], boxes: [], chooser: null, viewers: [] };
const lists = new Map();   // list box handle -> its element, kept across redraws
const viewerTexts = new Map();
let menuFor = 0;           // the window whose system menu is open
let chooserView = null;    // the open file-open dialog's own state
let beeps = 0;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function post(path, args) {
  const q = new URLSearchParams(args).toString();
  return fetch(path + (q ? '?' + q : ''), { method: 'POST', headers: { 'X-Tarnwick-Token': TOKEN } });
}

function get(path, args) {
  return fetch(path + '?' + new URLSearchParams(args).toString(), { headers: { 'X-Tarnwick-Token': TOKEN } });
}

function place(e, x, y, cx, cy) {
  e.style.left = Math.round(x * DU_X) + 'px';
  e.style.top = Math.round(y * DU_Y) + 'px';
  e.style.width = Math.round(cx * DU_X) + 'px';
  e.style.height = Math.round(cy * DU_Y) + 'px';
}

function iconImg(id) {
  const img = el('img');
  img.src = '/icon/' + id + '.ico';
  img.alt = '';
  return img;
}

// ---- the windows ----

function listElement(handle) {
  let e = lists.get(handle);
  if (!e) {
    e = el('div', 'control list');
    e.tabIndex = -1;
    lists.set(handle, e);
  }
  return e;
}

function control(w, c) {
  let e;
  switch (c.type) {
    case 'edit':
      e = el('div', 'control edit' + (c.upper ? ' upper' : ''), c.text);
      break;
    case 'list':
      e = listElement(c.handle);
      break;
    case 'icon':
      e = el('div', 'control icon');
      if (c.icon) e.appendChild(iconImg(c.icon));
      break;
    case 'defpush':
    case 'push':
      e = el('button', 'control ' + c.type, c.text.replace('&', ''));
      e.tabIndex = -1;
      e.addEventListener('click', () => post('/api/click', { handle: c.handle }));
      break;
    case 'radio':
      e = el('div', 'control radio' + (c.checked ? ' checked' : ''));
      e.appendChild(el('span', 'dot'));
      e.appendChild(el('span', '', c.text.replace('&', '')));
      e.addEventListener('click', () => post('/api/click', { handle: c.handle }));
      break;
    default:
      e = el('div', 'control ' + c.type, c.text);
  }
  e.dataset.id = c.id;
  e.dataset.handle = c.handle;
  e.classList.toggle('focus', w.focus === c.handle);
  if (!c.visible) e.hidden = true;
  place(e, c.x, c.y, c.cx, c.cy);
  return e;
}

function captionBar(w, title, active) {
  const bar = el('div', 'caption' + (active ? '' : ' inactive'));
  if (w.sysmenu) {
    const box = el('button', 'capbox sysmenu');
    box.title = 'System menu';
    box.tabIndex = -1;
    box.addEventListener('click', (ev) => { ev.stopPropagation(); openMenu(w, box); });
    bar.appendChild(box);
  }
  bar.appendChild(el('div', 'title', title));
  if (w.minbox) {
    const min = el('button', 'capbox minbox');
    min.title = 'Minimize';
    min.tabIndex = -1;
    min.addEventListener('click', () => post('/api/syscommand', { handle: w.handle, command: SC.MINIMIZE }));
    bar.appendChild(min);
  }
  return bar;
}

function windowElement(w, active) {
  const win = el('div', 'window dialog');
  win.dataset.handle = w.handle;
  win.style.left = Math.round(w.x * DU_X) + 'px';
  win.style.top = Math.round(w.y * DU_Y) + 'px';
  win.appendChild(captionBar(w, w.caption, active));
  const client = el('div', 'client');
  client.style.width = Math.round(w.cx * DU_X) + 'px';
  client.style.height = Math.round(w.cy * DU_Y) + 'px';
  for (const c of w.controls) client.appendChild(control(w, c));
  win.appendChild(client);
  return win;
}

// Minimised: what the window's own painting drew on its surface, its caption under it.
function iconView(w) {
  const v = el('div', 'iconview');
  v.dataset.handle = w.handle;
  const surface = el('div', 'iconsurface');
  for (const d of w.surface) {
    const img = iconImg(d.icon);
    img.style.left = d.x * SCALE + 'px';
    img.style.top = d.y * SCALE + 'px';
    surface.appendChild(img);
  }
  v.appendChild(surface);
  v.appendChild(el('div', 'iconlabel', w.caption));
  v.addEventListener('click', (ev) => { ev.stopPropagation(); openMenu(w, v); });
  v.addEventListener('dblclick', () => { closeMenu(); post('/api/syscommand', { handle: w.handle, command: SC.RESTORE }); });
  return v;
}

function openMenu(w, anchor) {
  menuFor = w.handle;
  post('/api/sysmenu', { handle: w.handle }); // the program greys what it does not allow
  drawMenu(anchor);
}

function closeMenu() {
  menuFor = 0;
  document.querySelectorAll('.menu').forEach((m) => m.remove());
}

function drawMenu(anchor) {
  document.querySelectorAll('.menu').forEach((m) => m.remove());
  const w = state.windows.find((x) => x.handle === menuFor);
  if (!w) return;
  const at = (anchor || document.querySelector('.window[data-handle="' + w.handle + '"] .sysmenu') ||
              document.querySelector('.iconview[data-handle="' + w.handle + '"]'));
  if (!at) return;
  const menu = el('div', 'menu');
  const items = w.menu.length ? w.menu : Object.keys(MENU_TEXT).map((k) => ({ command: +k, grayed: false }));
  for (const item of items) {
    if (item.command === SC.CLOSE) menu.appendChild(el('hr'));
    const row = el('div', item.grayed ? 'grayed' : '', MENU_TEXT[item.command] || String(item.command));
    row.dataset.command = item.command;
    if (!item.grayed)
      row.addEventListener('click', (ev) => {
        ev.stopPropagation();
        closeMenu();
        post('/api/syscommand', { handle: w.handle, command: item.command });
      });
    menu.appendChild(row);
  }
  const r = at.getBoundingClientRect();
  menu.style.left = r.left + 'px';
  if (w.iconic) menu.style.bottom = (window.innerHeight - r.top) + 'px';
  else menu.style.top = r.bottom + 'px';
  document.getElementById('desktop').appendChild(menu);
  menu.dataset.anchor = '1';
  menu._anchor = at;
}

function drawWindows() {
  const windows = document.getElementById('windows');
  const icons = document.getElementById('icons');
  const modal = state.boxes.length > 0 || state.chooser !== null;
  windows.replaceChildren();
  icons.replaceChildren();
  for (const w of state.windows) {
    if (w.iconic) icons.appendChild(iconView(w));
    else windows.appendChild(windowElement(w, !modal));
  }
  for (const list of lists.keys())
    if (!state.windows.some((w) => w.controls.some((c) => c.handle === list))) lists.delete(list);
  const main = state.windows[0];
  if (main) {
    document.title = main.caption;
    document.getElementById('favicon').href = '/icon/' + (main.icon || 105) + '.ico';
  }
  if (menuFor) drawMenu();
}

// ---- the list boxes: lines arrive on their own, batched ----

function addLines(ev) {
  const batch = JSON.parse(ev.data);
  const e = listElement(batch.handle);
  const follow = e.scrollTop + e.clientHeight >= e.scrollHeight - 4;
  if (batch.reset) e.replaceChildren();
  const frag = document.createDocumentFragment();
  for (const line of batch.lines) frag.appendChild(el('div', '', line || '\u00a0'));
  e.appendChild(frag);
  if (follow || batch.reset) e.scrollTop = e.scrollHeight;
}

// ---- boxes, the viewer and the chooser: modal over the desktop ----

function modalWindow(cls, title, onClose) {
  const win = el('div', 'window ' + cls);
  const bar = captionBar({ sysmenu: false, minbox: false }, title, true);
  if (onClose) {
    const x = el('button', 'capbox sysmenu');
    x.title = 'Close';
    x.addEventListener('click', onClose);
    bar.prepend(x);
  }
  win.appendChild(bar);
  return win;
}

function boxElement(b, n) {
  const win = modalWindow('box', b.caption);
  win.dataset.handle = b.handle;
  const body = el('div', 'boxbody');
  body.appendChild(el('div', 'boxicon', '!'));
  body.appendChild(el('div', 'boxtext', b.text));
  win.appendChild(body);
  const buttons = el('div', 'buttons');
  const ok = el('button', 'defpush', 'OK');
  ok.addEventListener('click', () => post('/api/dismiss', { handle: b.handle }));
  buttons.appendChild(ok);
  win.appendChild(buttons);
  win.style.left = 160 + 24 * n + 'px';
  win.style.top = 140 + 24 * n + 'px';
  return win;
}

const viewerWindows = new Map(); // viewer id -> its window, kept across redraws

function viewerElement(v, n) {
  if (viewerWindows.has(v.id)) return viewerWindows.get(v.id);
  const win = modalWindow('viewer', v.title, () => post('/api/closeviewer', { id: v.id }));
  win.dataset.viewer = v.id;
  const text = el('textarea');
  text.readOnly = true;
  text.spellcheck = false;
  text.value = viewerTexts.get(v.id) || '';
  win.appendChild(text);
  win.style.left = 80 + 30 * n + 'px';
  win.style.top = 60 + 30 * n + 'px';
  if (!viewerTexts.has(v.id))
    get('/api/viewer', { id: v.id }).then((r) => (r.ok ? r.text() : '')).then((t) => {
      viewerTexts.set(v.id, t);
      text.value = t;
    });
  viewerWindows.set(v.id, win);
  return win;
}

function drawModal() {
  const modal = document.getElementById('modal');
  const chooser = modal.querySelector('.chooser');
  const questions = state.chooser ? [...modal.querySelectorAll('.question')] : [];
  modal.replaceChildren();
  state.viewers.forEach((v, i) => modal.appendChild(viewerElement(v, i)));
  for (const id of viewerWindows.keys())
    if (!state.viewers.some((v) => v.id === id)) { viewerWindows.delete(id); viewerTexts.delete(id); }
  if (state.chooser) modal.appendChild(chooserElement(state.chooser, chooser));
  else chooserView = null;
  questions.forEach((q) => modal.appendChild(q)); // the chooser's own, still to be answered
  state.boxes.forEach((b, i) => modal.appendChild(boxElement(b, i)));
  modal.hidden = modal.children.length === 0;
  const ok = modal.querySelector('.box:last-child .defpush');
  if (ok) ok.focus();
}

// ---- the file-open dialog ----

function splitPath(p) {
  const at = p.lastIndexOf('\\');
  if (/^[A-Za-z]:/.test(p) && at >= 0) return [p.slice(0, at + 1), p.slice(at + 1)];
  return ['C:\\', p];
}

function globTest(patterns, name) {
  return patterns.split(';').some((g) => {
    g = g.trim();
    if (g === '*.*' || g === '*') return true;
    const re = '^' + g.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.') + '$';
    return new RegExp(re, 'i').test(name);
  });
}

function chooserElement(c, previous) {
  if (!chooserView || chooserView.handle !== c.handle) {
    const [folder, name] = splitPath(c.file || '');
    const filters = c.filters.length ? c.filters : [['All Files (*.*)', '*.*']];
    chooserView = { handle: c.handle, folder, name, filters, filter: Math.max(0, Math.min(filters.length - 1, c.filterIndex - 1)), listing: null, message: '' };
    list(folder);
  } else if (previous) {
    return previous;
  }
  const v = chooserView;
  const win = modalWindow('chooser', c.title || 'Open');
  win.dataset.handle = c.handle;
  const client = el('div', 'client');
  const nameBox = el('input');
  nameBox.value = v.name;
  nameBox.dataset.role = 'name';
  nameBox.addEventListener('input', () => { v.name = nameBox.value; });
  nameBox.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); ok(); } });
  const files = el('div', 'pick');
  files.dataset.role = 'files';
  const folders = el('div', 'pick');
  folders.dataset.role = 'folders';
  const type = el('select');
  v.filters.forEach((f, i) => { const o = el('option', '', f[0]); o.value = i; type.appendChild(o); });
  type.value = v.filter;
  type.addEventListener('change', () => { v.filter = +type.value; fill(); });
  const drives = el('select');
  drives.dataset.role = 'drives';
  drives.addEventListener('change', () => list(drives.value + '\\'));
  const where = el('div', 'where', v.folder);
  const side = el('div', 'side');
  const okButton = el('button', 'defpush', 'OK');
  okButton.addEventListener('click', ok);
  const cancel = el('button', 'push', 'Cancel');
  cancel.addEventListener('click', () => post('/api/cancel', { handle: c.handle }));
  side.append(okButton, cancel);
  const left = el('div');
  left.append(el('label', '', 'File Name:'), nameBox, files, el('label', '', 'List Files of Type:'), type);
  const mid = el('div');
  mid.append(el('label', '', 'Directories:'), where, folders, el('label', '', 'Drives:'), drives);
  client.append(left, mid, side);
  win.appendChild(client);
  win.style.left = '120px';
  win.style.top = '80px';

  function fill() {
    const l = v.listing;
    where.textContent = v.folder;
    files.replaceChildren();
    folders.replaceChildren();
    if (!l) return;
    for (const f of l.files) {
      if (!globTest(v.filters[v.filter][1], f.name)) continue;
      const row = el('div', f.name === v.name ? 'sel' : '', f.name);
      row.addEventListener('click', () => { v.name = nameBox.value = f.name; fill(); });
      row.addEventListener('dblclick', ok);
      files.appendChild(row);
    }
    const up = v.folder.replace(/[^\\]*\\$/, '');
    if (/^[A-Z]:\\.+/.test(v.folder)) folders.appendChild(folderRow('[..]', up));
    for (const d of l.folders) folders.appendChild(folderRow('[' + d + ']', v.folder + d + '\\'));
    drives.replaceChildren();
    for (const d of l.drives) { const o = el('option', '', d.toLowerCase()); o.value = d; drives.appendChild(o); }
    drives.value = v.folder.slice(0, 2).toUpperCase();
  }
  function folderRow(label, path) {
    const row = el('div', '', label);
    row.addEventListener('dblclick', () => list(path));
    return row;
  }
  function ok(confirmed) {
    const name = nameBox.value.trim();
    if (!name) return;
    if (/[*?]/.test(name)) { v.filters.push([name, name]); v.filter = v.filters.length - 1; drawModal(); return; }
    const path = /^[A-Za-z]:/.test(name) ? name : v.folder + name;
    const args = { handle: c.handle, path };
    if (confirmed === true) args.confirmed = '1';
    post('/api/choose', args).then(async (r) => {
      if (r.ok) return;
      const answer = await r.json().catch(() => ({ refused: 'The name was refused.' }));
      question(answer.refused, answer.confirm, () => ok(true));
    });
  }
  v.fill = fill;
  fill();
  return win;
}

function list(folder) {
  const v = chooserView;
  get('/api/folder', { handle: v.handle, path: folder }).then(async (r) => {
    if (!r.ok || chooserView !== v) return;
    v.listing = await r.json();
    v.folder = v.listing.path.endsWith('\\') ? v.listing.path : v.listing.path + '\\';
    if (v.fill) v.fill();
  });
}

// A box of the page's own (the chooser's questions): Yes and No, or OK.
function question(text, askYesNo, yes) {
  const modal = document.getElementById('modal');
  const win = modalWindow('box question', state.chooser ? state.chooser.title : 'Open');
  const body = el('div', 'boxbody');
  body.appendChild(el('div', 'boxicon', askYesNo ? '?' : '!'));
  body.appendChild(el('div', 'boxtext', text));
  win.appendChild(body);
  const buttons = el('div', 'buttons');
  const close = () => win.remove();
  if (askYesNo) {
    const y = el('button', 'defpush', 'Yes');
    y.addEventListener('click', () => { close(); yes(); });
    const n = el('button', 'push', 'No');
    n.addEventListener('click', close);
    buttons.append(y, n);
  } else {
    const o = el('button', 'defpush', 'OK');
    o.addEventListener('click', close);
    buttons.append(o);
  }
  win.appendChild(buttons);
  win.style.left = '220px';
  win.style.top = '200px';
  modal.appendChild(win);
  buttons.firstChild.focus();
}

// ---- the beep: a short tone ----

let audio = null;
function beep() {
  document.body.dataset.beeps = ++beeps;
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.08;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.15);
  } catch (e) { /* no sound device: the count above still tells */ }
}

// ---- the keyboard of the dialog manager ----

const DIALOG_KEYS = ['Tab', 'Enter', 'Escape', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown'];
document.addEventListener('keydown', (ev) => {
  if (!document.getElementById('modal').hidden) return; // the boxes take their own keys
  const w = state.windows.find((x) => !x.iconic);
  if (!w || !DIALOG_KEYS.includes(ev.key) || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  ev.preventDefault();
  post('/api/key', { handle: w.handle, key: ev.key });
});
document.addEventListener('click', () => { if (menuFor) closeMenu(); });

// ---- the live stream ----

function connect() {
  const events = new EventSource('/events');
  events.addEventListener('state', (ev) => {
    state = JSON.parse(ev.data);
    document.getElementById('offline').hidden = true;
    drawWindows();
    drawModal();
    document.body.dataset.ready = '1';
  });
  events.addEventListener('lines', addLines);
  events.addEventListener('beep', beep);
  events.onerror = () => { document.getElementById('offline').hidden = false; };
}
connect();
