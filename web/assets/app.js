// The shop-floor page: the machines, the transfer log and sending, in plain
// ES2020 over the service's JSON API.
//
// How it works: one EventSource on api/events brings every machine change
// ("machines", the whole list) and news of new log rows ("log"); the screens
// are sections shown by the URL's hash (#machines, #log, #send). Reading is
// open; actions (send, upload, cancel, sign out) need a session: the server
// keeps it in an HttpOnly cookie and hands out a CSRF token that lives only in
// this page's memory and goes with every POST as X-CSRF-Token. After a reload
// the page asks api/session for it again. Every text from the server goes
// into the page through textContent, never as markup.
'use strict';

const $ = (id) => document.getElementById(id);

const state = {
  machines: [], // the last list from the service
  session: { signedIn: false, actions: false, csrf: '' },
  log: { oldestId: null, pagedBack: false, stale: false, loading: false },
  send: { machine: '', program: '', loadedFor: '' },
  uploadFile: null, // the file a 409 offered to replace
};

const LOG_PAGE_ROWS = 50;

// ---- talking to the service ------------------------------------------------

// The text of an error answer: the server's {"error": ...}, else the status.
async function errorText(res) {
  try {
    const body = await res.clone().json();
    if (body && typeof body.error === 'string' && body.error) return body.error;
  } catch (_) {
    // not JSON: say the status instead of showing whatever came
  }
  return `the service answered ${res.status} ${res.statusText}`.trim();
}

// A request to the API. Returns {ok, status, data, error, res}; never throws,
// so a dropped connection is an error text like any other.
async function api(path, { method = 'GET', json, body, headers = {} } = {}) {
  const h = { ...headers };
  if (method !== 'GET' && state.session.csrf) h['X-CSRF-Token'] = state.session.csrf;
  if (json !== undefined) {
    h['Content-Type'] = 'application/json';
    body = JSON.stringify(json);
  }
  let res;
  try {
    res = await fetch(path, { method, body, headers: h, credentials: 'same-origin' });
  } catch (e) {
    return { ok: false, status: 0, error: 'the service cannot be reached' };
  }
  if (!res.ok) {
    const error = await errorText(res);
    // An action the server will not take from us: the session is gone or never was.
    if ((res.status === 401 || res.status === 403) && method !== 'GET' && path !== 'api/login') {
      signedOut();
      $('token').focus();
    }
    return { ok: false, status: res.status, error, res };
  }
  const type = res.headers.get('Content-Type') || '';
  let data = null;
  if (type.includes('application/json')) {
    try {
      data = await res.json();
    } catch (e) {
      return { ok: false, status: res.status, error: 'the service sent JSON that does not parse', res };
    }
  } else {
    data = await res.text();
  }
  return { ok: true, status: res.status, data, res };
}

const enc = encodeURIComponent;

function showError(text) {
  $('error-text').textContent = text;
  $('error').hidden = false;
}

function clearError() {
  $('error').hidden = true;
}

// ---- small helpers for building the page -----------------------------------

function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('data-') || k.startsWith('aria-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) if (c != null) e.append(c);
  return e;
}

