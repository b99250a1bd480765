// view.js - the mailbox view's script: the list from the API, drawn only where it is scrolled to
// and fetched a block at a time as it comes into sight, following changes with a long poll, the
// search box, the message opened below the list with its HTML in a sandboxed frame, and
// deletes. Every text of a message is put in as text, never as markup.
'use strict';

const TOKEN = document.querySelector('meta[name="token"]').content;
const BLOCK = 100;        // messages fetched at once
const ROW_H = 25;         // px, as view.css sets a row
const AROUND = 20;        // rows drawn beyond each edge of the list's window
const CHANGE_WAIT_S = 25; // how long one poll for changes waits in the daemon
const RETRY_MS = 2000;
const REDRAW_GAP_MS = 300;

const state = {
  total: 0, generation: -1, indexing: false, query: '',
  blocks: new Map(), // block number -> its messages, for the query and generation shown
  asked: new Set(),  // blocks on their way
  shown: [], selected: new Set(), open: null, remote: false, tab: 'html', armedAll: false,
};
const $ = (id) => document.getElementById(id);

async function api(path, options = {}) {
  const r = await fetch('/api/v1/' + path, {
    ...options, headers: { Authorization: 'Bearer ' + TOKEN }, cache: 'no-store',
  });
  $('offline').hidden = true;
  return r;
}

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function size(n) {
  if (n < 1024) return n + ' B';
  if (n < 1024 * 1024) return (n / 1024).toFixed(1) + ' KB';
  return (n / 1024 / 1024).toFixed(1) + ' MB';
}

// "2026-12-19 06:17" in the browser's time zone.
function when(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  if (isNaN(d)) return iso;
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
    two(d.getHours()) + ':' + two(d.getMinutes());
}

function query() {
  const p = new URLSearchParams();
  const text = $('search').value.trim();
  if (text) p.set($('bodies').checked ? 'q' : 'search', text);
  return p.toString();
}

// ---- the list ----

// One block of the list; the answer's total and generation are the list's from then on. A
// block answered for an older query is dropped.
async function fetchBlock(n, q) {
  const r = await api('messages?' + (q ? q + '&' : '') + 'limit=' + BLOCK + '&offset=' + n * BLOCK);
  if (!r.ok) throw new Error(r.status);
  const list = await r.json();
  return q === state.query ? list : null;
}

function learn(list) {
  state.total = list.total;
  state.generation = list.generation;
  state.indexing = list.indexing;
  state.indexed = list.mailboxBytes ? list.indexedBytes / list.mailboxBytes : 1;
}

// The blocks the list's window shows now.
function blocksInSight() {
  const box = $('list');
  const first = Math.max(0, Math.floor(box.scrollTop / ROW_H) - AROUND);
  const last = Math.min(state.total, Math.ceil((box.scrollTop + box.clientHeight) / ROW_H) + AROUND);
  const out = [];
  for (let b = Math.floor(first / BLOCK); b * BLOCK < Math.max(last, 1); b++) out.push(b);
  return out;
}

async function fillSight() {
  const q = state.query;
  const wanted = blocksInSight().filter((b) => !state.blocks.has(b) && !state.asked.has(b));
  for (const b of wanted) state.asked.add(b);
  try {
    await Promise.all(wanted.map(async (b) => {
      const list = await fetchBlock(b, q);
      if (!list || list.generation !== state.generation) return;
      state.blocks.set(b, list.messages);
    }));
  } finally {
    for (const b of wanted) state.asked.delete(b);
  }
  drawList();
}

// The list anew (a change or a new search): the blocks in sight fetched again, the first of
// them telling the total, and put in place together, so that the rows never blank meanwhile.
async function loadList() {
  const q = state.query;
  const first = blocksInSight()[0] || 0;
  const head = await fetchBlock(first, q);
  if (!head) return;
  learn(head);
  const blocks = new Map([[first, head.messages]]);
  const rest = blocksInSight().filter((b) => b !== first);
  const lists = await Promise.all(rest.map((b) => fetchBlock(b, q)));
  if (q !== state.query) return;
  rest.forEach((b, i) => { if (lists[i] && lists[i].generation === head.generation) blocks.set(b, lists[i].messages); });
  state.blocks = blocks;
  const ids = new Set([].concat(...blocks.values()).map((m) => m.id));
  for (const id of [...state.selected]) if (!ids.has(id)) state.selected.delete(id);
  drawList();
  fillSight();
}

