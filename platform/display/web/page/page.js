// page.js - draws the daemon's windows from the model it streams (server-sent events) and sends
// the user's clicks and keys back; every text from the daemon is set as text, never as markup.
// The status windows, message boxes, the file-open dialog and the viewers are windows side by
// side on the page's desktop, one of them active; only the dialog holds up its owner.
'use strict';

const SCALE = 1.5;                // the page's zoom over the classic 96-dpi screen
const DU_X = 1.5 * SCALE;         // pixels per horizontal dialog unit of 8-point Helv
const DU_Y = 1.625 * SCALE;       // pixels per vertical dialog unit
const ICON = 32 * SCALE;          // an icon's side: an icon control is as large as its icon
const LIST_LINE = 20;             // a list box line's height, as page.css draws it
const SC = { SIZE: 0xF000, MOVE: 0xF010, MINIMIZE: 0xF020, MAXIMIZE: 0xF030, CLOSE: 0xF060, RESTORE: 0xF120 };
const MENU_TEXT = { [SC.RESTORE]: 'Restore', [SC.MOVE]: 'Move', [SC.SIZE]: 'Size', [SC.MINIMIZE]: 'Minimize', [SC.MAXIMIZE]: 'Maximize', [SC.CLOSE]: 'Close' };
const TOKEN = document.querySelector('meta[name=token]').content;
const MAX_VIEWERS_SHOWN_CASCADE = 8; // viewers step down and right, then start again

let state = { windows: [], boxes: [], chooser: null, viewers: [] };
const lists = new Map();   // list box handle -> its element, kept across redraws
const viewerTexts = new Map();
let menuFor = 0;           // the window whose system menu is open
let chooserView = null;    // the open file-open dialog's own state
let beeps = 0;
let ids = 0;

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

// ---- the desktop: every window by its key, their stacking and which is active ----

const desk = {
  order: [],          // keys, bottom first
  active: null,       // the active window's key
  moved: new Map(),   // key -> [left, top] where its user dragged it
  lastOrder: '',
};

function desktopEl() {
  return document.getElementById('windows');
}

function windowByKey(key) {
  return desktopEl().querySelector(':scope > [data-key="' + key + '"]');
}

function activate(key) {
  if (!key || desk.active === key) return;
  desk.order = desk.order.filter((k) => k !== key).concat([key]);
  desk.active = key;
  stack();
  focusActive();
}

// Stacking by z-index, never by moving elements: a list box moved in the page loses its view.
function stack() {
  desk.order.forEach((key, i) => {
    const win = windowByKey(key);
    if (!win) return;
    setStyle(win, 'zIndex', String(i + 1));
    const bar = win.querySelector(':scope > .caption');
    if (bar) bar.classList.toggle('inactive', key !== desk.active);
  });
}

// Keeps the stacking in step with the windows there are: new ones open on top and active, a
// closed active window leaves the top one active.
function restack(keys) {
  const there = new Set(keys);
  const before = desk.active;
  desk.order = desk.order.filter((k) => there.has(k));
  for (const k of keys)
    if (!desk.order.includes(k)) {
      desk.order.push(k);
      desk.active = k;
    }
  if (!there.has(desk.active)) desk.active = desk.order[desk.order.length - 1] || null;
  stack();
  if (desk.active !== before) focusActive();
}

// The browser's focus goes where the active window's focus is.
function focusActive() {
  const win = windowByKey(desk.active);
  if (!win || win.inert) return;
  if (win.contains(document.activeElement)) return;
  const target = win.focusTarget ? win.focusTarget() : null;
  if (target) target.focus({ preventScroll: true });
}

// A window follows its caption while the mouse drags it.
function movable(win, bar) {
  bar.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || ev.target.closest('button')) return;
    ev.preventDefault();
    const startX = ev.clientX - win.offsetLeft, startY = ev.clientY - win.offsetTop;
    bar.setPointerCapture(ev.pointerId);
    const move = (m) => {
      const at = [Math.max(0, m.clientX - startX), Math.max(0, m.clientY - startY)];
      desk.moved.set(win.dataset.key, at);
      win.style.left = at[0] + 'px';
      win.style.top = at[1] + 'px';
    };
    const up = () => {
      bar.removeEventListener('pointermove', move);
      bar.removeEventListener('pointerup', up);
    };
    bar.addEventListener('pointermove', move);
    bar.addEventListener('pointerup', up);
  });
}

