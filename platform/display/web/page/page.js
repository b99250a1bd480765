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

// ---- the windows: each state message updates the elements in place, keyed by handle, so a
// list box keeps its element, its lines and its scroll position ----

const windowViews = new Map(); // window handle -> { win, bar, barKind, client, controls }
const iconViews = new Map();   // minimised window handle -> its icon element

function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

function setClass(e, cls) {
  if (e.className !== cls) e.className = cls;
}

function setStyle(e, prop, value) {
  if (e.style[prop] !== value) e.style[prop] = value;
}

function place(e, x, y, cx, cy) {
  setStyle(e, 'left', Math.round(x * DU_X) + 'px');
  setStyle(e, 'top', Math.round(y * DU_Y) + 'px');
  setStyle(e, 'width', Math.round(cx * DU_X) + 'px');
  setStyle(e, 'height', Math.round(cy * DU_Y) + 'px');
}

// Puts the elements under parent in this order and takes away the others; only those out of
// place move, as a list box taken out of the page loses its scroll position.
function arrange(parent, elements) {
  const keep = new Set(elements);
  for (const e of [...parent.children]) if (!keep.has(e)) e.remove();
  let at = parent.firstChild;
  for (const e of elements) {
    if (e === at) at = at.nextSibling;
    else parent.insertBefore(e, at);
  }
}

function iconImg(id) {
  const img = el('img');
  img.src = '/icon/' + id + '.ico';
  img.alt = '';
  return img;
}

function listElement(handle) {
  let e = lists.get(handle);
  if (!e) {
    e = el('div', 'control list');
    e.tabIndex = -1;
    lists.set(handle, e);
  }
  return e;
}

function atEnd(list) {
  return list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
}

function newControl(c) {
  let e;
  switch (c.type) {
    case 'list':
      e = listElement(c.handle);
      break;
    case 'defpush':
    case 'push':
      e = el('button');
      e.tabIndex = -1;
      e.addEventListener('click', () => post('/api/click', { handle: c.handle }));
      break;
    case 'radio':
      e = el('div');
      e.append(el('span', 'dot'), el('span'));
      e.addEventListener('click', () => post('/api/click', { handle: c.handle }));
      break;
    default:
      e = el('div');
  }
  e.controlType = c.type;
  e.dataset.handle = c.handle;
  return e;
}

function updateControl(e, w, c) {
  let cls = 'control ' + c.type;
  if (c.type === 'edit' && c.upper) cls += ' upper';
  if (c.type === 'radio' && c.checked) cls += ' checked';
  if (w.focus === c.handle) cls += ' focus';
  setClass(e, cls);
  switch (c.type) {
    case 'list':
      break;
    case 'icon':
      if (e.iconId !== c.icon) {
        e.replaceChildren();
        if (c.icon) e.appendChild(iconImg(c.icon));
        e.iconId = c.icon;
      }
      break;
    case 'defpush':
    case 'push':
      setText(e, c.text.replace('&', ''));
      break;
    case 'radio':
      setText(e.lastChild, c.text.replace('&', ''));
      break;
    default:
      setText(e, c.text);
  }
  if (e.dataset.id !== String(c.id)) e.dataset.id = c.id;
  if (e.hidden !== !c.visible) e.hidden = !c.visible;
  place(e, c.x, c.y, c.cx, c.cy);
}