function formatBytes(n) {
  if (typeof n !== 'number' || n < 0) return '';
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

function formatSeconds(s) {
  s = Math.max(0, Math.round(s));
  const m = Math.floor(s / 60);
  return m > 0 ? `${m} min ${String(s % 60).padStart(2, '0')} s` : `${s} s`;
}

// Log times come as UTC ("2026-12-13T11:42:10Z"); the shop reads its own clock.
function formatTime(iso) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return iso || '';
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function rowSummary(r) {
  return `${r.direction} ${r.file} ${r.result}${r.reason ? ` (${r.reason})` : ''}, ${formatTime(r.ended || r.started)}`;
}

// ---- session ---------------------------------------------------------------

function renderSession() {
  const s = state.session;
  document.body.classList.toggle('no-actions', !s.actions);
  $('signin-form').hidden = !s.actions || s.signedIn;
  $('signed-in').hidden = !s.actions || !s.signedIn;
}

function signedOut() {
  state.session.signedIn = false;
  state.session.csrf = '';
  renderSession();
}

async function loadSession() {
  const r = await api('api/session');
  if (!r.ok) {
    showError(r.error);
    return;
  }
  state.session = { signedIn: !!r.data.signedIn, actions: !!r.data.actions, csrf: r.data.csrf || '' };
  renderSession();
}

async function signIn(ev) {
  ev.preventDefault();
  const token = $('token').value;
  const r = await api('api/login', { method: 'POST', json: { token } });
  if (!r.ok) {
    showError(r.error);
    return;
  }
  $('token').value = ''; // the cookie holds the session now, not the page
  state.session.signedIn = true;
  state.session.csrf = r.data.csrf || '';
  clearError();
  renderSession();
}

async function signOut() {
  const r = await api('api/logout', { method: 'POST' });
  if (!r.ok && r.status !== 401 && r.status !== 403) {
    showError(r.error);
    return;
  }
  signedOut();
}

// ---- machines --------------------------------------------------------------

const STATE_LABEL = {
  starting: 'starting',
  listening: 'listening',
  receiving: 'receiving',
  sending: 'sending',
  waiting: 'waiting',
  error: 'error',
};

// What a machine is doing beyond its status line: the send's lines and time
// left, or the whole story when the service sent no status text.
function machineDetail(m) {
  if (m.state === 'sending') {
    const left = m.secondsLeft >= 0 ? `${formatSeconds(m.secondsLeft)} left` : 'time left unknown';
    return `${m.lines ?? 0} lines, ${left}`;
  }
  if (m.text) return '';
  switch (m.state) {
    case 'receiving':
      return `${m.lines ?? 0} lines received`;
    case 'waiting':
      return `sends ${m.file || 'the answer'} in ${formatSeconds(m.delayLeft ?? 0)} (request delay)`;
    case 'error':
      return `${m.error || 'error'}; trying again in ${formatSeconds(m.retryIn ?? 0)}`;
    default:
      return '';
  }
}

function cardFor(m) {
  const id = `machine-${m.name}`;
  let card = $(id);
  if (card) return card;
  card = el('article', { id, class: 'card', 'aria-label': `Machine ${m.name}` },
    el('header', { class: 'card-head' },
      el('h3', { class: 'name', text: m.name }),
      el('span', { class: 'state', id: `state-${m.name}` })),
    el('p', { class: 'port' }),
    el('p', { class: 'text', id: `text-${m.name}` }),
    el('p', { class: 'detail', id: `detail-${m.name}` }),
    el('progress', { class: 'bar', id: `progress-${m.name}`, max: 100, value: 0, hidden: true,
      'aria-label': `Sending to ${m.name}` }),
    el('p', { class: 'queued', id: `queued-${m.name}` }),
    el('p', { class: 'last', id: `last-${m.name}` }),
    el('div', { class: 'buttons' },
      el('button', { type: 'button', class: 'action', id: `send-to-${m.name}`, text: 'Send a program…',
        onclick: () => { state.send.machine = m.name; location.hash = '#send'; } }),
      el('button', { type: 'button', class: 'action', id: `cancel-${m.name}`, text: 'Cancel',
        onclick: () => cancel(m.name) })));
  return card;
}

function renderMachines() {
  const list = $('machines');
  const seen = new Set();
  for (const m of state.machines) {
    const card = cardFor(m);
    seen.add(card.id);
    list.append(card); // keeps the service's order
    card.dataset.state = m.state;
    card.querySelector('.port').textContent = m.port || '';
    $(`state-${m.name}`).textContent = STATE_LABEL[m.state] || m.state;
    $(`text-${m.name}`).textContent = m.text || '';
    const detail = machineDetail(m);
    $(`detail-${m.name}`).textContent = detail;
    $(`detail-${m.name}`).hidden = !detail;
    const bar = $(`progress-${m.name}`);
    bar.hidden = m.state !== 'sending';
    bar.value = m.percent ?? 0;
    $(`queued-${m.name}`).textContent = m.queued > 0 ? `${m.queued} send(s) waiting` : '';
    $(`queued-${m.name}`).hidden = !(m.queued > 0);
    $(`last-${m.name}`).textContent = m.last ? `Last: ${rowSummary(m.last)}` : 'No transfer yet';
    $(`last-${m.name}`).dataset.result = m.last ? m.last.result : '';
    // Cancel only where there is something to cancel.
    $(`cancel-${m.name}`).hidden = !(m.state === 'sending' || m.state === 'waiting' || m.queued > 0);
  }
  for (const card of [...list.children]) if (!seen.has(card.id)) card.remove();
  $('machines-empty').hidden = state.machines.length > 0;
  renderMachineChoices();
  renderSendLive();
}

function setMachines(data) {
  if (!data || !Array.isArray(data.machines)) return;
  state.machines = data.machines;
  renderMachines();
}

async function cancel(name) {
  const r = await api(`api/machines/${enc(name)}/cancel`, { method: 'POST' });
  if (!r.ok) {
    showError(r.error);
    return;
  }
  clearError();
  showSendResult(r.data && r.data.text ? r.data.text : 'cancelled');
}

// ---- live updates ----------------------------------------------------------

let events = null;
let eventsOpenedBefore = false;
const EVENTS_RETRY_MS = 5000;

function onLogNews() {
  if (state.log.pagedBack) {
    $('log-new').hidden = false; // the reader is looking at older rows: do not move them
  } else if (currentView() === 'log') {
    loadLog(false);
  } else {
    state.log.stale = true;
  }
}

function connectEvents() {
  events = new EventSource('api/events');
  events.addEventListener('open', () => {
    $('live').textContent = 'live';
    $('live').dataset.live = 'yes';
    // Rows may have come while the connection was down; the machines come anew by themselves.
    if (eventsOpenedBefore) onLogNews();
    eventsOpenedBefore = true;
  });
  events.addEventListener('error', () => {
    $('live').textContent = 'reconnecting…';
    $('live').dataset.live = 'no';
    // EventSource connects again by itself, except after an answer that is no event stream.
    if (events.readyState === EventSource.CLOSED) {
      setTimeout(connectEvents, EVENTS_RETRY_MS);
    }
  });
  events.addEventListener('machines', (ev) => {
    try {
      setMachines(JSON.parse(ev.data));
    } catch (_) {
      // a broken event is skipped; the next one carries the whole list again
    }
  });
  events.addEventListener('log', onLogNews);
}

// ---- the log ---------------------------------------------------------------

function logQuery(before) {
  const q = new URLSearchParams();
  for (const [key, id] of [['machine', 'log-machine'], ['direction', 'log-direction'],
    ['result', 'log-result'], ['day', 'log-day']]) {
    const v = $(id).value;
    if (v) q.set(key, v);
  }
  if (before != null) q.set('before', String(before));
  q.set('limit', String(LOG_PAGE_ROWS));
  return `api/log?${q}`;
}

function logRow(r) {
  const cell = (label, content, cls) => {
    const td = el('td', { 'data-label': label }, content);
    if (cls) td.className = cls;
    return td;
  };
  const files = el('span', { class: 'file-actions' });
  if (r.stored) {
    files.append(
      el('button', { type: 'button', id: `view-${r.id}`, text: 'View', onclick: () => viewFile(r) }),
      el('a', { id: `download-${r.id}`, href: `api/log/${enc(r.id)}/file?download=1`, text: 'Download',
        download: '' }));
  }
  const size = `${formatBytes(r.bytes)}${r.lines != null ? `, ${r.lines} lines` : ''}`;
  const tr = el('tr', { id: `log-row-${r.id}`, 'data-result': r.result },
    cell('Started', el('time', {
      dateTime: r.started, text: formatTime(r.started), title: `ended ${formatTime(r.ended)}`,
    })),
    cell('Machine', r.machine),
    cell('Direction', r.direction),
    cell('File', r.file, 'file'),
    cell('Size', size),
    cell('Result', el('span', { class: 'result', text: r.result })),
    cell('Reason', r.reason || ''),
    cell('SHA-256', el('code', { text: r.sha256 || '' }), 'sha'),
    cell('', files));
  tr.title = `by ${r.who}`;
  return tr;
}

// Loads the first page (more = false) or the page before the oldest shown.
async function loadLog(more) {
  if (state.log.loading) return;
  state.log.loading = true;
  const r = await api(logQuery(more ? state.log.oldestId : null));
  state.log.loading = false;
  if (!r.ok) {
    showError(r.error);
    return;
  }
  const rows = Array.isArray(r.data.rows) ? r.data.rows : [];
  const body = $('log-rows');
  if (!more) {
    body.replaceChildren();
    state.log.pagedBack = false;
    state.log.stale = false;
    $('log-new').hidden = true;
  } else {
    state.log.pagedBack = true;
  }
  for (const row of rows) body.append(logRow(row));
  if (rows.length > 0) state.log.oldestId = rows[rows.length - 1].id;
  $('log-older').hidden = !r.data.more;
  $('log-empty').hidden = body.children.length > 0;
}

async function viewFile(row) {
  const r = await api(`api/log/${enc(row.id)}/file`);
  if (!r.ok) {
    showError(r.error);
    return;
  }
  $('viewer-title').textContent = `${row.file} from ${row.machine}`;
  $('viewer-text').textContent = r.data;
  $('viewer-download').href = `api/log/${enc(row.id)}/file?download=1`;
  $('viewer-warning').hidden = r.res.headers.get('X-Sha256-Matches') !== 'no';
  $('viewer').hidden = false;
  $('viewer').scrollIntoView({ block: 'nearest' });
}

// ---- sending ---------------------------------------------------------------

// The machine choices of the send screen and the log filter follow the list.
function renderMachineChoices() {
  const names = state.machines.map((m) => m.name);
  for (const [id, keepFirst] of [['send-machine', false], ['log-machine', true]]) {
    const select = $(id);
    const current = [...select.options].slice(keepFirst ? 1 : 0).map((o) => o.value);
    if (current.join('\n') === names.join('\n')) continue;
    const chosen = select.value;
    while (select.options.length > (keepFirst ? 1 : 0)) select.remove(select.options.length - 1);
    for (const n of names) select.append(el('option', { value: n, text: n }));
    if (names.includes(chosen)) select.value = chosen;
  }
  // The chosen machine stays chosen; its programs load once per choice.
  if (names.includes(state.send.machine)) $('send-machine').value = state.send.machine;
  state.send.machine = $('send-machine').value;
  if (state.send.machine && state.send.loadedFor !== state.send.machine) loadPrograms();
}

function renderSendLive() {
  const m = state.machines.find((x) => x.name === state.send.machine);
  const bar = $('send-progress');
  if (!m) {
    $('send-status').textContent = '';
    bar.hidden = true;
    return;
  }
  const detail = machineDetail(m);
  $('send-status').textContent = `${m.name}: ${m.text || m.state}${detail ? ` — ${detail}` : ''}`;
  bar.hidden = m.state !== 'sending';
  bar.value = m.percent ?? 0;
  $('send-cancel').disabled = !(m.state === 'sending' || m.state === 'waiting' || m.queued > 0);
}

async function loadPrograms(select) {
  const machine = state.send.machine;
  state.send.loadedFor = machine;
  const r = await api(`api/machines/${enc(machine)}/programs`);
  if (machine !== state.send.machine) return; // another machine was chosen meanwhile
  const list = $('send-program');
  list.replaceChildren();
  if (!r.ok) {
    showError(r.error);
    return;
  }
  const programs = Array.isArray(r.data.programs) ? r.data.programs : [];
  for (const p of programs) {
    list.append(el('option', { value: p.name, text: `${p.name} (${formatBytes(p.size)})` }));
  }
  if (select && programs.some((p) => p.name === select)) list.value = select;
  else if (programs.some((p) => p.name === state.send.program)) list.value = state.send.program;
  showProgram();
}

async function showProgram() {
  const machine = state.send.machine;
  const name = $('send-program').value;
  state.send.program = name;
  $('program-title').textContent = name ? `Program ${name}` : 'Program';
  if (!name) {
    $('program-text').textContent = '';
    $('tape-img').removeAttribute('src');
    return;
  }
  const base = `api/machines/${enc(machine)}/programs/${enc(name)}`;
  if (!$('tape').hidden) showTape(base, name);
  const r = await api(base);
  if (machine !== state.send.machine || name !== $('send-program').value) return;
  $('program-text').textContent = r.ok ? r.data : '';
  if (!r.ok) showError(r.error);
}

function showTape(base, name) {
  $('tape-caption').textContent = 'The punched tape of the program';
  $('tape-img').hidden = false;
  $('tape-img').src = `${base}/tape.svg`;
  $('tape-img').alt = `Tape of ${name}`;
}

function toggleTape() {
  const tape = $('tape');
  tape.hidden = !tape.hidden;
  $('tape-toggle').textContent = tape.hidden ? 'Show tape' : 'Hide tape';
  $('tape-toggle').setAttribute('aria-expanded', String(!tape.hidden));
  const name = $('send-program').value;
  if (!tape.hidden && name) showTape(`api/machines/${enc(state.send.machine)}/programs/${enc(name)}`, name);
}

function showSendResult(text) {
  $('send-result').textContent = text;
  $('send-result').hidden = !text;
}

async function startSend(ev) {
  ev.preventDefault();
  const program = $('send-program').value;
  if (!state.send.machine || !program) {
    showError('choose a machine and a program first');
    return;
  }
  // "1200" means block N1200, as an operator would say it.
  let block = $('send-block').value.trim().toUpperCase();
  if (/^\d+$/.test(block)) block = `N${block}`;
  const r = await api(`api/machines/${enc(state.send.machine)}/send`, {
    method: 'POST', json: { program, block, force: $('send-force').checked },
  });
  if (!r.ok) {
    showError(r.error);
    return;
  }
  clearError();
  showSendResult(r.data && r.data.text ? r.data.text : `sending ${program}`);
}

async function upload(ev, replace) {
  if (ev) ev.preventDefault();
  const file = replace ? state.uploadFile : $('upload-file').files[0];
  $('upload-replace').hidden = true;
  if (!file) {
    showError('choose a file to upload');
    return;
  }
  const machine = state.send.machine;
  $('upload-result').textContent = '';
  const q = new URLSearchParams({ name: file.name });
  if (replace) q.set('replace', '1');
  const r = await api(`api/machines/${enc(machine)}/programs?${q}`, { method: 'POST', body: file });
  if (!r.ok) {
    if (r.status === 409) {
      // It exists: offer to replace it rather than overwrite unasked.
      state.uploadFile = file;
      $('upload-replace').hidden = false;
      $('upload-result').textContent = `${r.error}`;
      return;
    }
    $('upload-result').textContent = '';
    showError(r.error);
    return;
  }
  clearError();
  const name = (r.data && r.data.name) || file.name;
  $('upload-file').value = '';
  state.uploadFile = null;
  await loadPrograms(name);
  // Said once the list holds it, so that what the reader sees agrees.
  $('upload-result').textContent = `${name} is in ${machine}'s program folder`;
}

// ---- screens ---------------------------------------------------------------

function currentView() {
  const v = location.hash.replace('#', '');
  return ['machines', 'log', 'send'].includes(v) ? v : 'machines';
}

function showView() {
  const v = currentView();
  for (const name of ['machines', 'log', 'send']) {
    $(`view-${name}`).hidden = name !== v;
    const tab = $(`tab-${name}`);
    if (name === v) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  if (v === 'log' && (state.log.oldestId === null || state.log.stale)) loadLog(false);
  if (v === 'send') renderMachineChoices();
}

async function start() {
  $('signin-form').addEventListener('submit', signIn);
  $('signout').addEventListener('click', signOut);
  $('error-close').addEventListener('click', clearError);
  for (const id of ['log-machine', 'log-direction', 'log-result', 'log-day']) {
    $(id).addEventListener('change', () => loadLog(false));
  }
  $('log-filters').addEventListener('submit', (ev) => { ev.preventDefault(); loadLog(false); });
  $('log-clear').addEventListener('click', () => {
    $('log-filters').reset();
    loadLog(false);
  });
  $('log-older').addEventListener('click', () => loadLog(true));
  $('log-newest').addEventListener('click', () => loadLog(false));
  $('viewer-close').addEventListener('click', () => { $('viewer').hidden = true; });
  $('send-machine').addEventListener('change', () => {
    state.send.machine = $('send-machine').value;
    showSendResult('');
    renderSendLive();
    loadPrograms();
  });
  $('send-program').addEventListener('change', showProgram);
  $('send-form').addEventListener('submit', startSend);
  $('send-cancel').addEventListener('click', () => cancel(state.send.machine));
  $('tape-toggle').addEventListener('click', toggleTape);
  $('tape-img').addEventListener('error', () => {
    if (!$('tape-img').getAttribute('src')) return;
    $('tape-img').hidden = true;
    $('tape-caption').textContent = 'The service could not draw the tape of this program.';
  });
  $('upload-form').addEventListener('submit', (ev) => upload(ev, false));
  $('upload-replace').addEventListener('click', () => upload(null, true));
  window.addEventListener('hashchange', showView);

  showView();
  connectEvents();
  await loadSession();
  // The events bring the list at once too; this covers a proxy that holds them back.
  const r = await api('api/machines');
  if (r.ok && state.machines.length === 0) setMachines(r.data);
  else if (!r.ok) showError(r.error);
  document.body.classList.remove('loading');
}

start();