// Where a window stands: where it was dragged, or where it was put.
function placeWindow(win, left, top) {
  const moved = desk.moved.get(win.dataset.key);
  setStyle(win, 'left', (moved ? moved[0] : left) + 'px');
  setStyle(win, 'top', (moved ? moved[1] : top) + 'px');
}

// Message boxes and the dialog stand in the middle of what is seen of the desktop.
function centre(win) {
  if (desk.moved.has(win.dataset.key) || win.centred) return;
  const d = document.getElementById('desktop');
  const left = d.scrollLeft + Math.max(0, (d.clientWidth - win.offsetWidth) >> 1);
  const top = d.scrollTop + Math.max(0, (d.clientHeight - win.offsetHeight) >> 1);
  placeWindow(win, left, top);
  win.centred = true;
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

function setAttr(e, name, value) {
  if (value === null) {
    if (e.hasAttribute(name)) e.removeAttribute(name);
  } else if (e.getAttribute(name) !== value) {
    e.setAttribute(name, value);
  }
}

function place(e, x, y, cx, cy) {
  setStyle(e, 'left', Math.round(x * DU_X) + 'px');
  setStyle(e, 'top', Math.round(y * DU_Y) + 'px');
  setStyle(e, 'width', Math.round(cx * DU_X) + 'px');
  if (cy !== null) setStyle(e, 'height', Math.round(cy * DU_Y) + 'px'); // null: the caller's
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

// An icon from the daemon; one that fails to come (the daemon busy or away) is asked for again.
function iconImg(id) {
  const img = el('img');
  img.alt = '';
  let tries = 0;
  img.addEventListener('error', () => {
    if (++tries > 20) return;
    setTimeout(() => { img.src = '/icon/' + id + '.ico?try=' + tries; }, Math.min(250 * tries, 2000));
  });
  img.src = '/icon/' + id + '.ico';
  return img;
}

function listElement(handle) {
  let e = lists.get(handle);
  if (!e) {
    e = el('div', 'control list');
    e.tabIndex = -1;
    e.setAttribute('role', 'listbox');
    lists.set(handle, e);
  }
  return e;
}

function atEnd(list) {
  return list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
}

// A click of the mouse; the keyboard's Enter and Space go to the dialog manager instead.
function onClick(e, handle) {
  e.addEventListener('click', (ev) => {
    if (ev.detail === 0) return;
    post('/api/click', { handle });
  });
}

const ROLES = { edit: 'textbox', icon: 'img', radio: 'radio', push: null, defpush: null, list: 'listbox' };

function newControl(c) {
  let e;
  switch (c.type) {
    case 'list':
      e = listElement(c.handle);
      break;
    case 'defpush':
    case 'push':
      e = el('button');
      onClick(e, c.handle);
      break;
    case 'radio':
      e = el('div');
      e.append(el('span', 'dot'), el('span'));
      onClick(e, c.handle);
      break;
    default:
      e = el('div');
  }
  if (ROLES[c.type]) e.setAttribute('role', ROLES[c.type]);
  if (c.type === 'edit') e.setAttribute('aria-readonly', 'true');
  e.tabIndex = -1; // the dialog manager moves the focus; the browser's follows it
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
      setAttr(e, 'aria-checked', String(!!c.checked));
      break;
    case 'edit':
      setText(e, c.text);
      setAttr(e, 'aria-label', labelFor(w, c));
      break;
    default:
      setText(e, c.text);
  }
  if (e.dataset.id !== String(c.id)) e.dataset.id = c.id;
  if (e.hidden !== !c.visible) e.hidden = !c.visible;
  if (c.type === 'icon') place(e, c.x, c.y, ICON / DU_X, ICON / DU_Y); // as large as its icon
  else place(e, c.x, c.y, c.cx, c.type === 'list' && c.integral ? null : c.cy);
}

// The name a screen reader gives an edit control: the button or text to its left on its row.
function labelFor(w, c) {
  let best = null;
  for (const p of w.controls) {
    if (!p.text || !['push', 'defpush', 'text', 'center'].includes(p.type) || p.x >= c.x) continue;
    if (Math.abs(p.y + p.cy / 2 - (c.y + c.cy / 2)) > Math.max(p.cy, c.cy) / 2) continue;
    if (!best || p.x > best.x) best = p;
  }
  return best ? best.text.replace('&', '') : null;
}

// Radio buttons next to each other in the template are one group to a screen reader: their
// elements stand in a group element, which has no box of its own.
function groupElement(v, first) {
  v.groups = v.groups || new Map();
  let g = v.groups.get(first);
  if (!g) {
    g = el('div', 'group');
    g.setAttribute('role', 'radiogroup');
    v.groups.set(first, g);
  }
  return g;
}

function updateControls(v, w) {
  const shown = [];
  let group = null, members = [];
  const endGroup = () => {
    if (group) arrange(group, members);
    group = null;
    members = [];
  };
  const used = new Set();
  for (const c of w.controls) {
    let e = v.controls.get(c.handle);
    if (!e || e.controlType !== c.type) v.controls.set(c.handle, (e = newControl(c)));
    updateControl(e, w, c);
    if (c.type !== 'radio') {
      endGroup();
      shown.push(e);
      continue;
    }
    if (!group) {
      group = groupElement(v, c.handle);
      used.add(c.handle);
      shown.push(group);
    }
    members.push(e);
  }
  endGroup();
  arrange(v.client, shown);
  for (const handle of [...v.controls.keys()])
    if (!w.controls.some((c) => c.handle === handle)) v.controls.delete(handle);
  if (v.groups) for (const first of [...v.groups.keys()]) if (!used.has(first)) v.groups.delete(first);
}

// A list box is as high as the whole lines that fit its template, as it is sized at its
// creation: its frame (borders, the horizontal scroll bar) and as many lines as fit below.
// The frame is measured on the page, so a window is fitted once it is there (a new window
// first is, only after it is drawn).
function fitLists(v, w) {
  for (const c of w.controls) if (c.type === 'list' && c.integral) wholeLines(v.controls.get(c.handle), c.cy);
}

function wholeLines(e, cy) {
  if (!e.isConnected) return;
  const frame = e.offsetHeight - e.clientHeight;
  const lines = Math.max(1, Math.floor((Math.round(cy * DU_Y) - frame) / LIST_LINE));
  setStyle(e, 'height', frame + lines * LIST_LINE + 'px');
}

function captionBar(w, title) {
  const bar = el('div', 'caption');
  if (w.sysmenu) {
    const box = el('button', 'capbox sysmenu');
    box.title = 'System menu';
    box.setAttribute('aria-label', 'System menu');
    box.setAttribute('aria-haspopup', 'menu');
    box.tabIndex = -1;
    box.addEventListener('click', (ev) => { ev.stopPropagation(); openMenu(w, box); });
    bar.appendChild(box);
  }
  const text = el('div', 'title', title);
  text.id = 'title' + (++ids);
  bar.appendChild(text);
  if (w.minbox) {
    const min = el('button', 'capbox minbox');
    min.title = 'Minimize';
    min.setAttribute('aria-label', 'Minimize');
    min.tabIndex = -1;
    min.addEventListener('click', () => post('/api/syscommand', { handle: w.handle, command: SC.MINIMIZE }));
    bar.appendChild(min);
  }
  return bar;
}

function updateCaption(v, w) {
  const kind = w.sysmenu + ' ' + w.minbox;
  if (v.barKind !== kind) {
    const bar = captionBar(w, w.caption);
    if (v.bar) v.bar.replaceWith(bar);
    else v.win.prepend(bar);
    v.bar = bar;
    v.barKind = kind;
    v.win.setAttribute('aria-labelledby', bar.querySelector('.title').id);
    movable(v.win, bar);
  }
  setText(v.bar.querySelector('.title'), w.caption);
}

function windowView(w) {
  let v = windowViews.get(w.handle);
  if (!v) {
    v = { win: el('div', 'window dialog'), bar: null, barKind: '', client: el('div', 'client'),
          controls: new Map() };
    v.win.dataset.handle = w.handle;
    v.win.dataset.key = 'w' + w.handle;
    v.win.setAttribute('role', 'dialog');
    v.win.appendChild(v.client);
    v.win.addEventListener('pointerdown', () => activate(v.win.dataset.key));
    v.win.focusTarget = () => {
      const now = state.windows.find((x) => x.handle === w.handle);
      return (now && v.controls.get(now.focus)) || null;
    };
    windowViews.set(w.handle, v);
  }
  placeWindow(v.win, Math.round(w.x * DU_X), Math.round(w.y * DU_Y));
  updateCaption(v, w);
  setStyle(v.client, 'width', Math.round(w.cx * DU_X) + 'px');
  setStyle(v.client, 'height', Math.round(w.cy * DU_Y) + 'px');
  updateControls(v, w);
  // Only the file-open dialog holds up the window that owns it.
  const held = state.chooser !== null;
  if (v.win.inert !== held) v.win.inert = held;
  return v;
}

// The browser's focus follows the dialog manager's, in the active window.
function followFocus(v, w) {
  if (v.win.dataset.key !== desk.active || v.win.inert) return;
  const e = v.controls.get(w.focus);
  const inside = document.activeElement === document.body || v.win.contains(document.activeElement);
  if (e && inside && document.activeElement !== e) e.focus({ preventScroll: true });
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
    v.tabIndex = 0;
    v.setAttribute('role', 'button');
    v.setAttribute('aria-haspopup', 'menu');
    v.append(el('div', 'iconsurface'), el('div', 'iconlabel'));
    v.addEventListener('click', (ev) => { ev.stopPropagation(); openMenu(w, v); });
    v.addEventListener('dblclick', () => { closeMenu(); post('/api/syscommand', { handle: w.handle, command: SC.RESTORE }); });
    v.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      post('/api/syscommand', { handle: w.handle, command: SC.RESTORE });
    });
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
  setAttr(v, 'aria-label', w.caption);
  return v;
}