function updateControls(v, w) {
  const shown = [];
  for (const c of w.controls) {
    let e = v.controls.get(c.handle);
    if (!e || e.controlType !== c.type) v.controls.set(c.handle, (e = newControl(c)));
    updateControl(e, w, c);
    shown.push(e);
  }
  for (const handle of [...v.controls.keys()])
    if (!w.controls.some((c) => c.handle === handle)) v.controls.delete(handle);
  arrange(v.client, shown);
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

function updateCaption(v, w, active) {
  const kind = w.sysmenu + ' ' + w.minbox;
  if (v.barKind !== kind) {
    const bar = captionBar(w, w.caption, active);
    if (v.bar) v.bar.replaceWith(bar);
    else v.win.prepend(bar);
    v.bar = bar;
    v.barKind = kind;
    return;
  }
  setClass(v.bar, 'caption' + (active ? '' : ' inactive'));
  setText(v.bar.querySelector('.title'), w.caption);
}

function windowView(w, active) {
  let v = windowViews.get(w.handle);
  if (!v) {
    v = { win: el('div', 'window dialog'), bar: null, barKind: '', client: el('div', 'client'),
          controls: new Map() };
    v.win.dataset.handle = w.handle;
    v.win.appendChild(v.client);
    windowViews.set(w.handle, v);
  }
  setStyle(v.win, 'left', Math.round(w.x * DU_X) + 'px');
  setStyle(v.win, 'top', Math.round(w.y * DU_Y) + 'px');
  updateCaption(v, w, active);
  setStyle(v.client, 'width', Math.round(w.cx * DU_X) + 'px');
  setStyle(v.client, 'height', Math.round(w.cy * DU_Y) + 'px');
  updateControls(v, w);
  return v;
}

// A window leaving the page (minimised) keeps where its lists were scrolled to, for its return.
function keepScroll(v) {
  if (!v.win.isConnected) return;
  for (const e of v.controls.values())
    if (e.controlType === 'list') e.kept = { top: e.scrollTop, end: atEnd(e) };
}

function restoreScroll(v) {
  for (const e of v.controls.values())
    if (e.kept) {
      e.scrollTop = e.kept.end ? e.scrollHeight : e.kept.top;
      e.kept = null;
    }
}

// Minimised: what the window's own painting drew on its surface, its caption under it.
function iconView(w) {
  let v = iconViews.get(w.handle);
  if (!v) {
    v = el('div', 'iconview');
    v.dataset.handle = w.handle;
    v.append(el('div', 'iconsurface'), el('div', 'iconlabel'));
    v.addEventListener('click', (ev) => { ev.stopPropagation(); openMenu(w, v); });
    v.addEventListener('dblclick', () => { closeMenu(); post('/api/syscommand', { handle: w.handle, command: SC.RESTORE }); });
    iconViews.set(w.handle, v);
  }
  const drawn = JSON.stringify(w.surface);
  if (v.drawn !== drawn) {
    v.firstChild.replaceChildren();
    for (const d of w.surface) {
      const img = iconImg(d.icon);
      img.style.left = d.x * SCALE + 'px';
      img.style.top = d.y * SCALE + 'px';
      v.firstChild.appendChild(img);
    }
    v.drawn = drawn;
  }
  setText(v.lastChild, w.caption);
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
  const modal = state.boxes.length > 0 || state.chooser !== null;
  const shown = [], icons = [];
  for (const w of state.windows) {
    if (w.iconic) icons.push(iconView(w));
    else shown.push(windowView(w, !modal));
  }
  for (const [handle, v] of windowViews) {
    if (shown.includes(v)) continue;
    keepScroll(v);
    if (!state.windows.some((w) => w.handle === handle)) windowViews.delete(handle);
  }
  for (const handle of [...iconViews.keys()])
    if (!state.windows.some((w) => w.handle === handle && w.iconic)) iconViews.delete(handle);
  arrange(document.getElementById('windows'), shown.map((v) => v.win));
  arrange(document.getElementById('icons'), icons);
  shown.forEach(restoreScroll);
  for (const list of lists.keys())
    if (!state.windows.some((w) => w.controls.some((c) => c.handle === list))) lists.delete(list);
  const main = state.windows[0];
  if (main) {
    if (document.title !== main.caption) document.title = main.caption;
    const favicon = document.getElementById('favicon');
    const href = '/icon/' + (main.icon || 105) + '.ico';
    if (favicon.getAttribute('href') !== href) favicon.href = href;
  }
  if (menuFor) drawMenu();
}

// ---- the list boxes: lines arrive on their own, batched ----

// New lines keep the view where it is, unless it was at the end: then it stays there. A list
// out of the page (its window minimised) is scrolled when it comes back.
function addLines(ev) {
  const batch = JSON.parse(ev.data);
  const e = listElement(batch.handle);
  const follow = e.isConnected && atEnd(e);
  if (batch.reset) e.replaceChildren();
  if (batch.reset && e.kept) e.kept = { top: 0, end: true };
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
  let opened = false;
  if (state.chooser) {
    opened = !chooserView || chooserView.handle !== state.chooser.handle;
    modal.appendChild(chooserElement(state.chooser, chooser));
  } else {
    chooserView = null;
  }
  questions.forEach((q) => modal.appendChild(q)); // the chooser's own, still to be answered
  state.boxes.forEach((b, i) => modal.appendChild(boxElement(b, i)));
  modal.hidden = modal.children.length === 0;
  const ok = modal.querySelector('.box:last-child .defpush');
  if (ok) ok.focus();
  else if (opened) chooserView.focusFirst(); // the file name, as the dialog starts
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
    // The program's types, and all files beside them, so that any file can be seen and taken.
    const filters = c.filters.filter((f) => f[1] !== '*.*').concat([['All Files (*.*)', '*.*']]);
    // An index past the program's own types takes its first, as the dialog does.
    const own = Math.max(1, filters.length - 1);
    const filter = c.filterIndex >= 1 && c.filterIndex <= own ? c.filterIndex - 1 : 0;
    chooserView = { handle: c.handle, folder, name, filters, filter, listing: null, message: '' };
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
  const files = pickList('files', (row) => { v.name = nameBox.value = row.textContent; mark(files, row); }, () => ok());
  const folders = pickList('folders', (row) => mark(folders, row), (row) => list(row.path));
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
  win.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { ev.preventDefault(); post('/api/cancel', { handle: c.handle }); }
    if (ev.key === 'Tab') tabWithin(win, ev);
  });
  v.focusFirst = () => nameBox.focus();

  function fill() {
    const l = v.listing;
    where.textContent = v.folder;
    files.replaceChildren();
    folders.replaceChildren();
    if (!l) return;
    for (const f of l.files) {
      if (!globTest(v.filters[v.filter][1], f.name)) continue;
      files.appendChild(el('div', f.name.toLowerCase() === v.name.toLowerCase() ? 'sel' : '', f.name));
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
    row.path = path;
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
      const answer = r.ok ? await r.json().catch(() => ({})) : { refused: 'The name was refused.' };
      if (answer.refused) question(answer.refused, answer.confirm, () => ok(true), nameBox);
    });
  }
  v.fill = fill;
  fill();
  return win;
}