function row(m) {
  const tr = el('tr');
  tr.dataset.id = m.id;
  if (!m.read) tr.classList.add('unread');
  if (state.open && state.open.id === m.id) tr.classList.add('open');
  const box = el('input');
  box.type = 'checkbox';
  box.checked = state.selected.has(m.id);
  box.addEventListener('click', (e) => { e.stopPropagation(); select(m.id, box.checked); });
  const pick = el('td');
  pick.appendChild(box);
  const from = el('td', m.from);
  if (m.sender && !m.from.includes(m.sender)) from.appendChild(el('span', ' ' + m.sender, 'sender'));
  from.title = m.from + (m.sender ? ' (envelope ' + m.sender + ')' : '');
  const to = el('td', m.to.join(', '));
  to.title = to.textContent;
  const subject = el('td', m.subject || '(no subject)');
  subject.title = subject.textContent;
  const clip = el('td');
  if (m.attachments > 0) {
    clip.appendChild(el('span', String(m.attachments), 'clip'));
    clip.title = m.attachments + (m.attachments === 1 ? ' attachment' : ' attachments');
  }
  for (const td of [pick, el('td', when(m.date)), from, to, subject, el('td', size(m.size), 'size'), clip])
    tr.appendChild(td);
  tr.addEventListener('click', () => openMessage(m.id));
  return tr;
}

// A row not fetched yet.
function waitingRow() {
  const tr = el('tr', undefined, 'waiting');
  const td = el('td', '\u2026');
  td.colSpan = 7;
  tr.appendChild(td);
  return tr;
}

function spacer(id, rows) {
  const td = $(id).rows[0].cells[0];
  td.style.height = rows * ROW_H + 'px';
  $(id).hidden = rows === 0;
}

function drawList() {
  const box = $('list');
  const first = Math.min(state.total, Math.max(0, Math.floor(box.scrollTop / ROW_H) - AROUND));
  const last = Math.min(state.total, Math.ceil((box.scrollTop + box.clientHeight) / ROW_H) + AROUND);
  const rows = [];
  state.shown = [];
  for (let i = first; i < last; i++) {
    const block = state.blocks.get(Math.floor(i / BLOCK));
    const m = block && block[i % BLOCK];
    if (m) state.shown.push(m);
    rows.push(m ? row(m) : waitingRow());
  }
  spacer('above', first);
  $('rows').replaceChildren(...rows);
  spacer('below', state.total - last);
  $('empty').hidden = state.total > 0 || state.indexing;
  let count = state.total === 1 ? '1 message' : state.total.toLocaleString('en') + ' messages';
  if (state.indexing) count += ' \u00b7 still indexing, ' + Math.floor(state.indexed * 100) + '% read';
  $('count').textContent = count;
  $('delete-selected').disabled = state.selected.size === 0;
  $('select-all').checked = state.shown.length > 0 && state.shown.every((m) => state.selected.has(m.id));
  disarmAll();
}

let drawPending = false;
function scrolled() {
  if (drawPending) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    drawList();
    fillSight();
  });
}

function select(id, on) {
  if (on) state.selected.add(id); else state.selected.delete(id);
  drawList();
}

// The list follows the mailbox: each answer tells of a change, or of none within the wait.
async function followChanges() {
  for (;;) {
    try {
      const r = await api('changes?after=' + state.generation + '&timeout=' + CHANGE_WAIT_S);
      if (!r.ok) throw new Error(r.status);
      const { generation } = await r.json();
      if (generation !== state.generation) {
        await loadList();
        // A mailbox that changes all the time (mail pouring in, the index being built) is
        // drawn a few times a second, not at every change.
        await new Promise((done) => setTimeout(done, REDRAW_GAP_MS));
      }
    } catch (e) {
      $('offline').hidden = false;
      await new Promise((done) => setTimeout(done, RETRY_MS));
    }
  }
}

// ---- one message ----

function envelopeLine(dl, name, value) {
  if (!value) return;
  dl.appendChild(el('dt', name));
  dl.appendChild(el('dd', value));
}

function attachmentLink(m, a) {
  const li = el('li');
  const link = el('a', a.filename || (a.contentId ? 'inline part <' + a.contentId + '>' : 'part ' + a.index));
  link.href = '/mail/messages/' + encodeURIComponent(m.id) + '/attachments/' + a.index;
  link.setAttribute('download', '');
  li.appendChild(link);
  li.appendChild(document.createTextNode(' ' + a.contentType + ', ' + size(a.size)));
  return li;
}

function frameAddress() {
  return '/mail/messages/' + encodeURIComponent(state.open.id) + '/html' + (state.remote ? '?remote=1' : '');
}