// ---- the system menu ----

function openMenu(w, anchor) {
  menuFor = w.handle;
  post('/api/sysmenu', { handle: w.handle }); // the program greys what it does not allow
  drawMenu(anchor);
  const first = document.querySelector('.menu [role=menuitem]:not(.grayed)');
  if (first) first.focus();
}

function closeMenu() {
  menuFor = 0;
  document.querySelectorAll('.menu').forEach((m) => m.remove());
}

// Restore is for a minimised window and Minimize for one that is not, whatever the program says.
function menuGrayed(w, item) {
  if (item.command === SC.RESTORE) return !w.iconic || item.grayed;
  if (item.command === SC.MINIMIZE) return w.iconic || item.grayed;
  return item.grayed;
}

function drawMenu(anchor) {
  const focused = document.activeElement && document.activeElement.closest('.menu') ?
    document.activeElement.dataset.command : null;
  document.querySelectorAll('.menu').forEach((m) => m.remove());
  const w = state.windows.find((x) => x.handle === menuFor);
  if (!w) return;
  const at = (anchor || document.querySelector('.window[data-handle="' + w.handle + '"] .sysmenu') ||
              document.querySelector('.iconview[data-handle="' + w.handle + '"]'));
  if (!at) return;
  const menu = el('div', 'menu');
  menu.setAttribute('role', 'menu');
  const items = w.menu.length ? w.menu : Object.keys(MENU_TEXT).map((k) => ({ command: +k, grayed: false }));
  for (const item of items) {
    if (item.command === SC.CLOSE) menu.appendChild(el('hr'));
    const grayed = menuGrayed(w, item);
    const row = el('div', grayed ? 'grayed' : '', MENU_TEXT[item.command] || String(item.command));
    row.dataset.command = item.command;
    row.setAttribute('role', 'menuitem');
    row.tabIndex = -1;
    if (grayed) row.setAttribute('aria-disabled', 'true');
    else
      row.addEventListener('click', (ev) => {
        ev.stopPropagation();
        chooseMenu(w, item.command);
      });
    menu.appendChild(row);
  }
  menu.addEventListener('keydown', (ev) => menuKey(ev, w, menu));
  const r = at.getBoundingClientRect();
  menu.style.left = r.left + 'px';
  if (w.iconic) menu.style.bottom = (window.innerHeight - r.top) + 'px';
  else menu.style.top = r.bottom + 'px';
  document.body.appendChild(menu);
  if (focused === null) return;
  const again = menu.querySelector('[data-command="' + focused + '"]:not(.grayed)') ||
                menu.querySelector('[role=menuitem]:not(.grayed)');
  if (again) again.focus();
}