// Tab and Shift+Tab go round the window's own controls, as the dialog manager's do.
function tabWithin(win, ev) {
  const stops = [...win.querySelectorAll('input, select, textarea, button, [tabindex="0"]')]
    .filter((e) => e.tabIndex >= 0 && !e.disabled && e.offsetParent !== null);
  if (!stops.length) return;
  ev.preventDefault();
  const at = stops.indexOf(document.activeElement);
  const next = at < 0 ? 0 : (at + (ev.shiftKey ? stops.length - 1 : 1)) % stops.length;
  stops[next].focus();
}

// A list of the chooser (files or folders): a click or an arrow key selects a row, a double
// click or Enter takes it.
function pickList(role, select, take) {
  const e = el('div', 'pick');
  e.dataset.role = role;
  e.tabIndex = 0;
  const rows = () => [...e.children];
  e.addEventListener('click', (ev) => { if (ev.target.parentElement === e) select(ev.target); });
  e.addEventListener('dblclick', (ev) => { if (ev.target.parentElement === e) take(ev.target); });
  e.addEventListener('keydown', (ev) => {
    const all = rows();
    const at = all.findIndex((r) => r.classList.contains('sel'));
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8, Home: -all.length, End: all.length }[ev.key];
    if (step && all.length) {
      ev.preventDefault();
      select(all[Math.max(0, Math.min(all.length - 1, (at < 0 ? 0 : at + step)))]);
    } else if (ev.key === 'Enter' && at >= 0) {
      ev.preventDefault();
      take(all[at]);
    }
  });
  return e;
}

function mark(listEl, row) {
  for (const r of listEl.children) r.classList.toggle('sel', r === row);
  row.scrollIntoView({ block: 'nearest' });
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
function question(text, askYesNo, yes, back) {
  const modal = document.getElementById('modal');
  const win = modalWindow('box question', state.chooser ? state.chooser.title : 'Open');
  const body = el('div', 'boxbody');
  body.appendChild(el('div', 'boxicon', askYesNo ? '?' : '!'));
  body.appendChild(el('div', 'boxtext', text));
  win.appendChild(body);
  const buttons = el('div', 'buttons');
  const close = () => { win.remove(); if (back) back.focus(); };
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
  win.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    close();
  });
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
  if (away || !document.getElementById('modal').hidden) return; // the boxes take their own keys
  const w = state.windows.find((x) => !x.iconic);
  if (!w || !DIALOG_KEYS.includes(ev.key) || ev.altKey || ev.ctrlKey || ev.metaKey) return;
  ev.preventDefault();
  post('/api/key', { handle: w.handle, key: ev.key });
});
document.addEventListener('click', () => { if (menuFor) closeMenu(); });

// ---- the live stream ----

// While the daemon is away the window stays, greyed, under the notice; the page tries again by
// itself, and when the daemon is back (its token is kept across restarts) it draws afresh.
const AWAY = 'The daemon does not answer; the page reconnects by itself.';
const NEW_TOKEN = 'The daemon now has another token (it was started with --new-token): open the ' +
  'address it printed at start-up, on its console or in its journal.';
let events = null;
let away = false;
let retryMs = 500;

function showAway(text) {
  away = true;
  document.body.classList.add('away');
  const notice = document.getElementById('offline');
  setText(notice, text);
  notice.hidden = false;
  closeMenu();
}

// What was drawn belongs to the daemon that went: handles and viewer numbers start again.
function forget() {
  windowViews.clear();
  iconViews.clear();
  lists.clear();
  viewerWindows.clear();
  viewerTexts.clear();
  chooserView = null;
  for (const id of ['windows', 'icons', 'modal']) document.getElementById(id).replaceChildren();
}

function retry() {
  setTimeout(probe, retryMs);
  retryMs = Math.min(retryMs * 2, 4000);
}

// The page itself tells whether the daemon is back and the cookie still holds.
async function probe() {
  let r;
  try {
    r = await fetch('/', { cache: 'no-store' });
  } catch (e) {
    retry();
    return;
  }
  if (r.status === 403) showAway(NEW_TOKEN);
  if (r.ok) connect();
  else retry();
}

function connect() {
  events = new EventSource('/events');
  events.addEventListener('state', (ev) => {
    state = JSON.parse(ev.data);
    if (away) {
      forget();
      away = false;
      retryMs = 500;
      document.body.classList.remove('away');
      document.getElementById('offline').hidden = true;
    }
    drawWindows();
    drawModal();
    document.body.dataset.ready = '1';
  });
  events.addEventListener('lines', addLines);
  events.addEventListener('beep', beep);
  events.onerror = () => {
    events.close();
    events = null;
    showAway(AWAY);
    retry();
  };
}
connect();
