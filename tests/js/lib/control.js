// Builds the control window's logic in a vm context with test facilities:
// a settable wall clock, storage in memory, a recording bridge and a minimal
// document holding only the elements a test asks for.
'use strict';
const { loadScripts } = require('./scripts');

const SCRIPTS = ['fxextra.js', 'engine.js', 'tools.js', 'model.js', 'edit.js', 'control.js', 'autosave.js', 'app.js'];

class MemoryStorage {
  constructor(init = {}) {
    this.map = new Map(Object.entries(init));
    this.writes = [];
    this.broken = false;
  }
  getItem(k) {
    if (this.broken) throw new Error('SecurityError');
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.broken) throw new Error('QuotaExceededError');
    this.map.set(k, String(v));
    this.writes.push([k, String(v)]);
  }
  removeItem(k) { this.map.delete(k); }
}

// Plain stand-ins for page elements: what the script sets is what a test reads.
class Element {
  constructor(id) {
    this.id = id;
    this.textContent = '';
    this.hidden = true;
    this.value = '';
    this.disabled = false;
    this.children = [];
    this.classes = new Set();
    this.classList = {
      add: (c) => this.classes.add(c),
      remove: (c) => this.classes.delete(c),
      toggle: (c, on) => ((on === undefined ? !this.classes.has(c) : on) ? this.classes.add(c) : this.classes.delete(c)),
      contains: (c) => this.classes.has(c),
    };
  }
}

function fakeDoc(ids = []) {
  const els = new Map(ids.map((id) => [id, new Element(id)]));
  return {
    els,
    documentElement: new Element('html'),
    getElementById: (id) => els.get(id) || null,
    querySelectorAll: () => [],
  };
}

function bridge(desk) {
  const emits = [];
  const handlers = {};
  return {
    emits,
    handlers,
    desk,
    src: (p) => 'asset://' + p,
    emit: (name, payload) => { emits.push([name, JSON.parse(JSON.stringify(payload))]); return Promise.resolve(); },
    listen: (name, fn) => { handlers[name] = fn; return Promise.resolve(() => {}); },
    label: () => 'main',
  };
}

// Small deterministic generator so ids and random choices repeat run to run.
function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const T0 = 1_700_000_000_000;

// An engine that records what the control window hands it. `cycles` gives
// video pass lengths in seconds by clip id (0 = not loaded yet).
function recordingEngine() {
  const e = {
    states: [], frames: [], audio: [], mixes: [], taps: [], cycles: {}, refreshed: 0,
    setState(S) { e.states.push(JSON.parse(JSON.stringify(S))); },
    frame(dt, now, ctx) { e.frames.push({ dt, now, ctx }); },
    genThumbs: () => ({ plasma: 'data:image/jpeg;base64,cGxhc21h' }),
    setAudio(a) { e.audio.push(a); },
    mixAudio(now) { e.mixes.push(now); },
    setTap(s) { e.taps.push(s); },
    position: () => 0.25,
    cycle: (c) => e.cycles[c.id] || 0,
    refreshText() { e.refreshed++; },
  };
  return e;
}

// opts: desk (default true), storage (initial keys), ids (document elements),
// random (a function), extra env members.
function control(opts = {}) {
  const ctx = loadScripts(SCRIPTS, { TextEncoder, TextDecoder });
  const clock = { t: opts.t ?? T0, perf: 1000 };
  const storage = new MemoryStorage(opts.storage);
  const doc = fakeDoc(opts.ids || ['toast']);
  const QZB = bridge(opts.desk ?? true);
  const frames = [];
  const engine = recordingEngine();
  const engineOptions = [];
  const QZ = Object.assign({}, ctx.QZ, {
    createEngine: (canvas, o) => { engineOptions.push({ canvas, o }); return engine; },
  });
  const win = Object.assign(new EventTarget(), { location: { href: 'file:///index.html' } });
  const env = Object.assign({
    QZ,
    QZB,
    QZTools: ctx.QZTools,
    QZEdit: ctx.QZEdit,
    QZAutosave: ctx.QZAutosave,
    // The control-id dispatcher and assignments only when a test asks.
    QZControl: opts.withControl ? ctx.QZControl : undefined,
    storage,
    now: () => clock.t,
    perf: () => clock.perf,
    raf: (fn) => frames.push(fn),
    // Looked up at call time so node's mock timers apply.
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (t) => clearTimeout(t),
    random: opts.random || rng(7),
    doc,
    win,
  }, opts.env || {});
  const app = ctx.QZApp(env);
  // Runs the next animation frame at wall-clock time t (performance clock
  // advanced by the same amount unless perf is given).
  const frame = (t, perf) => {
    clock.perf = perf ?? clock.perf + (t - clock.t);
    clock.t = t;
    frames.shift()();
  };
  return { app, ctx, env, clock, storage, doc, QZB, frames, frame, engine, engineOptions, win };
}

// Replaces ids by where they are defined (layer "L0", clip "L0/1/3" = layer,
// bank, column; group "G0"), so expected shows can be written by hand.
function named(show) {
  const names = new Map();
  show.L.forEach((l, li) => {
    names.set(l.id, 'L' + li);
    l.banks.forEach((row, b) => row.forEach((c, ci) => { if (c) names.set(c.id, `L${li}/${b}/${ci}`); }));
  });
  (show.groups || []).forEach((g, i) => names.set(g.id, 'G' + i));
  const walk = (v) => {
    if (Array.isArray(v)) return v.map(walk);
    if (v === null || typeof v !== 'object') return v;
    const o = {};
    for (const [k, x] of Object.entries(v)) {
      o[k] = ['id', 'act', 'prev', 'group'].includes(k) && names.has(x) ? names.get(x) : walk(x);
    }
    return o;
  };
  return walk(show);
}

module.exports = { control, named, rng, MemoryStorage, T0 };