function chooseMenu(w, command) {
  closeMenu();
  post('/api/syscommand', { handle: w.handle, command });
}

function menuKey(ev, w, menu) {
  const rows = [...menu.querySelectorAll('[role=menuitem]:not(.grayed)')];
  const at = rows.indexOf(document.activeElement);
  ev.preventDefault();
  ev.stopPropagation();
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    const step = ev.key === 'ArrowDown' ? 1 : rows.length - 1;
    if (rows.length) rows[(at < 0 ? 0 : at + step) % rows.length].focus();
  } else if (ev.key === 'Enter' || ev.key === ' ') {
    if (at >= 0) chooseMenu(w, +rows[at].dataset.command);
  } else if (ev.key === 'Escape' || (ev.altKey && ev.key === ' ')) {
    closeMenu();
    focusActive();
  }
}

function drawWindows() {
  const shown = [], icons = [];
  for (const w of state.windows) {
    if (w.iconic) icons.push(iconView(w));
    else shown.push(windowView(w));
  }
  for (const [handle, v] of windowViews) {
    if (shown.includes(v)) continue;
    keepScroll(v);
    if (!state.windows.some((w) => w.handle === handle)) windowViews.delete(handle);
  }
  for (const handle of [...iconViews.keys()])
    if (!state.windows.some((w) => w.handle === handle && w.iconic)) iconViews.delete(handle);
  arrange(document.getElementById('icons'), icons);
  for (const list of lists.keys())
    if (!state.windows.some((w) => w.controls.some((c) => c.handle === list))) lists.delete(list);
  const main = state.windows[0];
  if (main) {
    if (document.title !== main.caption) document.title = main.caption;
    const favicon = document.getElementById('favicon');
    const href = '/icon/' + (main.icon || 105) + '.ico';
    if (favicon.getAttribute('href') !== href) favicon.href = href;
  }
  return shown;
}