async function openMessage(id) {
  const r = await api('messages/' + encodeURIComponent(id) + '?read=1');
  if (!r.ok) return;
  const m = await r.json();
  state.open = m;
  state.remote = false;
  $('message').hidden = false;
  $('subject').textContent = m.subject || '(no subject)';
  const dl = $('envelope');
  dl.replaceChildren();
  envelopeLine(dl, 'Date', when(m.date));
  envelopeLine(dl, 'From', m.from);
  envelopeLine(dl, 'To', m.to.join(', '));
  envelopeLine(dl, 'Envelope from', m.envelope.from);
  envelopeLine(dl, 'Envelope to', m.envelope.to.join(', '));
  envelopeLine(dl, 'Separator', m.envelope.separator);
  envelopeLine(dl, 'Size', size(m.size));
  $('eml').href = '/mail/messages/' + encodeURIComponent(m.id) + '/raw';
  $('eml').setAttribute('download', m.id + '.eml');
  $('attachments').replaceChildren(...m.attachments.map((a) => attachmentLink(m, a)));
  $('tab-text').textContent = m.text;
  const heads = $('tab-headers').tBodies[0];
  heads.replaceChildren(...m.headers.map((h) => {
    const tr = el('tr');
    tr.appendChild(el('td', h.name + ':'));
    tr.appendChild(el('td', h.value));
    return tr;
  }));
  $('tab-source').textContent = '';
  showTab(m.html ? 'html' : 'text');
  for (const block of state.blocks.values())
    for (const item of block) if (item.id === m.id) item.read = true;
  for (const tr of $('rows').children) {
    tr.classList.toggle('open', tr.dataset.id === m.id);
    if (tr.dataset.id === m.id) tr.classList.remove('unread');
  }
}

async function showTab(tab) {
  state.tab = tab;
  for (const b of $('tabs').children) b.classList.toggle('on', b.dataset.tab === tab);
  for (const t of document.querySelectorAll('.tab')) t.classList.toggle('on', t.id === 'tab-' + tab);
  const m = state.open;
  $('blocked').hidden = !(tab === 'html' && m.html && m.remote && !state.remote);
  const frame = $('frame');
  if (tab === 'html') {
    const want = m.html ? frameAddress() : 'about:blank';
    if (frame.getAttribute('src') !== want) frame.src = want;
  }
  if (tab === 'source' && !$('tab-source').textContent) {
    const r = await api('messages/' + encodeURIComponent(m.id) + '/raw');
    if (r.ok && state.open === m) $('tab-source').textContent = await r.text();
  }
}

// ---- deletes ----

// gone: the IDs deleted, or null for all of them.
async function remove(path, gone) {
  const r = await api(path, { method: 'DELETE' });
  if (r.ok && state.open && (gone === null || gone.includes(state.open.id))) closeMessage();
  await loadList();
}

function closeMessage() {
  state.open = null;
  $('message').hidden = true;
  $('frame').removeAttribute('src');
}

// "Delete all" asks once more on its own button, for a few seconds.
function disarmAll() {
  state.armedAll = false;
  $('delete-all').textContent = 'Delete all';
}

function deleteAll() {
  if (!state.armedAll) {
    state.armedAll = true;
    $('delete-all').textContent = 'Really delete all ' + state.total + '?';
    setTimeout(disarmAll, 4000);
    return;
  }
  disarmAll();
  state.selected.clear();
  remove('messages', null);
}

// ---- start ----

let searchTimer = 0;
function searchSoon() {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    state.query = query();
    state.blocks = new Map();
    $('list').scrollTop = 0;
    loadList();
  }, 200);
}

$('search').addEventListener('input', searchSoon);
$('bodies').addEventListener('change', searchSoon);
$('list').addEventListener('scroll', scrolled);
window.addEventListener('resize', scrolled);
$('select-all').addEventListener('click', () => {
  const on = $('select-all').checked;
  for (const m of state.shown) if (on) state.selected.add(m.id); else state.selected.delete(m.id);
  drawList();
});
$('delete-selected').addEventListener('click', () => {
  const ids = [...state.selected];
  state.selected.clear();
  remove('messages?ids=' + ids.map(encodeURIComponent).join(','), ids);
});
$('delete-all').addEventListener('click', deleteAll);
$('delete-one').addEventListener('click', () => {
  const id = state.open.id;
  state.selected.delete(id);
  remove('messages/' + encodeURIComponent(id), [id]);
});
$('load-remote').addEventListener('click', () => { state.remote = true; showTab('html'); });
for (const b of $('tabs').children) b.addEventListener('click', () => showTab(b.dataset.tab));

loadList().then(() => {
  document.body.dataset.ready = '1';
  followChanges();
});
