// The control window's page script. It owns the one show `S`, keeps it in the
// autosave and builds the control window around it.
//
// Everything lives in `createControl(env)`, which takes the page's facilities
// (engine module, bridge, storage, clocks, timers, document) as arguments, so
// that the model, launching and frame-loop logic run the same way in the page
// and under tests. In the control window the script starts itself; loaded
// anywhere without a document it only hands the factory out as `QZApp`.
(function (G) {
  'use strict';

  // Limits of a show.
  const MAX_L = 16;
  const MAX_B = 16;
  const MIN_C = 4;
  const MAX_C = 100;
  const MAX_FX = 12;
  const MAX_G = 8;
  const VERSION = 7;

  // Small vocabularies the show stores numbers of (labels for the interface).
  const TRIGS = ['Normal', 'Alternar (otro clic apaga)', 'Mantener presionado'];
  const AUTOS = ['Apagado', 'Siguiente', 'Anterior', 'Aleatorio'];
  const EVERY = [[0, 'Al terminar'], [4, 'Cada 4 golpes'], [8, 'Cada 8 golpes'], [16, 'Cada 16 golpes'], [32, 'Cada 32 golpes']];
  const SYNCS = [[0, 'Libre'], [4, '4 golpes'], [8, '8 golpes'], [16, '16 golpes'], [32, '32 golpes']];
  const DIRS = ['Adelante', 'Reversa', 'Rebote (ida y vuelta)', 'Una sola vez'];
  const SNAPS = [[0, 'Inmediato'], [1, 'Siguiente golpe'], [4, 'Siguiente compás'], [8, '2 compases']];
  const POSITIONS = ['Arriba izquierda', 'Arriba derecha', 'Abajo izquierda', 'Abajo derecha', 'Centro',
    'Abajo al centro', 'Arriba al centro'];

  // Autosave keys, newest first; only the first is ever written.
  const SAVE_KEYS = ['trelvix-v7', 'trelvix-v6', 'trelvix-v5', 'trelvix-v4'];
  const CLEANED_KEY = 'trelvix-sin-ejemplos';
  const SAVE_DELAY = 300;
  const TOAST_MS = 4500;
  const BAD_SHOW = 'Ese archivo no es un proyecto de Trelvix válido.';

  // Texts that old versions put into every new show; removed once per machine.
  const DEMO_TEXTS = [['TRELVIX', '#ff2e88'], ['¡FELIZ\nCUMPLEAÑOS!', '#19d3ff'], ['MIS XV', '#ffd23f']];

  const CLIP_DEFAULTS = { sp: 1, hue: 0, trg: 0, vol: 0, fit: 0, tr: -1, trd: 0.5, x: 0, y: 0, s: 1, r: 0, al: 1,
    dir: 0, in: 0, out: 1, sync: 0 };
  const TEXT_DEFAULTS = { font: 'Sora', size: 1, glow: 1, move: 0, mspd: 1, anim: 0, aspd: 1, mode: 'text',
    cmode: 'dur', secs: 300, clock: '21:00', end: '' };

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const has = (o, k) => typeof k === 'string' && Object.prototype.hasOwnProperty.call(o, k);
  const indexes = (list, v) => Number.isInteger(v) && v >= 0 && v < list.length;
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  // A composition side: even, 64..7680 (what the resolution control allows).
  const side = (v) => clamp(Math.round(v / 2) * 2, 64, 7680);

  function esc(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  const pct = (v) => Math.round(v * 100) + '%';

  // env: { QZ, QZB, QZTools, storage, now(), perf(), raf(fn), setTimeout, clearTimeout,
  //        random(), doc, win, QZAudio, BroadcastChannel } — absent members are skipped.
  function createControl(env) {
    const { QZ, QZB, QZTools } = env;
    const doc = env.doc || null;
    const now = env.now;
    const random = env.random || Math.random;
    const $ = (id) => (doc ? doc.getElementById(id) : null);

    let S = null;

    // Modules made by the later steps of start-up; each stays null until its
    // part of the program exists, and every call into it is skipped till then.
    let edit = null;
    let tools = null;

    // Screen refresh hooks, filled in by the interface parts (grid, inspector,
    // dual mode, add-clip dialog). A hook that is not there is skipped.
    const ui = {};
    const redraw = (name, ...args) => (typeof ui[name] === 'function' ? ui[name](...args) : undefined);

    // ---- Storage: failures (full, unavailable) are never fatal. ----
    function readKey(key) {
      try { return env.storage ? env.storage.getItem(key) : null; } catch (e) { return null; }
    }
    function writeKey(key, value) {
      try { if (env.storage) env.storage.setItem(key, value); } catch (e) { /* next commit tries again */ }
    }

    // ---- Shared functions ----
    const uid = () => random().toString(36).slice(2, 10);

    let toastTimer = null;
    function toast(m) {
      const el = $('toast');
      if (!el) return;
      el.textContent = String(m);
      el.hidden = false;
      env.clearTimeout(toastTimer);
      toastTimer = env.setTimeout(() => { el.hidden = true; }, TOAST_MS);
    }

    function cl(li, ci) {
      const l = S.L[li];
      const row = l && l.banks[S.bank];
      return (row && row[ci]) || null;
    }

    function clipName(c) {
      if (c.label) return c.label;
      switch (c.k) {
        case 'gen': return QZ.GENS[c.g] ? QZ.GENS[c.g].n : String(c.g);
        case 'text': return c.mode === 'count' ? 'Cuenta regresiva' : String(c.txt || '').replace(/\r\n|\r|\n/g, ' ');
        default: return c.name || '';
      }
    }

    // Thumbnails: one still per generator key made by the engine at start,
    // and the latest the engine reported for any other clip.
    let TH = {};
    const CT = {};
    const thumb = (c) => (c.k === 'gen' ? TH[c.g] || '' : CT[c.id] || '');

    // ---- Record constructors ----
    const emptyRow = (n) => new Array(n).fill(null);

    function mkL(name, bl, nb = 1, nc = 8) {
      const banks = [];
      for (let b = 0; b < nb; b++) banks.push(emptyRow(nc));
      return { id: uid(), name, banks, act: null, prev: null, start: 0, op: 1, bl, solo: false, byp: false,
        tr: { t: 1, d: 0.5 }, auto: 0, every: 0, mask: 0, an: {}, fx: [], vol: 1, group: null, side: 0 };
    }

    function mkKnobs(old) {
      const src = Array.isArray(old) ? old : [];
      const knobs = [];
      for (let i = 0; i < QZ.KNOBS; i++) {
        const o = isObj(src[i]) ? src[i] : {};
        const v = Number(o.v);
        knobs.push({
          name: typeof o.name === 'string' && o.name !== '' ? o.name : 'Perilla ' + (i + 1),
          v: Number.isFinite(v) ? clamp(v, 0, 1) : 0,
        });
      }
      return knobs;
    }

    // Effect list as saved: known keys only, at most 12, and the old per-effect
    // modulation number turned into an animation of the amount.
    function fixFx(list) {
      const out = (Array.isArray(list) ? list : [])
        .filter((e) => isObj(e) && e.t !== 'none' && has(QZ.FX, e.t))
        .slice(0, MAX_FX);
      for (const e of out) {
        if (e.an == null) e.an = {};
        if (e.m) {
          e.an.a = { m: e.m === 1 ? 5 : 6, b: 1, to: e.a };
          e.a = 0;
        }
        delete e.m;
      }
      return out;
    }

    // Fills the clip defaults in place; only null or absent keys take them.
    function normClip(c) {
      if (!c) return null;
      for (const k in CLIP_DEFAULTS) if (c[k] == null) c[k] = CLIP_DEFAULTS[k];
      if (c.an == null) c.an = {};
      c.fx = fixFx(c.fx);
      if (c.k === 'text') for (const k in TEXT_DEFAULTS) if (c[k] == null) c[k] = TEXT_DEFAULTS[k];
      return c;
    }

    const gen = (g, hue = 0) => normClip({ id: uid(), k: 'gen', g, hue });
    const txt = (s, col) => normClip({ id: uid(), k: 'text', txt: s, col: col || '#ffffff', pulse: 1 });
    const camClip = (dev, name) => normClip({ id: uid(), k: 'cam', dev, name });
    const screenClip = (name) => normClip({ id: uid(), k: 'screen', name });

    // ---- A new show ----
    function defaults() {
      const t = now();
      const L = [mkL('Layer 1', 0), mkL('Layer 2', 1), mkL('Layer 3', 0), mkL('Layer 4', 0)];
      ['plasma', 'tunel', 'retro', 'estrellas', 'flor'].forEach((g, i) => { L[0].banks[0][i] = gen(g); });
      ['anillos', 'barras', 'flash'].forEach((g, i) => { L[1].banks[0][i] = gen(g, [0, 0.3, 0.6][i]); });
      L[0].act = L[0].banks[0][0].id;
      L[1].act = L[1].banks[0][0].id;
      L[1].op = 0.7;
      for (const l of L) l.start = t;
      S = { v: VERSION, kit: QZTools.norm(), logo: null, fx: [], groups: [], cues: [], vol: 1, xfade: 0, xtype: 1,
        knobs: mkKnobs(), bpm: 120, t0: t, master: 1, black: false, res: [1280, 720], cols: 8,
        banks: [{ name: 'Banco 1' }], bank: 0, snap: 0, sel: { li: 0, ci: 0 }, selL: 0, L };
    }

    // ---- Saved text ----
    // Run-time fields stay out; media made from dropped files (no path) cannot
    // be found again and are saved as nothing.
    function serialize() {
      const media = (c) => c && (c.k === 'video' || c.k === 'image');
      const saved = (c) => {
        if (!media(c)) return c;
        if (!c.path) return null;
        const o = Object.assign({}, c);
        delete o.src;
        delete o.seek;
        return o;
      };
      const noSrc = (o) => { const r = Object.assign({}, o); delete r.src; return r; };
      const o = Object.assign({}, S);
      delete o.routes;
      o.black = false;
      o.kit = Object.assign({}, S.kit, { over: (S.kit.over || []).filter((i) => i.path).map(noSrc) });
      o.logo = S.logo && S.logo.path ? noSrc(S.logo) : null;
      o.L = S.L.map((l) => Object.assign({}, l, { prev: null, banks: l.banks.map((row) => row.map(saved)) }));
      return JSON.stringify(o);
    }

    // A cell as loaded, or null for an empty one.
    function fixClip(c) {
      if (!isObj(c) || !c.k) return null;
      if (c.k === 'gen' && !has(QZ.GENS, c.g)) return null;
      if (c.k === 'video' || c.k === 'image') {
        if (typeof c.path !== 'string' || !c.path || !QZB.desk) return null;
        c.src = QZB.src(c.path);
      }
      if (!c.id) c.id = uid();
      if (c.trg !== 0 && c.trg !== 1 && c.trg !== 2) c.trg = 0;
      delete c.seek;
      return normClip(c);
    }

    // Turns a parsed save of any version into the show. `S` changes only at the
    // very end: a rejected or broken save leaves the current show as it was.
    function revive(d) {
      if (!isObj(d) || !Array.isArray(d.L) || d.L.length < 1 || d.L.length > MAX_L) return false;
      if (!d.L.every(isObj)) return false;
      let next;
      try {
        next = build(d);
      } catch (e) {
        return false;
      }
      S = next;
      return true;
    }

    function build(d) {
      const t = now();
      const oldest = Array.isArray(d.L[0].clips);
      const banks = oldest || !Array.isArray(d.banks) || !d.banks.length
        ? [{ name: 'Banco 1' }] : d.banks.slice(0, MAX_B);
      const cols = oldest ? 8 : clamp(Math.round(Number(d.cols)) || 8, MIN_C, MAX_C);
      const groups = (Array.isArray(d.groups) ? d.groups : []).slice(0, MAX_G);
      const BLENDS = QZ.BLENDS;

      for (const l of d.L) {
        const rows = oldest ? [Array.isArray(l.clips) ? l.clips : []] : (Array.isArray(l.banks) ? l.banks : []);
        if (!l.id) l.id = uid();
        l.banks = banks.map((_, b) => {
          const row = Array.isArray(rows[b]) ? rows[b] : [];
          const out = [];
          for (let i = 0; i < cols; i++) out.push(fixClip(row[i]));
          return out;
        });
        if (oldest) {
          const c = Number.isInteger(l.act) ? l.banks[0][l.act] : null;
          l.act = c ? c.id : null;
          delete l.clips;
        } else if (!l.banks.some((row) => row.some((c) => c && c.id === l.act))) {
          l.act = null;
        }
        const name = l.name == null ? '' : String(l.name);
        const capa = /^Capa (\d+)$/.exec(name);
        l.name = capa ? 'Layer ' + capa[1] : name || 'Layer';
        l.to = Array.isArray(l.to) ? l.to.map(String) : null;
        l.mute = !!l.mute;
        l.solo = !!l.solo;
        l.byp = !!l.byp;
        l.prev = null;
        l.start = t;
        if (l.op == null) l.op = 1;
        if (!indexes(BLENDS, l.bl)) l.bl = 0;
        l.tr = Object.assign({ t: 1, d: 0.5 }, isObj(l.tr) ? l.tr : {});
        if (!indexes(AUTOS, l.auto)) l.auto = 0;
        if (!l.every) l.every = 0;
        l.fx = fixFx(l.fx);
        if (l.an == null) l.an = {};
        if (!indexes(QZ.MASKS, l.mask)) l.mask = 0;
        if (l.vol == null) l.vol = 1;
        if (!groups.some((g) => isObj(g) && g.id === l.group)) l.group = null;
        if (l.side !== 1 && l.side !== 2) l.side = 0;
      }

      const n = Object.assign({ bpm: 120, master: 1, res: [1280, 720], snap: 0, sel: { li: 0, ci: 0 }, selL: 0 }, d);
      n.fx = fixFx(d.fx);
      n.v = VERSION;
      n.logo = isObj(d.logo) && d.logo.path && QZB.desk ? Object.assign(d.logo, { src: QZB.src(d.logo.path) }) : null;
      const xf = Number(d.xfade);
      n.xfade = typeof d.xfade === 'number' && Number.isFinite(xf) ? clamp(xf, 0, 1) : 0;
      if (!indexes(QZ.TRANSITIONS, d.xtype)) n.xtype = 1;
      n.knobs = mkKnobs(d.knobs);
      if (d.vol == null) n.vol = 1;
      n.cues = Array.isArray(d.cues) ? d.cues : [];
      n.groups = groups.map((g) => {
        if (g.op == null) g.op = 1;
        if (!indexes(BLENDS, g.bl)) g.bl = 0;
        if (g.an == null) g.an = {};
        g.fx = fixFx(g.fx);
        return g;
      });
      n.cols = cols;
      n.banks = banks;
      n.t0 = t;
      n.black = false;
      n.mute = false;
      n.kit = QZTools.norm(d.kit, QZB.desk ? QZB.src : undefined);
      if (!QZB.desk) n.kit.over = [];
      // A save with a tempo of 0 would make every quantised launch time NaN, and
      // an absurd size would break every engine: both are brought into range.
      const bpm = Number(n.bpm);
      n.bpm = typeof n.bpm === 'number' && Number.isFinite(bpm) ? clamp(bpm, 40, 240) : 120;
      n.res = Array.isArray(n.res) && n.res.length === 2 && n.res.every((v) => typeof v === 'number' && Number.isFinite(v))
        ? n.res.map(side) : [1280, 720];
      if (!indexes(n.banks, n.bank)) n.bank = 0;
      if (!indexes(n.L, n.selL)) n.selL = 0;
      if (!isObj(n.sel) || !indexes(n.L, n.sel.li) || !(Number.isInteger(n.sel.ci) && n.sel.ci >= 0 && n.sel.ci < cols)) {
        n.sel = { li: 0, ci: 0 };
      }
      return n;
    }

    // A saved text (file or autosave) into the show: null when it became the
    // show, else the message for the operator; the show is untouched then.
    function reviveText(text) {
      let d;
      try {
        d = JSON.parse(text);
      } catch (e) {
        return BAD_SHOW;
      }
      return revive(d) ? null : BAD_SHOW;
    }

    // At start: the newest autosave that holds anything, else a new show. An
    // older key is never tried when a newer one is there but unusable.
    function loadSaved() {
      for (const key of SAVE_KEYS) {
        const text = readKey(key);
        if (typeof text === 'string' && text !== '') {
          if (reviveText(text) !== null) defaults();
          return;
        }
      }
      defaults();
    }

    // Old versions seeded every show with a few greeting texts; drop the
    // untouched ones once per machine. Neither commits nor saves.
    function cleanDemos() {
      let done;
      try {
        done = env.storage ? env.storage.getItem(CLEANED_KEY) : '1';
      } catch (e) {
        return;
      }
      if (done) return;
      for (const l of S.L) {
        for (const row of l.banks) {
          row.forEach((c, i) => {
            if (!c || c.k !== 'text' || c.label) return;
            if (!DEMO_TEXTS.some(([t, col]) => c.txt === t && c.col === col)) return;
            row[i] = null;
            if (l.act === c.id) l.act = null;
          });
        }
      }
      writeKey(CLEANED_KEY, '1');
    }

    // ---- Commit ----
    let dirty = true;
    let saveTimer = null;
    function commit() {
      dirty = true;
      if (edit) edit.record();
      env.clearTimeout(saveTimer);
      saveTimer = env.setTimeout(() => {
        saveTimer = null;
        writeKey(SAVE_KEYS[0], serialize());
      }, SAVE_DELAY);
    }

    // ---- Start of the control window ----
    function start() {
      if (QZB.desk && doc) doc.documentElement.classList.add('is-desk');
      loadSaved();
      cleanDemos();
      if (!S.mode) S.mode = 'live';
      dirty = true;
    }

    return {
      state: () => S,
      ui,
      start,
      uid, toast, esc, pct, cl, clipName, thumb,
      emptyRow, mkL, mkKnobs, normClip, gen, txt, camClip, screenClip,
      defaults, serialize, revive, reviveText, fixFx, fixClip, loadSaved, cleanDemos, commit,
      isDirty: () => dirty,
    };
  }

  function pageEnv() {
    let storage = null;
    try { storage = G.localStorage; } catch (e) { /* storage unavailable: no autosave */ }
    return {
      QZ: G.QZ, QZB: G.QZB, QZTools: G.QZTools, QZAudio: G.QZAudio,
      storage,
      now: () => Date.now(),
      perf: () => G.performance.now(),
      raf: (fn) => G.requestAnimationFrame(fn),
      setTimeout: (fn, ms) => G.setTimeout(fn, ms),
      clearTimeout: (t) => G.clearTimeout(t),
      random: Math.random,
      doc: G.document,
      win: G,
      BroadcastChannel: G.BroadcastChannel,
    };
  }

  if (G.document) createControl(pageEnv()).start();
  else G.QZApp = createControl;
})(globalThis);