// ---- the list boxes: lines arrive on their own, batched ----

// New lines keep the view where it is, unless it was at the end: then it stays there. A list
// out of the page (its window minimised) is scrolled when it comes back. The last lines are
// also told to a screen reader, through the live region.
function addLines(ev) {
  const batch = JSON.parse(ev.data);
  const e = listElement(batch.handle);
  const follow = e.isConnected && atEnd(e);
  if (batch.reset) e.replaceChildren();
  if (batch.reset && e.kept) e.kept = { top: 0, end: true };
  const frag = document.createDocumentFragment();
  for (const line of batch.lines) {
    const row = el('div', '', line || '\u00a0');
    row.setAttribute('role', 'option');
    frag.appendChild(row);
  }
  e.appendChild(frag);
  if (follow || batch.reset) e.scrollTop = e.scrollHeight;
  if (!batch.reset) tell(batch.lines.slice(-3));
}

const LIVE_KEPT = 20; // lines the live region holds; a reader is told only what is added

function tell(lines) {
  const live = document.getElementById('live');
  for (const line of lines) if (line) live.appendChild(el('div', '', line));
  while (live.childElementCount > LIVE_KEPT) live.firstChild.remove();
}

// ---- boxes, the viewers and the dialog's questions: windows of their own ----

function plainWindow(cls, key, title, onClose) {
  const win = el('div', 'window ' + cls);
  win.dataset.key = key;
  const bar = captionBar({ sysmenu: false, minbox: false }, title);
  if (onClose) {
    const x = el('button', 'capbox sysmenu');
    x.title = 'Close';
    x.setAttribute('aria-label', 'Close');
    x.addEventListener('click', onClose);
    bar.prepend(x);
  }
  win.appendChild(bar);
  win.setAttribute('aria-labelledby', bar.querySelector('.title').id);
  win.addEventListener('pointerdown', () => activate(key));
  movable(win, bar);
  return win;
}

