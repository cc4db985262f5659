// The show model and its persistence: limits, vocabularies, record makers and
// the rules of what a saved show may hold (`revive`) and what is written
// (`serialize`). Needs no page: the control window, the project files and the
// tests all use this one copy of the rules. Defines the one global QZModel.
//
// QZModel(deps) -> model, with deps: { QZ (engine tables), QZB ({desk, src}),
// QZTools ({norm}), uid(), now() }.
var QZModel = (function () {
  'use strict';

  // Limits of a show.
  const MAX_L = 16;
  const MAX_B = 16;
  const MIN_C = 4;
  const MAX_C = 100;
  const MAX_FX = 12;
  const MAX_G = 8;
  const VERSION = 7;
  // Real shows nest about eight levels; anything far deeper is hostile and
  // would overflow the stack when written back.
  const MAX_DEPTH = 48;

  // Small vocabularies the show stores numbers of (labels for the interface).
  const TRIGS = ['Normal', 'Alternar (otro clic apaga)', 'Mantener presionado'];
  const AUTOS = ['Apagado', 'Siguiente', 'Anterior', 'Aleatorio'];
  const EVERY = [[0, 'Al terminar'], [4, 'Cada 4 golpes'], [8, 'Cada 8 golpes'], [16, 'Cada 16 golpes'], [32, 'Cada 32 golpes']];
  const SYNCS = [[0, 'Libre'], [4, '4 golpes'], [8, '8 golpes'], [16, '16 golpes'], [32, '32 golpes']];
  const DIRS = ['Adelante', 'Reversa', 'Rebote (ida y vuelta)', 'Una sola vez'];
  const SNAPS = [[0, 'Inmediato'], [1, 'Siguiente golpe'], [4, 'Siguiente compás'], [8, '2 compases']];
  const POSITIONS = ['Arriba izquierda', 'Arriba derecha', 'Abajo izquierda', 'Abajo derecha', 'Centro',
    'Abajo al centro', 'Arriba al centro'];
  const KINDS = ['gen', 'text', 'video', 'image', 'cam', 'screen'];

  // Autosave keys, newest first; only the first is ever written.
  const SAVE_KEYS = ['trelvix-v7', 'trelvix-v6', 'trelvix-v5', 'trelvix-v4'];
  const CLEANED_KEY = 'trelvix-sin-ejemplos';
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
  const among = (pairs, v) => pairs.some(([n]) => n === v);
  // A composition side: even, 64..7680 (what the resolution control allows).
  const side = (v) => clamp(Math.round(v / 2) * 2, 64, 7680);
  const isId = (v) => typeof v === 'string' && v !== '';

  // Walks parsed data without recursion: false when it nests deeper than
  // MAX_DEPTH. Own "__proto__" keys (JSON.parse makes them) are dropped on the
  // way, so no later copy can turn them into a prototype.
  // `depth` is that of `d` itself; records in `skip` are left for a walk
  // of their own.
  function tame(d, depth = 1, skip = null) {
    const stack = [[d, depth]];
    while (stack.length) {
      const [v, depth] = stack.pop();
      if (v === null || typeof v !== 'object' || (skip && skip.has(v))) continue;
      if (depth > MAX_DEPTH) return false;
      if (!Array.isArray(v) && Object.prototype.hasOwnProperty.call(v, '__proto__')) delete v.__proto__;
      for (const k of Object.keys(v)) stack.push([v[k], depth + 1]);
    }
    return true;
  }

  // ---- JSON.parse in steps ----
  // A saved show of megabytes parsed at once holds the window for a long
  // moment. Here the containers of the first levels (the show, its layer
  // list, a layer, its bank list) are taken apart member by member, each
  // member below them parsed by JSON.parse, with a step (a yield) after each,
  // so a caller can let frames through. The value is JSON.parse's, and a
  // text that is not JSON is refused with a SyntaxError as it would be.
  const SPLIT_LEVELS = 4;
  const WS = new Set([0x20, 0x09, 0x0a, 0x0d]);
  const bad = (i) => new SyntaxError('JSON no válido en la posición ' + i);

  function skipWs(t, i) {
    while (i < t.length && WS.has(t.charCodeAt(i))) i++;
    return i;
  }

  // The end (exclusive) of the string token that opens at `i`.
  function stringEnd(t, i) {
    for (let j = i + 1; ;) {
      const q = t.indexOf('"', j);
      if (q < 0) throw bad(i);
      let k = q - 1;
      while (t.charCodeAt(k) === 0x5c) k--; // backslashes before the quote
      if ((q - 1 - k) % 2 === 0) return q + 1;
      j = q + 1;
    }
  }

  // The end (exclusive) of the value that starts at `i`, found without
  // parsing it (JSON.parse of the slice checks it).
  function valueEnd(t, i) {
    const c = t.charCodeAt(i);
    if (c === 0x22) return stringEnd(t, i);
    if (c !== 0x5b && c !== 0x7b) {
      let j = i;
      while (j < t.length) {
        const d = t.charCodeAt(j);
        if (d === 0x2c || d === 0x5d || d === 0x7d || WS.has(d)) break;
        j++;
      }
      if (j === i) throw bad(i);
      return j;
    }
    let depth = 0;
    for (let j = i; j < t.length; j++) {
      const d = t.charCodeAt(j);
      if (d === 0x22) j = stringEnd(t, j) - 1;
      else if (d === 0x5b || d === 0x7b) depth++;
      else if (d === 0x5d || d === 0x7d) {
        if (--depth === 0) return j + 1;
      }
    }
    throw bad(i);
  }

  function put(o, k, v) {
    if (k === '__proto__') Object.defineProperty(o, k, { value: v, writable: true, enumerable: true, configurable: true });
    else o[k] = v;
  }

  // The value starting at `i` (no white space before it): [value, end].
  function* valueAt(t, i, level) {
    const c = t.charCodeAt(i);
    if (level >= SPLIT_LEVELS || (c !== 0x5b && c !== 0x7b)) {
      const end = valueEnd(t, i);
      const v = JSON.parse(t.slice(i, end));
      yield;
      return [v, end];
    }
    const list = c === 0x5b;
    const out = list ? [] : {};
    const close = list ? 0x5d : 0x7d;
    let j = skipWs(t, i + 1);
    if (t.charCodeAt(j) === close) return [out, j + 1];
    for (;;) {
      let key = null;
      if (!list) {
        if (t.charCodeAt(j) !== 0x22) throw bad(j);
        const e = stringEnd(t, j);
        key = JSON.parse(t.slice(j, e));
        j = skipWs(t, e);
        if (t.charCodeAt(j) !== 0x3a) throw bad(j);
        j = skipWs(t, j + 1);
      }
      const [v, e] = yield* valueAt(t, j, level + 1);
      if (list) out.push(v);
      else put(out, key, v);
      j = skipWs(t, e);
      const d = t.charCodeAt(j);
      if (d === close) return [out, j + 1];
      if (d !== 0x2c) throw bad(j);
      j = skipWs(t, j + 1);
    }
  }

  function* parseSteps(text) {
    const t = String(text);
    const [v, end] = yield* valueAt(t, skipWs(t, 0), 0);
    if (skipWs(t, end) !== t.length) throw bad(end);
    return v;
  }

  // Runs a generator of steps to its end at once.
  function drain(it) {
    for (;;) {
      const r = it.next();
      if (r.done) return r.value;
    }
  }

  // An absolute path: a drive letter, ":" and a separator, or a leading separator.
  const isAbs = (p) => typeof p === 'string' && (/^[A-Za-z]:[\\/]/.test(p) || /^[\\/]/.test(p));

  // The last part of a path split at backslash and slash.
  const fileName = (p) => String(p).split(/[\\/]/).pop();

  // The records of a show (live, or parsed project data) that name a file on
  // disk: video and image clips layer by layer, bank by bank, left to right
  // (the oldest format's `clips` row too), the logo, the show tools' overlay
  // items and a colour-grade table file. Changing a record's path changes the
  // show in place.
  function mediaOf(d) {
    const out = [];
    if (!isObj(d)) return out;
    const named = (r) => isObj(r) && typeof r.path === 'string' && r.path !== '';
    for (const l of Array.isArray(d.L) ? d.L : []) {
      if (!isObj(l)) continue;
      const rows = Array.isArray(l.banks) ? l.banks : Array.isArray(l.clips) ? [l.clips] : [];
      for (const row of rows) {
        if (!Array.isArray(row)) continue;
        for (const c of row) if (named(c) && (c.k === 'video' || c.k === 'image')) out.push(c);
      }
    }
    if (named(d.logo)) out.push(d.logo);
    if (isObj(d.kit) && Array.isArray(d.kit.over)) for (const o of d.kit.over) if (named(o)) out.push(o);
    if (named(d.grade) && d.grade.k === 'file') out.push(d.grade);
    return out;
  }

  function create(deps) {
    const { QZ, QZB, QZTools } = deps;
    const uid = deps.uid;
    const now = deps.now;

    const isFx = (k) => k !== 'none' && has(QZ.FX, k);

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
      const out = (Array.isArray(list) ? list : []).filter((e) => isObj(e) && isFx(e.t)).slice(0, MAX_FX);
      for (const e of out) {
        if (!isObj(e.an)) e.an = {};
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
      if (!isObj(c.an)) c.an = {};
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
      return { v: VERSION, kit: QZTools.norm(), logo: null, fx: [], groups: [], cues: [], vol: 1, xfade: 0, xtype: 1,
        knobs: mkKnobs(), bpm: 120, t0: t, master: 1, black: false, res: [1280, 720], cols: 8,
        banks: [{ name: 'Banco 1' }], bank: 0, snap: 0, sel: { li: 0, ci: 0 }, selL: 0, L };
    }

    // ---- Saved text ----
    // Run-time fields stay out; media made from dropped files (no path) cannot
    // be found again and are saved as nothing. Copies are spreads, which make
    // own data keys only.
    const media = (c) => c && (c.k === 'video' || c.k === 'image');
    const saved = (c) => {
      if (!media(c)) return c;
      if (!c.path) return null;
      const o = { ...c };
      delete o.src;
      delete o.seek;
      return o;
    };

    // The saved text of one bank row.
    const savedRow = (row) => JSON.stringify(row.map(saved));

    // The saved text of the show. With `rowText(row)`, the text of each bank
    // row comes from it (what savedRow gives), so a caller that kept the
    // texts of rows that did not change writes only the others.
    function serialize(S, rowText) {
      const noSrc = (o) => { const r = { ...o }; delete r.src; return r; };
      const o = { ...S };
      delete o.routes;
      o.black = false;
      o.kit = { ...S.kit, over: (S.kit.over || []).filter((i) => i.path).map(noSrc) };
      o.logo = S.logo && S.logo.path ? noSrc(S.logo) : null;
      if (rowText) {
        // Each layer's rows stand as one marker text while the rest is
        // written, then the row texts go in their places.
        const mark = '\u0001rows' + Math.random().toString(36).slice(2);
        o.L = S.L.map((l) => ({ ...l, prev: null, banks: mark }));
        const parts = JSON.stringify(o).split(JSON.stringify(mark));
        if (parts.length === S.L.length + 1) {
          let out = parts[0];
          S.L.forEach((l, i) => { out += '[' + l.banks.map(rowText).join(',') + ']' + parts[i + 1]; });
          return out;
        }
      }
      o.L = S.L.map((l) => ({ ...l, prev: null, banks: l.banks.map((row) => row.map(saved)) }));
      return JSON.stringify(o);
    }

    // A cell as loaded, or null for an empty one. `ids` holds the clip ids
    // taken so far in the show; a missing or repeated id gets a new one.
    function fixClip(c, ids) {
      if (!isObj(c) || !KINDS.includes(c.k)) return null;
      if (c.k === 'gen' && !has(QZ.GENS, c.g)) return null;
      if (c.k === 'video' || c.k === 'image') {
        if (typeof c.path !== 'string' || !c.path || !QZB.desk) return null;
        c.src = QZB.src(c.path);
      }
      if (!isId(c.id) || (ids && ids.has(c.id))) c.id = uid();
      if (ids) ids.add(c.id);
      if (c.trg !== 0 && c.trg !== 1 && c.trg !== 2) c.trg = 0;
      delete c.seek;
      return normClip(c);
    }

    // Turns a parsed save of any version into a new show, or null when it is
    // not one. Layers and clips of `d` are changed in place and become part of
    // the new show; the caller's show is never touched.
    function revive(d) {
      return drain(reviving(d));
    }

    // revive in steps, one layer at a time (see parseSteps).
    function* reviving(d) {
      if (!isObj(d) || !Array.isArray(d.L) || d.L.length < 1 || d.L.length > MAX_L) return null;
      if (!d.L.every(isObj)) return null;
      // The layers are walked one by one (each lies at depth 3), then the rest.
      for (const l of d.L) {
        if (!tame(l, 3)) return null;
        yield;
      }
      if (!tame(d, 1, new Set(d.L))) return null;
      try {
        return yield* building(d);
      } catch (e) {
        return null;
      }
    }

    // A saved text into a show, or null.
    function reviveText(text) {
      let d;
      try {
        d = JSON.parse(text);
      } catch (e) {
        return null;
      }
      return revive(d);
    }

    function* building(d) {
      const t = now();
      const oldest = Array.isArray(d.L[0].clips);
      const banks = oldest || !Array.isArray(d.banks) || !d.banks.length
        ? [{ name: 'Banco 1' }]
        : d.banks.slice(0, MAX_B).map((b, i) => (isObj(b) ? b : { name: 'Banco ' + (i + 1) }));
      for (const [i, b] of banks.entries()) if (typeof b.name !== 'string') b.name = 'Banco ' + (i + 1);
      const cols = oldest ? 8 : clamp(Math.round(Number(d.cols)) || 8, MIN_C, MAX_C);
      const gids = new Set();
      const groups = (Array.isArray(d.groups) ? d.groups : []).slice(0, MAX_G).filter((g) => {
        if (!isObj(g) || !isId(g.id) || gids.has(g.id)) return false;
        gids.add(g.id);
        return true;
      });
      const BLENDS = QZ.BLENDS;
      const layerIds = new Set();
      const clipIds = new Set();

      for (const l of d.L) {
        const rows = oldest ? [Array.isArray(l.clips) ? l.clips : []] : (Array.isArray(l.banks) ? l.banks : []);
        if (!isId(l.id) || layerIds.has(l.id)) l.id = uid();
        layerIds.add(l.id);
        l.banks = banks.map((_, b) => {
          const row = Array.isArray(rows[b]) ? rows[b] : [];
          const out = [];
          for (let i = 0; i < cols; i++) out.push(fixClip(row[i], clipIds));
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
        l.tr = { t: 1, d: 0.5, ...(isObj(l.tr) ? l.tr : {}) };
        if (!indexes(AUTOS, l.auto)) l.auto = 0;
        if (!among(EVERY, l.every)) l.every = 0;
        l.fx = fixFx(l.fx);
        if (!isObj(l.an)) l.an = {};
        if (!indexes(QZ.MASKS, l.mask)) l.mask = 0;
        if (l.vol == null) l.vol = 1;
        if (l.group == null || !gids.has(l.group)) l.group = null;
        if (l.side !== 1 && l.side !== 2) l.side = 0;
        yield;
      }

      const n = { bpm: 120, master: 1, res: [1280, 720], snap: 0, sel: { li: 0, ci: 0 }, selL: 0, ...d };
      n.fx = fixFx(d.fx);
      n.v = VERSION;
      n.logo = isObj(d.logo) && d.logo.path && QZB.desk ? Object.assign(d.logo, { src: QZB.src(d.logo.path) }) : null;
      const xf = Number(d.xfade);
      n.xfade = Number.isFinite(xf) ? clamp(xf, 0, 1) : 0;
      if (!indexes(QZ.TRANSITIONS, d.xtype)) n.xtype = 1;
      n.knobs = mkKnobs(d.knobs);
      if (d.vol == null) n.vol = 1;
      n.cues = Array.isArray(d.cues) ? d.cues : [];
      // A group exists only while a layer belongs to it.
      n.groups = groups.filter((g) => d.L.some((l) => l.group === g.id)).map((g) => {
        if (g.op == null) g.op = 1;
        if (!indexes(BLENDS, g.bl)) g.bl = 0;
        if (!isObj(g.an)) g.an = {};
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
      // Any other quantisation would make launch times NaN and wait forever.
      if (!among(SNAPS, n.snap)) n.snap = 0;
      if (!indexes(n.banks, n.bank)) n.bank = 0;
      if (!indexes(n.L, n.selL)) n.selL = 0;
      if (!isObj(n.sel) || !indexes(n.L, n.sel.li) || !(Number.isInteger(n.sel.ci) && n.sel.ci >= 0 && n.sel.ci < cols)) {
        n.sel = { li: 0, ci: 0 };
      }
      return n;
    }

    return {
      emptyRow, mkL, mkKnobs, fixFx, normClip, gen, txt, camClip, screenClip, isFx,
      defaults, serialize, savedRow, fixClip, revive, reviving, reviveText,
    };
  }

  return Object.assign(create, {
    MAX_L, MAX_B, MIN_C, MAX_C, MAX_FX, MAX_G, VERSION, MAX_DEPTH,
    TRIGS, AUTOS, EVERY, SYNCS, DIRS, SNAPS, POSITIONS, KINDS,
    SAVE_KEYS, CLEANED_KEY, BAD_SHOW, DEMO_TEXTS, CLIP_DEFAULTS, TEXT_DEFAULTS,
    isObj, has, indexes, clamp, tame, isAbs, fileName, mediaOf, parseSteps, drain,
  });
})();
