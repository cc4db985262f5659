// The shell's object in every page of the program: commands, events, dialogs
// and windows, carried as POST requests on the app scheme. Injected before any
// page script; the shell fills in the values between @ signs per window.
(() => {
  'use strict';
  const KEY = @KEY@;
  const LABEL = @LABEL@;
  const FILES = @FILES@;
  const ALLOWED = @ALLOWED@;
  const AUTOMATION = @AUTOMATION@;
  const DATA = @DATA@;
  const ORIGIN = 'trelvix://app';
  const NAME = /^[A-Za-z0-9\-/:_]+$/;

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  // One request to the shell; resolves with the JSON answer, rejects with its text.
  async function post(path, body, extra) {
    const headers = Object.assign({ 'x-trelvix-key': KEY }, extra);
    const r = await fetch(ORIGIN + '/' + path, { method: 'POST', headers, body, cache: 'no-store' });
    if (r.ok && r.headers && r.headers.get('content-type') === 'application/octet-stream') return new Uint8Array(await r.arrayBuffer());
    const text = await r.text();
    let value;
    try { value = JSON.parse(text); } catch (_) { value = text; }
    if (r.ok) return value;
    throw value;
  }

  function op(name, args) {
    if (!ALLOWED) return Promise.reject('la ventana `' + LABEL + '` no tiene permiso para ' + name);
    return post('__shell/' + name, JSON.stringify(args === undefined ? {} : args), { 'x-trelvix-body': 'json' });
  }

  // A native command: JSON arguments, or a byte body; the page's headers go
  // with either, so a command that reads them sees them whatever the body.
  function invoke(cmd, args, options) {
    const path = '__cmd/' + encodeURIComponent(String(cmd));
    const raw = isBytes(args);
    const extra = raw ? { 'x-trelvix-body': 'raw', 'content-type': 'application/octet-stream' }
      : { 'x-trelvix-body': 'json' };
    const given = options && options.headers ? options.headers : {};
    const entries = typeof Headers !== 'undefined' && given instanceof Headers
      ? Array.from(given.entries()) : Object.entries(given);
    const names = [];
    for (const [k, v] of entries) {
      const lower = String(k).toLowerCase();
      if (lower.startsWith('x-trelvix-')) continue;
      extra[lower] = String(v);
      names.push(lower);
    }
    if (names.length || raw) extra['x-trelvix-headers'] = names.join(',');
    return post(path, raw ? args : JSON.stringify(args === undefined ? {} : args), extra);
  }

  // Events: listeners of this page by name; the shell calls deliver().
  const listeners = new Map();
  function listen(name, fn) {
    if (!NAME.test(String(name))) return Promise.reject('nombre de evento no válido: ' + name);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => fn(e);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const s = listeners.get(name); if (s) s.delete(entry); });
  }
  function emit(name, payload) {
    if (!NAME.test(String(name))) return Promise.reject('nombre de evento no válido: ' + name);
    return op('event/emit', { event: name, payload: payload === undefined ? null : payload }).then(() => undefined);
  }
  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn({ event: name, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  // Word to the shell that this page has taken a batch of a receiver's
  // events, so that the next batch may come: at the page's next frame, and
  // later while the page holds (it still works off what it has), at most
  // HOLD_MS in all. Meanwhile the receiver keeps the latest of what comes.
  // A page that gets no frames (hidden, or a view that decides it is not
  // seen) answers by the timer.
  const HOLD_MS = 1000;
  const FRAME_MS = 16;
  const STALL_MS = 250;
  let holding = null;
  let settling = null;
  function nextFrame(fn) {
    let done = false;
    const run = () => { if (!done) { done = true; fn(); } };
    if (document.visibilityState === 'hidden') { setTimeout(run, FRAME_MS); return; }
    requestAnimationFrame(run);
    setTimeout(run, STALL_MS);
  }
  function settled() {
    if (!settling) {
      settling = new Promise((resolve) => {
        const since = performance.now();
        const check = () => {
          let hold = false;
          try { hold = !!(holding && holding()); } catch (_) { hold = false; }
          if (hold && performance.now() - since < HOLD_MS) { nextFrame(check); return; }
          settling = null;
          resolve();
        };
        nextFrame(check);
      });
    }
    return settling;
  }
  // fn() true: the page still has input waiting from the last batches.
  function hold(fn) { holding = typeof fn === 'function' ? fn : null; }

  // Local paths to URLs of the loopback file server, every segment encoded.
  function src(path) {
    const p = String(path);
    const parts = p.split('/').map(encodeURIComponent).join('/');
    return FILES + (p.startsWith('/') ? '' : '/') + parts;
  }

  // Paths on this machine are POSIX paths.
  function dirname(p) {
    const s = String(p).replace(/\/+$/, '');
    if (s === '') return String(p).startsWith('/') ? '/' : '.';
    const i = s.lastIndexOf('/');
    if (i < 0) return '.';
    return i === 0 ? '/' : s.slice(0, i).replace(/\/+$/, '') || '/';
  }
  function join(...parts) {
    let out = '';
    for (const raw of parts) {
      const part = String(raw);
      if (part === '') continue;
      if (part.startsWith('/') || out === '') out = part;
      else out = out.replace(/\/+$/, '') + '/' + part;
    }
    return out || '.';
  }

  // A window by label. created/error settle from its creation; destroyed comes
  // from the shell when the window goes, whoever closed it.
  class Win {
    constructor(label, creation) {
      this.label = label;
      this._creation = creation;
    }
    close() { return op('window/close', { label: this.label }); }
    setFullscreen(on) { return op('window/set-fullscreen', { label: this.label, on: !!on }); }
    isFullscreen() { return op('window/is-fullscreen', { label: this.label }); }
    once(event, fn) {
      if (event === 'created' || event === 'error') {
        if (!this._creation) return Promise.resolve(() => {});
        let live = true;
        this._creation.then(() => { if (live && event === 'created') fn({ label: this.label }); },
          (e) => { if (live && event === 'error') fn({ label: this.label, payload: e }); });
        return Promise.resolve(() => { live = false; });
      }
      if (event === 'destroyed') {
        let stop = null;
        const p = listen('trelvix:window-destroyed', (e) => {
          if (!e.payload || e.payload.label !== this.label) return;
          if (stop) stop();
          fn({ label: this.label });
        });
        return p.then((s) => { stop = s; return s; });
      }
      return Promise.reject('evento de ventana desconocido: ' + event);
    }
  }

  const window_ = {
    current: () => new Win(LABEL, null),
    get: (label) => op('window/exists', { label }).then((yes) => (yes ? new Win(label, null) : null)),
    create(label, options) {
      const creation = op('window/create', Object.assign({}, options, { label }));
      creation.catch(() => {});
      return new Win(label, creation);
    },
    monitors: () => op('window/monitors', {}),
    currentMonitor: () => op('window/current-monitor', { label: LABEL }),
  };

  const dialog = {
    open: (options) => op('dialog/open', options || {}),
    save: (options) => op('dialog/save', options || {}),
    message: (text, options) => op('dialog/message', Object.assign({}, options, { message: String(text) })).then(() => undefined),
    ask: (text, options) => op('dialog/ask', Object.assign({}, options, { message: String(text) })),
  };

  const webview = {
    // fn gets {type: 'over' | 'drop' | 'leave', paths, position: {x, y}} in physical pixels.
    onDragDrop: (fn) => listen('trelvix:drag-drop', (e) => fn(e.payload)),
  };

  const shell = {
    label: LABEL,
    invoke,
    src,
    event: { emit, listen, hold },
    path: { dirname, join, appDataDir: () => DATA },
    window: window_,
    webview,
    dialog,
    __deliver: deliver,
    __settled: settled,
  };
  if (AUTOMATION) shell.automation = { emitFromThread: (name, payload) => op('automation/emit-from-thread', { event: name, payload }) };
  Object.freeze(shell);
  Object.defineProperty(window, '__TRELVIX_SHELL__', { value: shell, enumerable: false, configurable: false, writable: false });

  // Native boxes instead of the page's own; confirm answers asynchronously.
  if (ALLOWED) {
    window.alert = (message) => { dialog.message(message === undefined ? '' : message).catch(() => {}); };
    window.confirm = (message) => dialog.ask(message === undefined ? '' : message).catch(() => false);
  }
})();