// A box of text with its buttons: the daemon's message boxes and the dialog's questions.
// Enter presses the default button, Escape the last, Tab goes round the buttons.
function boxWindow(cls, key, caption, text, mark, buttons) {
  const win = plainWindow('box ' + cls, key, caption);
  win.setAttribute('role', 'alertdialog');
  const body = el('div', 'boxbody');
  body.appendChild(el('div', 'boxicon', mark)).setAttribute('aria-hidden', 'true');
  const words = el('div', 'boxtext', text);
  words.id = 'text' + key;
  body.appendChild(words);
  win.setAttribute('aria-describedby', words.id);
  win.appendChild(body);
  const row = el('div', 'buttons');
  buttons.forEach(([label, act], i) => {
    const b = el('button', i === 0 ? 'defpush' : 'push', label);
    b.addEventListener('click', act);
    row.appendChild(b);
  });
  win.appendChild(row);
  win.focusTarget = () => row.firstChild;
  win.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      row.lastChild.click();
    } else if (ev.key === 'Tab') {
      tabWithin(win, ev);
    }
  });
  return win;
}

const boxWindows = new Map(); // box handle -> its window

function boxElement(b) {
  let win = boxWindows.get(b.handle);
  if (!win) {
    win = boxWindow('message', 'b' + b.handle, b.caption, b.text, '!',
                    [['OK', () => post('/api/dismiss', { handle: b.handle })]]);
    win.dataset.handle = b.handle;
    boxWindows.set(b.handle, win);
  }
  return win;
}

const viewerWindows = new Map(); // viewer id -> its window, kept across redraws

function viewerElement(v, n) {
  if (viewerWindows.has(v.id)) return viewerWindows.get(v.id);
  const win = plainWindow('viewer', 'v' + v.id, v.title, () => post('/api/closeviewer', { id: v.id }));
  win.setAttribute('role', 'dialog');
  win.dataset.viewer = v.id;
  const text = el('textarea');
  text.readOnly = true;
  text.spellcheck = false;
  text.value = viewerTexts.get(v.id) || '';
  text.setAttribute('aria-labelledby', win.getAttribute('aria-labelledby'));
  win.appendChild(text);
  win.focusTarget = () => text;
  win.addEventListener('keydown', (ev) => { if (ev.key === 'Tab') tabWithin(win, ev); });
  const step = n % MAX_VIEWERS_SHOWN_CASCADE;
  placeWindow(win, 80 + 30 * step, 60 + 30 * step);
  if (!viewerTexts.has(v.id))
    get('/api/viewer', { id: v.id }).then((r) => (r.ok ? r.text() : '')).then((t) => {
      viewerTexts.set(v.id, t);
      text.value = t;
    });
  viewerWindows.set(v.id, win);
  return win;
}

const questions = []; // the dialog's own boxes still to be answered, oldest first

function drawDesktop() {
  const dialogs = drawWindows();
  const wins = dialogs.map((v) => v.win);
  state.viewers.forEach((v) => wins.push(viewerElement(v, v.id - 1)));
  for (const id of viewerWindows.keys())
    if (!state.viewers.some((v) => v.id === id)) { viewerWindows.delete(id); viewerTexts.delete(id); }
  if (state.chooser) wins.push(chooserElement(state.chooser));
  else chooserView = null;
  if (!state.chooser) questions.length = 0;
  wins.push(...questions);
  for (const b of state.boxes) wins.push(boxElement(b));
  for (const handle of boxWindows.keys())
    if (!state.boxes.some((b) => b.handle === handle)) boxWindows.delete(handle);
  arrange(desktopEl(), wins);
  for (const v of dialogs) fitLists(v, state.windows.find((w) => w.handle === +v.win.dataset.handle));
  dialogs.forEach(restoreScroll);
  wins.forEach((w) => { if (w.classList.contains('box') || w.classList.contains('chooser')) centre(w); });
  restack(wins.map((w) => w.dataset.key));
  for (const v of dialogs) followFocus(v, state.windows.find((w) => w.handle === +v.win.dataset.handle));
  if (menuFor) drawMenu();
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

function labelled(text, control) {
  const label = el('label', '', text);
  control.id = 'f' + (++ids);
  label.htmlFor = control.id;
  control.setAttribute('aria-labelledby', label.id = control.id + 'l');
  return label;
}

function chooserElement(c) {
  if (chooserView && chooserView.handle === c.handle) return chooserView.win;
  const [folder, name] = splitPath(c.file || '');
  // The program's types, and all files beside them, so that any file can be seen and taken.
  const filters = c.filters.filter((f) => f[1] !== '*.*').concat([['All Files (*.*)', '*.*']]);
  // The caller's index counts in this list: its second type is all files when it gives one.
  const filter = Math.max(0, Math.min(filters.length - 1, c.filterIndex - 1));
  chooserView = { handle: c.handle, folder, name, filters, filter, listing: null };
  const v = chooserView;
  list(folder);
  const win = plainWindow('chooser', 'c' + c.handle, c.title || 'Open');
  win.setAttribute('role', 'dialog');
  win.setAttribute('aria-modal', 'true');
  win.dataset.handle = c.handle;
  v.win = win;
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
  okButton.addEventListener('click', () => ok());
  const cancel = el('button', 'push', 'Cancel');
  cancel.addEventListener('click', () => post('/api/cancel', { handle: c.handle }));
  side.append(okButton, cancel);
  const left = el('div');
  left.append(labelled('File Name:', nameBox), nameBox, labelled('Files:', files), files,
              labelled('List Files of Type:', type), type);
  left.children[2].className = 'unseen'; // the list's name, for a screen reader only
  const mid = el('div');
  mid.append(labelled('Directories:', folders), where, folders, labelled('Drives:', drives), drives);
  client.append(left, mid, side);
  win.appendChild(client);
  win.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') { ev.preventDefault(); post('/api/cancel', { handle: c.handle }); }
    if (ev.key === 'Tab') tabWithin(win, ev);
  });
  win.focusTarget = () => nameBox;

  function fill() {
    const l = v.listing;
    where.textContent = v.folder;
    files.replaceChildren();
    folders.replaceChildren();
    if (!l) return;
    for (const f of l.files) {
      if (!globTest(v.filters[v.filter][1], f.name)) continue;
      files.appendChild(pickRow(f.name, f.name.toLowerCase() === v.name.toLowerCase()));
    }
    const up = v.folder.replace(/[^\\]*\\$/, '');
    if (/^[A-Z]:\\.+/.test(v.folder)) folders.appendChild(folderRow('[..]', up));
    for (const d of l.folders) folders.appendChild(folderRow('[' + d + ']', v.folder + d + '\\'));
    drives.replaceChildren();
    for (const d of l.drives) { const o = el('option', '', d.toLowerCase()); o.value = d; drives.appendChild(o); }
    drives.value = v.folder.slice(0, 2).toUpperCase();
  }
  function folderRow(label, path) {
    const row = pickRow(label, false);
    row.path = path;
    return row;
  }
  function ok(confirmed) {
    const name = nameBox.value.trim();
    if (!name) return;
    if (/[*?]/.test(name)) { // a pattern of its own: the list shows what it takes
      v.filters.push([name, name]);
      v.filter = v.filters.length - 1;
      type.appendChild(el('option', '', name)).value = v.filter;
      type.value = v.filter;
      fill();
      return;
    }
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

function pickRow(text, selected) {
  const row = el('div', selected ? 'sel' : '', text);
  row.setAttribute('role', 'option');
  row.setAttribute('aria-selected', String(selected));
  return row;
}

// A list of the chooser (files or folders): a click or an arrow key selects a row, a double
// click or Enter takes it.
function pickList(role, select, take) {
  const e = el('div', 'pick');
  e.dataset.role = role;
  e.tabIndex = 0;
  e.setAttribute('role', 'listbox');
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
  for (const r of listEl.children) {
    r.classList.toggle('sel', r === row);
    r.setAttribute('aria-selected', String(r === row));
  }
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

// A box of the page's own (the chooser's questions): Yes and No, or OK. Modal to the chooser,
// which takes no input until it is answered.
function question(text, askYesNo, yes, back) {
  const owner = chooserView && chooserView.win;
  const close = () => {
    questions.splice(questions.indexOf(win), 1);
    win.remove();
    if (owner) owner.inert = false;
    restack([...desktopEl().children].map((w) => w.dataset.key));
    if (back) back.focus();
  };
  const buttons = askYesNo ? [['Yes', () => { close(); yes(); }], ['No', close]] : [['OK', close]];
  const win = boxWindow('question', 'q' + (++ids), state.chooser ? state.chooser.title : 'Open',
                        text, askYesNo ? '?' : '!', buttons);
  questions.push(win);
  if (owner) owner.inert = true;
  desktopEl().appendChild(win);
  centre(win);
  restack([...desktopEl().children].map((w) => w.dataset.key));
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

// Several beeps in one message sound one after another.
function beepEvent(ev) {
  let n = 1;
  try { n = Math.max(1, Math.min(8, JSON.parse(ev.data).count || 1)); } catch (e) { /* one */ }
  for (let i = 0; i < n; ++i) setTimeout(beep, i * 250);
}

// ---- the keyboard of the dialog manager, for the active status window ----

const DIALOG_KEYS = ['Tab', 'Enter', 'Escape', 'ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown'];
const LIST_KEYS = ['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End'];

// The focused list scrolls as a list box does: a line, a page, to either end.
function scrollList(e, key) {
  const line = e.firstElementChild ? e.firstElementChild.offsetHeight : 20;
  const page = Math.max(line, e.clientHeight - line);
  const by = { ArrowUp: -line, ArrowDown: line, PageUp: -page, PageDown: page,
               Home: -e.scrollHeight, End: e.scrollHeight }[key];
  e.scrollTop += by;
}

function dialogKey(ev, v, w) {
  const focused = w.controls.find((c) => c.handle === w.focus);
  if (ev.altKey && ev.key === ' ') {
    ev.preventDefault();
    if (w.sysmenu) openMenu(w, v.win.querySelector('.sysmenu'));
    return;
  }
  if (ev.altKey || ev.ctrlKey || ev.metaKey) return;
  if (focused && focused.type === 'list' && LIST_KEYS.includes(ev.key)) {
    ev.preventDefault();
    scrollList(v.controls.get(focused.handle), ev.key);
    return;
  }
  if (ev.key === ' ') { // Space presses the focused button, as a click would
    ev.preventDefault();
    if (focused && ['push', 'defpush', 'radio'].includes(focused.type))
      post('/api/click', { handle: focused.handle });
    return;
  }
  if (!DIALOG_KEYS.includes(ev.key)) return;
  ev.preventDefault();
  post('/api/key', { handle: w.handle, key: ev.key });
}

document.addEventListener('keydown', (ev) => {
  if (away || ev.defaultPrevented) return;
  const at = document.activeElement && document.activeElement.closest('.window');
  const win = at || windowByKey(desk.active);
  if (!win || win.inert || !win.classList.contains('dialog')) return;
  const w = state.windows.find((x) => x.handle === +win.dataset.handle && !x.iconic);
  const v = w && windowViews.get(w.handle);
  if (v) dialogKey(ev, v, w);
});
document.addEventListener('click', () => { if (menuFor) closeMenu(); });

// The links to the other pages stand in the corner of what is seen of the desktop, clear of its
// scroll bars, which come and go with the windows and the screen's size.
function placeLinks() {
  const d = document.getElementById('desktop');
  const links = document.getElementById('pages');
  setStyle(links, 'right', 8 + d.offsetWidth - d.clientWidth + 'px');
  setStyle(links, 'bottom', 8 + d.offsetHeight - d.clientHeight + 'px');
}
new ResizeObserver(placeLinks).observe(document.getElementById('desktop'));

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
  for (const m of [windowViews, iconViews, lists, viewerWindows, viewerTexts, boxWindows, desk.moved])
    m.clear();
  chooserView = null;
  questions.length = 0;
  desk.order = [];
  desk.active = null;
  for (const id of ['windows', 'icons']) document.getElementById(id).replaceChildren();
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
    drawDesktop();
    document.body.dataset.ready = '1';
  });
  events.addEventListener('lines', addLines);
  events.addEventListener('beep', beepEvent);
  events.onerror = () => {
    events.close();
    events = null;
    showAway(AWAY);
    retry();
  };
}
connect();
