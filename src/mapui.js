// Mapping editor of the control window: the one live mapping configuration,
// its storage, saved places and .qzmap files, its undo history, and the
// full-window "Mapping" dialog with its handle layer and side panel.
// Defines the one global QZMapUI: QZMapUI(options) -> { frame, screens,
// editing, takeChanges, resend, open, close, snapshot, plazets, savePlazets,
// applyPlazet, exportFile, importFile, act }.
//
// The configuration is handed to the frame loop through takeChanges() only
// when it changed; the 300 ms store timer follows the same changes. Without a
// document (tests) the model and every action still work.
var QZMapUI = (function () {
  'use strict';

  const MAX_SCREENS = 6;
  const MAX_SLICES = 16;
  // The same limits as loading keeps (QZMap's normalize), so that every mask
  // and figure the editor lets the operator make survives a restart.
  const MAX_MASKS = 32;
  const MAX_MASK_POINTS = 512;
  const MAX_FIGURE_POINTS = 1024;
  // A mapping file with everything at these limits is about 8 million
  // characters; a text twice that is not one of ours and is refused before
  // it is parsed, so it cannot hold the window.
  const MAX_FILE_CHARS = 16 << 20;
  const MAX_UNDO = 80;
  const NAME_MAX = 40;
  const STORE_DELAY = 300;
  const SURE_MS = 3000;
  const KEY_SCREENS = 'trelvix-screens';
  const KEY_PLACES = 'trelvix-plazets';
  const BAD = 'Ese archivo no es un mapping de Trelvix.';
  const NO_ROOM = 'No hay espacio para guardar más lugares.';
  const TOO_MANY_MASKS = 'Máximo ' + MAX_MASKS + ' máscaras por pantalla.';
  const TOO_MANY_MASK_POINTS = 'Máximo ' + MAX_MASK_POINTS + ' puntos por máscara.';
  const TOO_MANY_FIGURE_POINTS = 'Máximo ' + MAX_FIGURE_POINTS + ' puntos por figura.';
  const FILTER = { name: 'Mapping de Trelvix', extensions: ['qzmap'] };
  const MESH_SIZES = [1, 2, 3, 4, 6, 8];
  const HS = { nw: [0, 0], n: [0.5, 0], ne: [1, 0], e: [1, 0.5], se: [1, 1], s: [0.5, 1], sw: [0, 1], w: [0, 0.5] };
  const EDGES = { n: [0, 1], e: [1, 3], s: [2, 3], w: [0, 2] };
  const CURSORS = { nw: 'nwse', se: 'nwse', ne: 'nesw', sw: 'nesw', n: 'ns', s: 'ns', e: 'ew', w: 'ew' };
  const MIN = 0.02;
  const MOVE_MIN = 0.004;
  const HINTS = {
    size: 'Jala una esquina para agrandar sin deformar (Mayús para deformar). Jala un lado para hacerlo más ancho o más alto. Arrastra el centro para moverlo.',
    crop: 'Jala cualquiera de los 8 puntos para recortar. La imagen no se mueve ni se deforma; solo se corta.',
    warp: 'Mueve las esquinas o la mitad de cada lado para ajustar a la pared. Con más malla aparecen más puntos.',
    shape: 'Mueve los puntos de la figura. Agrega o quita puntos en el panel de la izquierda.',
    in: 'Dibuja o ajusta el recuadro: es la parte de la imagen que muestra este recorte.',
  };
  const LOCKED_HINT = 'Está bloqueado. Quita el candado en el panel para moverlo.';
  const SHAPES = [['keep', 'Mantener proporción (franjas)'], ['fill', 'Llenar (recorta orillas)'], ['stretch', 'Estirar (deforma)']];
  const STYLES = [['chase', 'Luz que corre'], ['rainbow', 'Arcoíris'], ['pulse', 'Pulso'], ['solid', 'Fijo']];

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const copy = (v) => JSON.parse(JSON.stringify(v));
  const f1 = (v) => (Math.round(v * 10) / 10).toString();
  // A composition side: even, 64..7680.
  const side = (v) => clamp(Math.round(v / 2) * 2, 64, 7680);

  // What a snapshot must be to be loaded: screens, each with a slice list,
  // each slice with a source and a point list. Everything else is repaired
  // on loading (QZMap's normalize).
  function valid(v) {
    if (!isObj(v) || !Array.isArray(v.screens) || !v.screens.length) return false;
    return v.screens.every((s) => isObj(s) && Array.isArray(s.slices)
      && s.slices.every((sl) => isObj(sl) && !!sl.src && Array.isArray(sl.pts)));
  }

  // A loaded screen as a fresh record of its own keys only: normalize then
  // builds every value anew from what it keeps (nothing is copied that the
  // limits will cut, and the snapshot is left as it was).
  const SCREEN_KEYS = ['id', 'name', 'slices', 'masks', 'blend', 'part', 'color', 'shape'];
  function screenOf(v) {
    const s = {};
    for (const k of SCREEN_KEYS) if (Object.prototype.hasOwnProperty.call(v, k)) s[k] = v[k];
    if (!isObj(s.blend)) s.blend = { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 };
    return s;
  }

  function create(opt) {
    const G = globalThis;
    const M = opt.QZMap || G.QZMap;
    const QZB = opt.QZB || G.QZB || { desk: false };
    const doc = opt.doc !== undefined ? opt.doc : G.document || null;
    const win = opt.win !== undefined ? opt.win : (doc ? G : null);
    const storage = opt.storage !== undefined ? opt.storage : (() => { try { return G.localStorage; } catch (e) { return null; } })();
    const later = opt.setTimeout || ((fn, ms) => G.setTimeout(fn, ms));
    const cancel = opt.clearTimeout || ((t) => G.clearTimeout(t));
    const esc = opt.esc;
    const toast = opt.toast || (() => {});
    const layersOf = opt.layers || (() => []);
    const getRes = () => {
      const r = opt.getRes ? opt.getRes() : null;
      return Array.isArray(r) && r[0] > 0 && r[1] > 0 ? r : [1280, 720];
    };
    const $ = (id) => (doc ? doc.getElementById(id) : null);

    // ---- Storage ----
    function read(key) {
      try { return storage ? JSON.parse(storage.getItem(key)) : null; } catch (e) { return null; }
    }

    // ---- State ----
    const cfg = { screens: [], test: false, guide: null };
    {
      const st = read(KEY_SCREENS);
      const list = isObj(st) && Array.isArray(st.screens) && st.screens.length
        ? st.screens.filter(isObj).slice(0, MAX_SCREENS) : [];
      cfg.screens = (list.length ? list : [M.newScreen()]).map((s) => M.normalize(s));
    }
    let si = 0;
    let sel = { kind: 'slice', i: 0 };
    let point = -1;
    let dirty = true;
    let view = 'out';
    let mode = 'size';
    let guideOn = true;
    let keep = true;
    let mark = null;
    const undo = [];
    const redo = [];
    const opened = new Set(['slice']);
    let W = 1000;
    let H = 562.5;
    let shown = false;
    let storeTimer = null;
    let drag = null;
    let changing = null; // field of the continuous change in progress
    let splitN = 2;

    const scr = () => cfg.screens[si];
    const item = () => {
      const s = scr();
      if (!s) return null;
      return (sel.kind === 'mask' ? s.masks : s.slices)[sel.i] || null;
    };
    const slice = () => (sel.kind === 'slice' ? item() : null);
    const modeNow = () => (sel.kind === 'mask' ? (mode === 'warp' || mode === 'shape' ? 'warp' : 'size') : mode);
    const screensText = () => JSON.stringify(cfg.screens);

    function commit() {
      dirty = true;
      cancel(storeTimer);
      storeTimer = later(() => {
        storeTimer = null;
        try { if (storage) storage.setItem(KEY_SCREENS, JSON.stringify({ screens: cfg.screens })); } catch (e) { /* next change tries again */ }
      }, STORE_DELAY);
    }

    function undoButtons() {
      const u = $('mapUndo'); const r = $('mapRedo');
      if (u) u.disabled = !undo.length;
      if (r) r.disabled = !redo.length;
    }

    function remember(before = screensText()) {
      if (undo[undo.length - 1] !== before) undo.push(before);
      while (undo.length > MAX_UNDO) undo.shift();
      redo.length = 0;
      undoButtons();
    }

    function travel(from, to) {
      if (!from.length) return;
      to.push(screensText());
      cfg.screens = JSON.parse(from.pop());
      si = Math.min(si, cfg.screens.length - 1);
      point = -1;
      mark = null;
      if (!item()) sel = { kind: 'slice', i: 0 };
      commit();
      render();
    }

    // ---- Guide and hand-out ----
    function rectOutline(s) {
      const out = [];
      for (let k = 0; k < 24; k++) out.push(M.warp(s, k / 24, 0));
      for (let k = 0; k < 24; k++) out.push(M.warp(s, 1, k / 24));
      for (let k = 24; k >= 1; k--) out.push(M.warp(s, k / 24, 1));
      for (let k = 24; k >= 1; k--) out.push(M.warp(s, 0, k / 24));
      return out.map((p) => [p[0], p[1]]);
    }

    function guide() {
      const it = item();
      if (!shown || !guideOn || view === 'in' || !it) return null;
      return { screen: scr().id, outline: sel.kind === 'slice' ? rectOutline(it) : it.pts.map((p) => [p[0], p[1]]), point: mark };
    }

    // ---- Places and files ----
    function snapshot(name) {
      return { tipo: 'trelvix-mapping', name, res: getRes().slice(0, 2), screens: copy(cfg.screens) };
    }

    function plazets() {
      const v = read(KEY_PLACES);
      return Array.isArray(v) ? v.filter(isObj) : [];
    }

    function savePlazets(list) {
      try {
        storage.setItem(KEY_PLACES, JSON.stringify(list));
        return true;
      } catch (e) {
        toast(NO_ROOM);
        return false;
      }
    }

    function applyPlazet(v) {
      let screens;
      try {
        if (!valid(v)) throw new Error('not a mapping');
        screens = v.screens.slice(0, MAX_SCREENS).map((s) => M.normalize(screenOf(s)));
      } catch (e) {
        // A hand-edited place or file can hold anything (nesting deeper than
        // the stack included): the operator gets the message, never a fault.
        toast(BAD);
        return false;
      }
      remember();
      cfg.screens = screens;
      si = 0;
      sel = { kind: 'slice', i: 0 };
      point = -1;
      mark = null;
      const r = v.res;
      if (Array.isArray(r) && typeof r[0] === 'number' && typeof r[1] === 'number' && r[0] >= 64 && r[1] >= 64
        && Number.isFinite(r[0]) && Number.isFinite(r[1])) {
        const w = side(r[0]); const h = side(r[1]);
        const cur = getRes();
        if ((w !== cur[0] || h !== cur[1]) && opt.onResolution) opt.onResolution(w, h);
      }
      commit();
      render();
      const name = typeof v.name === 'string' && v.name ? v.name.slice(0, NAME_MAX) : 'sin nombre';
      toast('Mapping "' + name + '" cargado. Con Deshacer vuelves al anterior.');
      return true;
    }

    const placeField = () => $('mapPlace');
    const placeName = () => {
      const f = placeField();
      return f ? String(f.value).trim().slice(0, NAME_MAX) : '';
    };
    const errText = (e) => String(e && e.message ? e.message : e);

    async function exportFile(nameIn) {
      const name = (nameIn !== undefined ? String(nameIn).trim().slice(0, NAME_MAX) : placeName()) || 'Mi lugar';
      const data = JSON.stringify(snapshot(name));
      try {
        if (QZB.desk) {
          const path = await QZB.T.dialog.save({ defaultPath: name.replace(/[\\/:*?"<>|]/g, '') + '.qzmap', filters: [FILTER] });
          if (!path) return false;
          await QZB.invoke('write_text', { path, contents: data });
        } else {
          const a = doc.createElement('a');
          a.href = URL.createObjectURL(new Blob([data], { type: 'application/json' }));
          a.download = name + '.qzmap';
          doc.body.appendChild(a);
          a.click();
          a.remove();
          later(() => URL.revokeObjectURL(a.href), 1000);
        }
      } catch (e) {
        toast('No se pudo guardar: ' + errText(e));
        return false;
      }
      toast('Mapping guardado en archivo.');
      return true;
    }

    function applyText(text) {
      let v;
      try {
        if (typeof text !== 'string' || text.length > MAX_FILE_CHARS) throw new Error('not a mapping');
        // Some editors start a saved file with a byte-order mark.
        v = JSON.parse(text.replace(/^\uFEFF/, ''));
      } catch (e) {
        toast(BAD);
        return false;
      }
      return applyPlazet(v);
    }

    async function importFile() {
      if (QZB.desk) {
        let path = await QZB.T.dialog.open({ multiple: false, filters: [FILTER] });
        if (Array.isArray(path)) path = path[0];
        if (!path) return false;
        let text;
        try {
          text = await QZB.invoke('read_text', { path });
        } catch (e) {
          toast('No se pudo abrir: ' + errText(e));
          return false;
        }
        return applyText(text);
      }
      return new Promise((done) => {
        const input = doc.createElement('input');
        input.type = 'file';
        input.accept = '.qzmap';
        input.addEventListener('change', async () => {
          const f = input.files && input.files[0];
          if (!f) return done(false);
          if (f.size > MAX_FILE_CHARS * 3) { toast(BAD); return done(false); }
          let text;
          try { text = await f.text(); } catch (e) { toast('No se pudo abrir: ' + errText(e)); return done(false); }
          done(applyText(text));
        });
        input.click();
      });
    }

    function savePlace() {
      const name = placeName();
      if (!name) {
        const f = placeField();
        if (f) f.focus();
        toast('Escribe el nombre del lugar.');
        return;
      }
      const list = plazets().filter((p) => p.name !== name);
      list.push(snapshot(name));
      if (savePlazets(list)) toast('Lugar "' + name + '" guardado.');
      render();
    }

    // ---- Actions of the panel ----
    const longest = (pts) => {
      let best = 0; let len = -1;
      pts.forEach((p, k) => {
        const q = pts[(k + 1) % pts.length];
        const l = Math.hypot(q[0] - p[0], (q[1] - p[1]) * 0.5625);
        if (l > len) { len = l; best = k; }
      });
      const q = pts[(best + 1) % pts.length];
      return [best, [(pts[best][0] + q[0]) / 2, (pts[best][1] + q[1]) / 2]];
    };
    const shift = (pts, d) => pts.map((p) => [p[0] + d, p[1] + d]);

    // Each returns false when it ended early (limit reached, nothing to do).
    const act = {
      addScreen() {
        if (cfg.screens.length >= MAX_SCREENS) { toast('Máximo 6 pantallas.'); return false; }
        remember();
        cfg.screens.push(M.newScreen('Pantalla ' + (cfg.screens.length + 1)));
        si = cfg.screens.length - 1;
        sel = { kind: 'slice', i: 0 };
        return true;
      },
      delScreen() {
        if (cfg.screens.length < 2) return false;
        remember();
        cfg.screens.splice(si, 1);
        si = 0;
        sel = { kind: 'slice', i: 0 };
        return true;
      },
      addSlice() {
        const s = scr();
        if (s.slices.length >= MAX_SLICES) { toast('Máximo 16 recortes por pantalla.'); return false; }
        remember();
        const sl = M.newSlice('Recorte ' + (s.slices.length + 1));
        sl.pts = M.gridPoints(1, 1, 0.25, 0.25, 0.5, 0.5);
        s.slices.push(sl);
        sel = { kind: 'slice', i: s.slices.length - 1 };
        return true;
      },
      addMask() {
        if (scr().masks.length >= MAX_MASKS) { toast(TOO_MANY_MASKS); return false; }
        remember();
        scr().masks.push(M.newMask());
        sel = { kind: 'mask', i: scr().masks.length - 1 };
        return true;
      },
      addPoint() {
        const m = sel.kind === 'mask' ? item() : null;
        if (!m) return false;
        if (m.pts.length >= MAX_MASK_POINTS) { toast(TOO_MANY_MASK_POINTS); return false; }
        remember();
        const [k, p] = longest(m.pts);
        m.pts.splice(k + 1, 0, p);
        point = k + 1;
        return true;
      },
      delPoint() {
        const m = sel.kind === 'mask' ? item() : null;
        if (!m || m.pts.length <= 3) return false;
        remember();
        m.pts.splice(point >= 0 && point < m.pts.length ? point : m.pts.length - 1, 1);
        return true;
      },
      addFigPoint() {
        const s = slice();
        if (!s || !s.poly || s.poly.length < 3) return false;
        if (s.poly.length >= MAX_FIGURE_POINTS) { toast(TOO_MANY_FIGURE_POINTS); return false; }
        remember();
        const [k, p] = longest(s.poly);
        s.poly.splice(k + 1, 0, p);
        s.form = 'free';
        point = k + 1;
        mode = 'shape';
        view = 'out';
        return true;
      },
      delFigPoint() {
        const s = slice();
        if (!s || !s.poly || s.poly.length <= 3) return false;
        remember();
        s.poly.splice(point >= 0 && point < s.poly.length ? point : s.poly.length - 1, 1);
        s.form = 'free';
        return true;
      },
      dup() {
        const s = scr(); const it = item();
        if (!it) return false;
        if (sel.kind === 'slice') {
          if (s.slices.length >= MAX_SLICES) { toast('Máximo 16 recortes por pantalla.'); return false; }
          remember();
          const c = copy(it);
          c.id = M.newSlice().id;
          c.name = String(c.name).slice(0, NAME_MAX - 6) + ' copia';
          c.locked = false;
          c.pts = shift(c.pts, 0.04);
          s.slices.splice(sel.i + 1, 0, c);
          sel = { kind: 'slice', i: sel.i + 1 };
        } else {
          if (s.masks.length >= MAX_MASKS) { toast(TOO_MANY_MASKS); return false; }
          remember();
          const c = copy(it);
          c.locked = false;
          c.pts = shift(c.pts, 0.04);
          s.masks.push(c);
          sel = { kind: 'mask', i: s.masks.length - 1 };
        }
        return true;
      },
      remove() {
        const s = scr(); const it = item();
        if (!it || it.locked || (sel.kind === 'slice' && s.slices.length < 2)) return false;
        remember();
        (sel.kind === 'mask' ? s.masks : s.slices).splice(sel.i, 1);
        sel = { kind: 'slice', i: 0 };
        return true;
      },
      flatten() {
        const s = slice();
        if (!s) return false;
        remember();
        const b = M.bbox(s.pts);
        s.pts = M.gridPoints(s.nx, s.ny, b.x, b.y, b.w, b.h);
        return true;
      },
      whole() {
        const s = slice();
        if (!s) return false;
        remember();
        s.src = { x: 0, y: 0, w: 1, h: 1 };
        s.pts = M.gridPoints(s.nx, s.ny);
        if (scr().slices.length === 1) scr().part = { w: 1, h: 1 };
        return true;
      },
      fill() {
        const s = slice();
        if (!s) return false;
        remember();
        s.pts = M.gridPoints(s.nx, s.ny);
        if (scr().slices.length === 1) scr().part = { w: s.src.w, h: s.src.h };
        return true;
      },
      resetColor() {
        remember();
        scr().color = M.normalize({ slices: [] }).color;
        return true;
      },
      split(n = splitN, o = overlapValue()) {
        n = clamp(Math.round(n), 2, 4);
        o = clamp(Number(o) || 0, 0, 0.4);
        remember();
        cfg.screens = M.splitScreens(n, o);
        si = 0;
        sel = { kind: 'slice', i: 0 };
        const w = side(Math.round(1920 * (n - (n - 1) * o) / 2) * 2);
        if (opt.onResolution) opt.onResolution(w, 1080);
        toast('Listo: ' + n + ' proyectores y composición de ' + w + ' × 1080.');
        return true;
      },
      forget(i) {
        const list = plazets();
        if (!(i >= 0 && i < list.length)) return false;
        list.splice(i, 1);
        savePlazets(list);
        return true;
      },
      load(i) {
        const list = plazets();
        if (i >= 0 && i < list.length) applyPlazet(list[i]);
        return false;
      },
      savePlace() { savePlace(); return false; },
      exportFile() { exportFile(); return false; },
      importFile() { importFile(); return false; },
      outputs() { if (opt.openOutputs) opt.openOutputs(); return false; },
    };
    const KEEP_POINT = new Set(['addPoint', 'addFigPoint']);
    const CONFIRM = new Set(['delScreen', 'forget', 'split']);

    function run(name, ...args) {
      const done = act[name](...args);
      if (done === false) return;
      if (!KEEP_POINT.has(name)) point = -1;
      mark = null;
      commit();
      render();
    }

    function overlapValue() {
      const r = doc ? doc.querySelector('#mapSide [data-u="split-o"]') : null;
      return r ? Number(r.value) : 0.1;
    }

    // The editor's own second-click confirmation.
    function sure(b) {
      if (b.dataset.sure) return true;
      const label = b.textContent;
      b.dataset.sure = '1';
      b.textContent = '¿Seguro?';
      later(() => { delete b.dataset.sure; b.textContent = label; }, SURE_MS);
      return false;
    }

    // ---- Nudges and drags ----
    function nudge(dx, dy) {
      const it = item();
      if (!it || it.locked) return;
      const [rw, rh] = getRes();
      const x = dx / rw; const y = dy / rh;
      remember();
      const m = modeNow();
      if (view === 'in' && sel.kind === 'slice') {
        it.src.x = clamp(it.src.x + x, 0, 1 - it.src.w);
        it.src.y = clamp(it.src.y + y, 0, 1 - it.src.h);
      } else if (m === 'shape' && sel.kind === 'slice' && it.poly && point >= 0 && point < it.poly.length) {
        const p = M.warp(it, it.poly[point][0], it.poly[point][1]);
        // A place where the slice draws nothing leaves the point where it is.
        const uv = M.unwarp(it, p[0] + x, p[1] + y);
        if (uv) {
          it.poly[point] = [clamp(uv[0], 0, 1), clamp(uv[1], 0, 1)];
          mark = [p[0] + x, p[1] + y];
        }
      } else if (m === 'warp' && point >= 0 && point < it.pts.length) {
        it.pts[point] = [it.pts[point][0] + x, it.pts[point][1] + y];
        mark = it.pts[point].slice();
      } else {
        it.pts = it.pts.map((p) => [p[0] + x, p[1] + y]);
        mark = null;
      }
      draw();
      commit();
    }

    function refit(st) {
      const s = item();
      if (Math.abs(s.src.w - st.src.w) < 1e-6 && Math.abs(s.src.h - st.src.h) < 1e-6) return;
      const [rw, rh] = getRes();
      const A = M.contentAspect(scr(), rw, rh);
      const box = M.bbox(st.pts);
      let k = Math.min(box.w * A / (st.src.w * rw), box.h / (st.src.h * rh));
      k = Math.min(k, A / (s.src.w * rw), 1 / (s.src.h * rh));
      const w = k * s.src.w * rw / A;
      const h = k * s.src.h * rh;
      s.nx = 1;
      s.ny = 1;
      s.pts = M.gridPoints(1, 1, box.x + box.w / 2 - w / 2, box.y + box.h / 2 - h / 2, w, h);
    }

    function applyMove(p, shiftKey) {
      const d = drag;
      const it = item();
      const st = d.start;
      const dx = p[0] - d.p[0]; const dy = p[1] - d.p[1];
      const cut = d.key.indexOf(':');
      const kind = d.key.slice(0, cut); const arg = d.key.slice(cut + 1);
      const pt = (q, lo = -0.5, hi = 1.5) => [clamp(q[0], lo, hi), clamp(q[1], lo, hi)];
      if (view === 'in') {
        const r = st.src;
        let x0 = r.x; let y0 = r.y; let x1 = r.x + r.w; let y1 = r.y + r.h;
        if (kind === 'draw') {
          const a = pt(d.p, 0, 1); const b = pt(p, 0, 1);
          x0 = Math.min(a[0], b[0]); y0 = Math.min(a[1], b[1]);
          const w = Math.max(MIN, Math.abs(b[0] - a[0])); const h = Math.max(MIN, Math.abs(b[1] - a[1]));
          x0 = Math.min(x0, 1 - w); y0 = Math.min(y0, 1 - h);
          x1 = x0 + w; y1 = y0 + h;
        } else if (kind === 'move') {
          x0 = clamp(r.x + dx, 0, 1 - r.w); y0 = clamp(r.y + dy, 0, 1 - r.h);
          x1 = x0 + r.w; y1 = y0 + r.h;
        } else if (kind === 'i') {
          if (arg.includes('w')) x0 = clamp(p[0], 0, x1 - MIN);
          if (arg.includes('e')) x1 = clamp(p[0], x0 + MIN, 1);
          if (arg.includes('n')) y0 = clamp(p[1], 0, y1 - MIN);
          if (arg.includes('s')) y1 = clamp(p[1], y0 + MIN, 1);
        }
        it.src = { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
        it.nx = st.nx;
        it.ny = st.ny;
        it.pts = copy(st.pts);
        if (keep && M.isStraight(st)) refit(st);
        return;
      }
      if (kind === 'move') {
        it.pts = st.pts.map((q) => [q[0] + dx, q[1] + dy]);
        mark = null;
      } else if (kind === 'p') {
        const n = Number(arg);
        it.pts = copy(st.pts);
        it.pts[n] = pt(p);
        mark = it.pts[n].slice();
      } else if (kind === 'e') {
        const [a, b] = EDGES[arg];
        it.pts = copy(st.pts);
        for (const n of [a, b]) it.pts[n] = [st.pts[n][0] + dx, st.pts[n][1] + dy];
        mark = [(it.pts[a][0] + it.pts[b][0]) / 2, (it.pts[a][1] + it.pts[b][1]) / 2];
      } else if (kind === 'f') {
        const n = Number(arg);
        // Over a place where the slice draws nothing the point stays put.
        const uv = M.unwarp(it, p[0], p[1]);
        if (!uv) return;
        it.poly[n] = [clamp(uv[0], 0, 1), clamp(uv[1], 0, 1)];
        const w = M.warp(it, it.poly[n][0], it.poly[n][1]);
        mark = [w[0], w[1]];
      } else if (kind === 'b') {
        const box = M.bbox(st.pts);
        const [hx, hy] = HS[arg];
        const ax = box.x + (1 - hx) * box.w; const ay = box.y + (1 - hy) * box.h;
        const scale = (h, from, size, anchor, dd) => {
          if (h === 0.5) return 1;
          const den = from + h * size - anchor;
          return (from + h * size + dd - anchor) / (den || 1e-6);
        };
        let kx = scale(hx, box.x, box.w, ax, dx);
        let ky = scale(hy, box.y, box.h, ay, dy);
        if (hx !== 0.5 && hy !== 0.5 && !shiftKey) {
          const k = Math.abs(kx - 1) >= Math.abs(ky - 1) ? kx : ky;
          kx = k; ky = k;
        }
        kx = Math.max(MIN, kx); ky = Math.max(MIN, ky);
        it.pts = st.pts.map((q) => [ax + (q[0] - ax) * kx, ay + (q[1] - ay) * ky]);
        const nb = M.bbox(it.pts);
        mark = [nb.x + hx * nb.w, nb.y + hy * nb.h];
      } else if (kind === 'c') {
        // Over a place where the slice draws nothing the crop stays as it is.
        const uv = M.unwarp(st, p[0], p[1]);
        if (!uv) return;
        const [u, v] = uv;
        const lim = M.cropLimits(st);
        let u0 = 0; let u1 = 1; let v0 = 0; let v1 = 1;
        if (arg.includes('w')) u0 = clamp(u, lim[0], 0.98);
        if (arg.includes('e')) u1 = clamp(u, 0.02, lim[1]);
        if (arg.includes('n')) v0 = clamp(v, lim[2], 0.98);
        if (arg.includes('s')) v1 = clamp(v, 0.02, lim[3]);
        const r = M.crop(st, u0, u1, v0, v1);
        it.pts = r.pts;
        it.src = r.src;
        const w = M.warp(it, HS[arg][0], HS[arg][1]);
        mark = [w[0], w[1]];
      }
    }

    // ---- Handles ----
    function handles() {
      const it = item();
      if (!it || it.locked) return [];
      const out = [];
      const m = modeNow();
      if (view === 'in') {
        if (sel.kind !== 'slice') return [];
        const r = it.src;
        for (const [d, [hx, hy]] of Object.entries(HS)) out.push({ key: 'i:' + d, x: r.x + hx * r.w, y: r.y + hy * r.h, dir: d });
        return out;
      }
      if (m === 'size') {
        const b = M.bbox(it.pts);
        for (const [d, [hx, hy]] of Object.entries(HS)) out.push({ key: 'b:' + d, x: b.x + hx * b.w, y: b.y + hy * b.h, dir: d });
      } else if (m === 'crop' && sel.kind === 'slice') {
        for (const [d, [hx, hy]] of Object.entries(HS)) {
          const p = M.warp(it, hx, hy);
          out.push({ key: 'c:' + d, x: p[0], y: p[1], dir: d });
        }
      } else if (m === 'shape' && sel.kind === 'slice') {
        (it.poly || []).forEach((q, n) => {
          const p = M.warp(it, q[0], q[1]);
          out.push({ key: 'f:' + n, x: p[0], y: p[1] });
        });
      } else if (m === 'warp') {
        it.pts.forEach((q, n) => out.push({ key: 'p:' + n, x: q[0], y: q[1] }));
        if (sel.kind === 'slice' && it.nx === 1 && it.ny === 1) {
          for (const [e, [a, b]] of Object.entries(EDGES)) {
            out.push({ key: 'e:' + e, x: (it.pts[a][0] + it.pts[b][0]) / 2, y: (it.pts[a][1] + it.pts[b][1]) / 2 });
          }
        }
      }
      return out;
    }

    // ---- Handle layer ----
    const xy = (p) => f1(p[0] * W) + ',' + f1(p[1] * H);
    const poly = (pts) => pts.map(xy).join(' ');

    function figureLine(s) {
      const out = [];
      const P = s.poly;
      P.forEach((a, k) => {
        const b = P[(k + 1) % P.length];
        for (let i = 0; i < 8; i++) out.push(M.warp(s, a[0] + (b[0] - a[0]) * i / 8, a[1] + (b[1] - a[1]) * i / 8));
      });
      return out;
    }

    function draw() {
      const svg = $('mapSvg');
      if (!svg) return;
      const s = scr();
      let h = '';
      if (!s) { svg.innerHTML = ''; return; }
      if (view === 'in') {
        s.slices.forEach((sl, k) => {
          const r = sl.src;
          const on = sel.kind === 'slice' && sel.i === k;
          h += '<polygon class="sl' + (on ? ' on' : '') + '" data-shape="slice:' + k + '" points="'
            + poly([[r.x, r.y], [r.x + r.w, r.y], [r.x + r.w, r.y + r.h], [r.x, r.y + r.h]]) + '"/>';
        });
      } else {
        s.slices.forEach((sl, k) => {
          const on = sel.kind === 'slice' && sel.i === k;
          h += '<polygon class="sl' + (on ? ' on' : '') + (sl.locked ? ' locked' : '') + '" data-shape="slice:' + k
            + '" points="' + poly(rectOutline(sl)) + '"/>';
          if (sl.outline && sl.outline.on) {
            h += '<polygon class="outl ' + esc(sl.outline.style) + '" style="--c:' + esc(sl.outline.color) + '" points="'
              + poly(sl.poly && sl.poly.length > 2 ? figureLine(sl) : rectOutline(sl)) + '"/>';
          }
        });
        s.masks.forEach((m, k) => {
          const on = sel.kind === 'mask' && sel.i === k;
          h += '<polygon class="mk' + (on ? ' on' : '') + (m.locked ? ' locked' : '') + '" data-shape="mask:' + k
            + '" points="' + poly(m.pts) + '"/>';
        });
        const it = item();
        const m = modeNow();
        if (it && sel.kind === 'slice' && it.poly && it.poly.length > 2) h += '<polygon class="fig" points="' + poly(figureLine(it)) + '"/>';
        if (it && sel.kind === 'slice' && m === 'warp' && (it.nx > 1 || it.ny > 1)) {
          for (let j = 1; j < it.ny; j++) {
            const line = [];
            for (let k = 0; k <= 24; k++) line.push(M.warp(it, k / 24, j / it.ny));
            h += '<polyline class="mesh" points="' + poly(line) + '"/>';
          }
          for (let i = 1; i < it.nx; i++) {
            const line = [];
            for (let k = 0; k <= 24; k++) line.push(M.warp(it, i / it.nx, k / 24));
            h += '<polyline class="mesh" points="' + poly(line) + '"/>';
          }
        }
        if (it && !it.locked && m === 'size') {
          const b = M.bbox(it.pts);
          h += '<polygon class="box" points="' + poly([[b.x, b.y], [b.x + b.w, b.y], [b.x + b.w, b.y + b.h], [b.x, b.y + b.h]]) + '"/>';
        }
      }
      for (const hd of handles()) {
        const x = f1(hd.x * W); const y = f1(hd.y * H);
        const kind = hd.key[0];
        const n = Number(hd.key.slice(2));
        if (kind === 'p' || kind === 'f') {
          h += '<circle class="mark' + (n === point ? ' on' : '') + '" cx="' + x + '" cy="' + y + '" r="5"/>';
        } else {
          h += '<rect class="mark' + (kind === 'c' || kind === 'i' ? ' cut' : '') + '" x="' + f1(hd.x * W - 4.5) + '" y="'
            + f1(hd.y * H - 4.5) + '" width="9" height="9"/>';
        }
        h += '<circle class="hit' + (hd.dir ? ' at-' + CURSORS[hd.dir] : '') + '" cx="' + x + '" cy="' + y
          + '" r="14" data-h="' + hd.key + '"/>';
      }
      svg.innerHTML = h;
    }

    // ---- Stage ----
    function fitStage() {
      const [rw, rh] = getRes();
      const s = scr();
      let a;
      if (view === 'in') a = rw / rh;
      else if (s && s.shape === 'stretch') a = 16 / 9;
      else a = s ? M.contentAspect(s, rw, rh) : 16 / 9;
      if (!(a > 0) || !Number.isFinite(a)) a = 16 / 9;
      W = 1000;
      H = 1000 / a;
      const cv = $('mapCv');
      if (cv) {
        const cw = a >= 1 ? 1280 : Math.round(1280 * a);
        const ch = a >= 1 ? Math.round(1280 / a) : 1280;
        if (cv.width !== cw || cv.height !== ch) { cv.width = cw; cv.height = ch; }
      }
      const svg = $('mapSvg');
      if (svg) svg.setAttribute('viewBox', '0 0 1000 ' + H);
      const fr = doc && doc.querySelector('#mapModal .mapframe');
      if (fr) {
        fr.style.width = 'min(100%, ' + (100 * a).toFixed(2) + 'cqh)';
        fr.style.aspectRatio = String(a);
      }
    }

    function toolbar() {
      if (!doc) return;
      const m = modeNow();
      for (const b of doc.querySelectorAll('#mapView [data-view]')) b.setAttribute('aria-pressed', String(b.dataset.view === view));
      for (const b of doc.querySelectorAll('#mapMode [data-mode]')) {
        b.setAttribute('aria-pressed', String(b.dataset.mode === m));
        b.disabled = sel.kind === 'mask' && (b.dataset.mode === 'crop' || b.dataset.mode === 'shape');
      }
      const group = $('mapMode');
      if (group) group.hidden = view === 'in';
      const t = $('mapTest');
      if (t) t.setAttribute('aria-pressed', String(!!cfg.test));
      const g = $('mapGuide');
      if (g) g.setAttribute('aria-pressed', String(guideOn));
      const hint = $('mapHint');
      const it = item();
      if (hint) {
        hint.textContent = it && it.locked ? LOCKED_HINT
          : (view === 'in' ? HINTS.in : HINTS[m]) + ' Las flechas del teclado afinan.';
      }
    }

    // ---- Side panel ----
    const pct = (v) => Math.round(v * 100) + '%';
    function shownValue(f, v) {
      if (f === 'blend.gamma') return Number(v).toFixed(1);
      if (f === 'color.gamma') return Number(v).toFixed(2);
      if (f === 'color.bright') { const n = Math.round(v * 100); return (n > 0 ? '+' : '') + n; }
      return pct(v);
    }
    const range = (label, f, v, lo, hi, step) => '<label class="mrow"><span>' + label + '</span><input type="range" data-f="'
      + f + '" min="' + lo + '" max="' + hi + '" step="' + step + '" value="' + v + '"><output>' + shownValue(f, v)
      + '</output></label>';
    const check = (label, f, on) => '<label class="mchk"><input type="checkbox" data-f="' + f + '"' + (on ? ' checked' : '')
      + '> ' + label + '</label>';
    const field = (label, f, v, extra = '') => '<label class="mrow"><span>' + label + '</span><input type="text" data-f="'
      + f + '" value="' + esc(v) + '"' + extra + '></label>';
    const list = (f, items, cur, title = '') => '<select data-f="' + f + '"' + (title ? ' title="' + title + '"' : '') + '>'
      + items.map(([v, t]) => '<option value="' + esc(v) + '"' + (String(v) === String(cur) ? ' selected' : '') + '>' + esc(t)
      + '</option>').join('') + '</select>';
    const choose = (label, f, items, cur) => '<label class="mrow"><span>' + label + '</span>' + list(f, items, cur) + '</label>';
    const button = (label, a, extra = '') => '<button type="button" data-act="' + a + '"' + extra + '>' + label + '</button>';
    const section = (id, title, body) => '<details data-sec="' + id + '"' + (opened.has(id) ? ' open' : '') + '><summary>'
      + title + '</summary><div class="msec">' + body + '</div></details>';

    function layerChoice(s) {
      const layers = layersOf() || [];
      const list = [['', 'Toda la composición']];
      for (let k = layers.length - 1; k >= 0; k--) list.push([layers[k].id, 'Solo ' + layers[k].name]);
      let cur = '';
      if (s.layer) {
        const byId = layers.find((l) => l.id === s.layer);
        const byName = byId || layers.find((l) => l.name === s.layerName);
        if (byName) cur = byName.id;
        else {
          list.push([s.layer, s.layerName + ' (no está en este proyecto)']);
          cur = s.layer;
        }
      }
      return [list, cur];
    }

    function render() {
      const side = $('mapSide');
      if (side && cfg.screens.length) {
        const top = side.scrollTop;
        const s = scr();
        let h = '<h3>Pantallas</h3><div class="chips">';
        cfg.screens.forEach((x, k) => {
          h += '<button type="button" class="chip" data-screen="' + k + '" aria-pressed="' + (k === si) + '">' + esc(x.name) + '</button>';
        });
        h += '<button type="button" class="chip" data-act="addScreen" title="Agregar pantalla">+</button></div>';
        h += field('Nombre', 'screen.name', s.name, ' maxlength="40"');
        h += choose('En el proyector', 'screen.shape', SHAPES, s.shape || 'keep');
        h += '<div class="mbtns">' + button('Enviar a un monitor…', 'outputs', ' class="pri"')
          + (cfg.screens.length > 1 ? button('Eliminar pantalla', 'delScreen') : '') + '</div>';
        h += '<h3>Recortes y máscaras</h3><div class="chips">';
        s.slices.forEach((x, k) => {
          h += '<button type="button" class="chip" data-item="slice:' + k + '" aria-pressed="' + (sel.kind === 'slice' && sel.i === k)
            + '">' + (k + 1) + ' · ' + esc(x.name) + (x.locked ? ' 🔒' : '') + '</button>';
        });
        s.masks.forEach((x, k) => {
          h += '<button type="button" class="chip" data-item="mask:' + k + '" aria-pressed="' + (sel.kind === 'mask' && sel.i === k)
            + '">Máscara ' + (k + 1) + (x.locked ? ' 🔒' : '') + '</button>';
        });
        h += '</div><div class="mbtns">' + button('+ Recorte', 'addSlice') + (view === 'out' ? button('+ Máscara', 'addMask') : '') + '</div>';
        if (view === 'in') h += check('Sin deformar: la salida toma la forma del recorte', 'u.keep', keep);
        const it = item();
        if (it && sel.kind === 'slice') {
          const [layers, cur] = layerChoice(it);
          let b = field('Nombre', 'slice.name', it.name, ' maxlength="40"');
          b += choose('Muestra', 'slice.layer', layers, cur);
          if (it.layer) b += check('Quitarlo de los demás recortes', 'slice.only', it.only !== false);
          b += choose('Figura', 'slice.form', Object.entries(M.FORMS).map(([k, v]) => [k, v[0]]), it.form || 'rect');
          b += '<div class="mrow"><span>Malla</span>' + list('slice.nx', MESH_SIZES.map((n) => [n, n + ' col.']), it.nx, 'Columnas')
            + list('slice.ny', MESH_SIZES.map((n) => [n, n + ' filas']), it.ny, 'Filas') + '</div>';
          b += check('Curvas suaves (columnas y arcos)', 'slice.curve', it.curve);
          b += '<div class="mrow"><span>Voltear</span>' + check('Horizontal', 'slice.flipX', it.flipX) + check('Vertical', 'slice.flipY', it.flipY) + '</div>';
          b += range('Brillo', 'slice.bright', it.bright, 0, 1, 0.01);
          b += check('Bloquear (no se mueve por error)', 'slice.locked', it.locked);
          if (it.poly && it.poly.length > 2) {
            b += '<div class="mbtns">' + button('+ Punto de la figura', 'addFigPoint')
              + button('− Punto', 'delFigPoint', it.poly.length <= 3 ? ' disabled' : '') + '</div>';
          }
          b += '<div class="mbtns">' + button('Duplicar', 'dup') + button('Quitar deformación', 'flatten') + button('Usar toda la imagen', 'whole')
            + button('Llenar la pantalla', 'fill') + (s.slices.length > 1 ? button('Eliminar', 'remove') : '') + '</div>';
          h += section('slice', 'Recorte', b);
          const o = Object.assign({}, M.OUTLINE, it.outline);
          let ob = check('Mostrar el borde', 'outline.on', o.on);
          ob += choose('Estilo', 'outline.style', STYLES, o.style);
          ob += '<label class="mrow"><span>Color</span><input type="color" data-f="outline.color" value="' + esc(o.color) + '"></label>';
          ob += range('Grosor', 'outline.width', o.width, 0.1, 1, 0.01) + range('Velocidad', 'outline.speed', o.speed, 0, 1, 0.01)
            + range('Brillo', 'outline.glow', o.glow, 0, 1, 0.01);
          h += section('outline', 'Borde animado', ob);
        } else if (it && sel.kind === 'mask') {
          let b = '<p class="note">' + (it.invert ? 'Solo se ve lo que queda dentro.' : 'Lo que queda dentro se ve negro.') + '</p>';
          b += check('Invertida (ver solo lo de adentro)', 'mask.invert', it.invert) + check('Orillas redondeadas', 'mask.round', it.round);
          b += range('Difuminar', 'mask.feather', it.feather, 0, 0.1, 0.002);
          b += check('Bloquear (no se mueve por error)', 'mask.locked', it.locked);
          b += '<div class="mbtns">' + button('+ Punto', 'addPoint') + button('− Punto', 'delPoint', it.pts.length <= 3 ? ' disabled' : '')
            + button('Duplicar', 'dup') + button('Eliminar', 'remove') + '</div>';
          h += section('mask', 'Máscara', b);
        }
        const c = s.color;
        h += section('color', 'Color de este proyector', range('Brillo', 'color.bright', c.bright, -0.3, 0.3, 0.01)
          + range('Contraste', 'color.contrast', c.contrast, 0.5, 1.5, 0.01) + range('Gamma', 'color.gamma', c.gamma, 0.5, 2, 0.05)
          + range('Rojo', 'color.r', c.r, 0.5, 1, 0.01) + range('Verde', 'color.g', c.g, 0.5, 1, 0.01) + range('Azul', 'color.b', c.b, 0.5, 1, 0.01)
          + '<div class="mbtns">' + button('Dejar como estaba', 'resetColor') + '</div>');
        const bl = Object.assign({ l: 0, r: 0, t: 0, b: 0, gamma: 2.2 }, s.blend);
        h += section('blend', 'Fusión y varios proyectores', range('Izquierda', 'blend.l', bl.l, 0, 0.5, 0.005)
          + range('Derecha', 'blend.r', bl.r, 0, 0.5, 0.005) + range('Arriba', 'blend.t', bl.t, 0, 0.5, 0.005)
          + range('Abajo', 'blend.b', bl.b, 0, 0.5, 0.005) + range('Gamma', 'blend.gamma', bl.gamma || 2.2, 1, 3, 0.1)
          + '<label class="mrow"><span>En fila</span><select data-u="split-n">' + [2, 3, 4].map((n) => '<option value="' + n + '"'
            + (n === splitN ? ' selected' : '') + '>' + n + ' proyectores</option>').join('') + '</select></label>'
          + '<label class="mrow"><span>Traslape</span><input type="range" data-u="split-o" min="0" max="0.4" step="0.01" value="0.1"><output>10%</output></label>'
          + '<div class="mbtns">' + button('Repartir (reemplaza las pantallas)', 'split') + '</div>');
        const places = plazets();
        // A name that is not text (a hand-edited place) is shown as none.
        const placeName = (p) => (typeof p.name === 'string' ? p.name : 'sin nombre');
        let pl = places.length ? places.map((p, k) => '<div class="plazet"><span>' + esc(placeName(p)) + '</span>'
          + button('Cargar', 'load', ' data-i="' + k + '"') + button('✕', 'forget', ' data-i="' + k + '" aria-label="Borrar '
          + esc(placeName(p)) + '"') + '</div>').join('')
          : '<p class="note">Guarda el mapping de un lugar y cárgalo cuando regreses.</p>';
        pl += '<label class="mrow"><span>Nombre</span><input type="text" id="mapPlace" data-u="place" maxlength="40" placeholder="Nombre del lugar"></label>';
        pl += '<div class="mbtns">' + button('Guardar este lugar', 'savePlace') + button('Guardar en archivo…', 'exportFile')
          + button('Abrir archivo…', 'importFile') + '</div>';
        h += section('places', 'Lugares guardados', pl);
        side.innerHTML = h;
        side.scrollTop = top;
      }
      toolbar();
      fitStage();
      draw();
      undoButtons();
    }

    // A panel control changed: field names are section.key.
    function target(sec) {
      const s = scr();
      const it = item();
      switch (sec) {
        case 'screen': return s;
        case 'blend':
          if (!isObj(s.blend)) s.blend = { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 };
          return s.blend;
        case 'color': return s.color;
        case 'slice': return sel.kind === 'slice' ? it : null;
        case 'mask': return sel.kind === 'mask' ? it : null;
        case 'outline':
          if (sel.kind !== 'slice' || !it) return null;
          it.outline = Object.assign({}, M.OUTLINE, it.outline);
          return it.outline;
        default: return null;
      }
    }

    function onInput(el) {
      const f = el.dataset.f;
      const [sec, key] = f.split('.');
      const obj = target(sec);
      if (!obj) return;
      if (changing !== f) {
        remember();
        changing = f;
      }
      if (el.type === 'checkbox') {
        obj[key] = el.checked;
        if (sec === 'slice' && key === 'curve' && el.checked && obj.nx === 1 && obj.ny === 1) {
          M.resample(obj, 2, 2);
          mode = 'warp';
        }
      } else if (key === 'name' || key === 'shape' || key === 'style' || (sec === 'outline' && key === 'color')) {
        obj[key] = key === 'name' ? String(el.value).slice(0, NAME_MAX) : String(el.value);
        if (key === 'shape') fitStage();
      } else if (key === 'layer') {
        obj.layer = String(el.value);
        const l = (layersOf() || []).find((x) => x.id === obj.layer);
        if (l) obj.layerName = l.name;
      } else if (key === 'form') {
        const form = Object.prototype.hasOwnProperty.call(M.FORMS, el.value) ? el.value : 'rect';
        obj.form = form;
        obj.poly = M.FORMS[form][1]();
        point = -1;
        if (!obj.poly && mode === 'shape') mode = 'size';
      } else if (key === 'nx' || key === 'ny') {
        const n = Number(el.value);
        M.resample(obj, key === 'nx' ? n : obj.nx, key === 'ny' ? n : obj.ny);
        point = -1;
      } else {
        const v = Number(el.value);
        if (!Number.isFinite(v)) return;
        obj[key] = v;
        const out = el.parentNode && el.parentNode.querySelector('output');
        if (out) out.textContent = shownValue(f, v);
      }
      draw();
      commit();
    }

    // ---- Live view ----
    let gl = null;
    let mapper = null;
    let noGL = false;
    const textures = new Map();
    let input = null;

    function inputScreen() {
      if (!input) {
        input = M.newScreen('');
        input.id = 'entrada';
        input.slices[0].id = 'entrada';
        input.name = '';
        input.blend = { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 };
      }
      return input;
    }

    function texture(key, from) {
      let t = textures.get(key);
      if (!t) {
        t = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, t);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        textures.set(key, t);
      }
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
      try { gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, from); } catch (e) { /* a source without a frame yet */ }
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      return t;
    }

    function frame() {
      if (!shown || noGL) return;
      const cv = $('mapCv');
      if (!cv) return;
      if (!gl) {
        gl = cv.getContext('webgl2', { antialias: false, alpha: false });
        if (!gl) { noGL = true; return; }
        try {
          mapper = M.createMapper(gl);
        } catch (e) {
          noGL = true;
          toast(errText(e));
          return;
        }
      }
      const seen = (opt.tap && opt.tap()) || null;
      const s = scr();
      if (!s) return;
      if (view === 'in') {
        const it = slice();
        const from = (it && seen && seen.layers && seen.layers[it.id]) || opt.source;
        if (!from) return;
        mapper.draw(texture('in', from), inputScreen(), cv.width, cv.height);
        return;
      }
      const layers = {};
      if (seen && seen.layers) for (const id of Object.keys(seen.layers)) layers[id] = texture(id, seen.layers[id]);
      const from = (seen && seen.comp) || opt.source;
      if (!from) return;
      mapper.draw(texture('comp', from), s, cv.width, cv.height, { test: cfg.test, layers });
    }

    // ---- Opening and closing ----
    function open() {
      const box = $('mapModal');
      if (box) box.hidden = false;
      shown = true;
      dirty = true;
      render();
      const svg = $('mapSvg');
      if (svg) svg.focus();
    }

    function close() {
      const box = $('mapModal');
      if (box) box.hidden = true;
      shown = false;
      cfg.test = false;
      mark = null;
      drag = null;
      if (gl) for (const t of textures.values()) gl.deleteTexture(t);
      textures.clear();
      toolbar();
      commit();
    }

    // ---- Document ----
    function build() {
      const box = $('mapModal');
      if (!box) return;
      box.className = 'mapmodal';
      box.setAttribute('role', 'dialog');
      box.setAttribute('aria-modal', 'true');
      box.setAttribute('aria-label', 'Mapping');
      box.hidden = true;
      box.innerHTML = '<div class="ph mapbar"><b>Mapping</b>'
        + '<div id="mapView" class="mgroup" role="group" aria-label="Qué ver">'
        + '<button type="button" data-view="out" title="Dónde cae cada recorte en el proyector">Salida</button>'
        + '<button type="button" data-view="in" title="Qué parte de la imagen toma cada recorte">Entrada</button></div>'
        + '<div id="mapMode" class="mgroup" role="group" aria-label="Qué hacen los puntos">'
        + '<button type="button" data-mode="size">Tamaño</button><button type="button" data-mode="crop">Recortar</button>'
        + '<button type="button" data-mode="warp">Deformar</button><button type="button" data-mode="shape">Figura</button></div>'
        + '<span class="sp"></span>'
        + '<button type="button" id="mapUndo" title="Ctrl + Z" disabled>Deshacer</button>'
        + '<button type="button" id="mapRedo" title="Ctrl + Y" disabled>Rehacer</button>'
        + '<button type="button" id="mapGuide" class="tog" title="Muestra en el proyector el punto que estás moviendo">Guía en el proyector</button>'
        + '<button type="button" id="mapTest" class="tog">Patrón de prueba</button>'
        + '<button type="button" id="mapX" class="pri">Listo</button></div>'
        + '<div class="mapbody"><div id="mapSide" class="mapside"></div><div class="mapmain">'
        + '<div id="mapHint" class="maphint"></div><div class="mapstage"><div class="mapframe">'
        + '<canvas id="mapCv" width="1280" height="720"></canvas>'
        + '<svg id="mapSvg" viewBox="0 0 1000 562.5" preserveAspectRatio="none" tabindex="0" aria-label="Puntos de mapping"></svg>'
        + '</div></div></div></div>';

      const btn = $('mapBtn');
      if (btn) btn.addEventListener('click', open);
      $('mapX').addEventListener('click', close);
      $('mapUndo').addEventListener('click', () => travel(undo, redo));
      $('mapRedo').addEventListener('click', () => travel(redo, undo));
      $('mapGuide').addEventListener('click', () => { guideOn = !guideOn; dirty = true; toolbar(); });
      $('mapTest').addEventListener('click', () => { cfg.test = !cfg.test; commit(); toolbar(); });
      $('mapView').addEventListener('click', (e) => {
        const b = e.target.closest('[data-view]');
        if (!b) return;
        view = b.dataset.view === 'in' ? 'in' : 'out';
        point = -1;
        mark = null;
        if (view === 'in' && sel.kind === 'mask') sel = { kind: 'slice', i: 0 };
        dirty = true;
        render();
      });
      $('mapMode').addEventListener('click', (e) => {
        const b = e.target.closest('[data-mode]');
        if (!b || b.disabled) return;
        mode = b.dataset.mode;
        point = -1;
        mark = null;
        const s = slice();
        if (mode === 'shape' && s && !(s.poly && s.poly.length > 2)) {
          remember();
          s.form = 'free';
          s.poly = M.FORMS.free[1]();
          commit();
        }
        dirty = true;
        render();
      });

      const side = $('mapSide');
      side.addEventListener('click', (e) => {
        const b = e.target.closest('button');
        if (!b || b.disabled) return;
        if (b.dataset.screen !== undefined) {
          si = clamp(Number(b.dataset.screen), 0, cfg.screens.length - 1);
          sel = { kind: 'slice', i: 0 };
          point = -1;
          mark = null;
          dirty = true;
          render();
          return;
        }
        if (b.dataset.item !== undefined) {
          const [kind, i] = b.dataset.item.split(':');
          sel = { kind: kind === 'mask' ? 'mask' : 'slice', i: Number(i) };
          if (sel.kind === 'mask') view = 'out';
          point = -1;
          mark = null;
          dirty = true;
          render();
          return;
        }
        const a = b.dataset.act;
        if (!a || !Object.prototype.hasOwnProperty.call(act, a)) return;
        if (CONFIRM.has(a) && !sure(b)) return;
        if (b.dataset.i !== undefined) run(a, Number(b.dataset.i));
        else run(a);
      });
      side.addEventListener('toggle', (e) => {
        const d = e.target;
        if (!d.dataset || !d.dataset.sec) return;
        if (d.open) opened.add(d.dataset.sec);
        else opened.delete(d.dataset.sec);
      }, true);
      side.addEventListener('input', (e) => {
        const el = e.target;
        const u = el.dataset.u;
        if (u === 'split-o') {
          const out = el.parentNode.querySelector('output');
          if (out) out.textContent = pct(Number(el.value));
          return;
        }
        if (u === 'keep') return;
        if (u) return;
        if (el.dataset.f && el.dataset.f.startsWith('u.')) return;
        if (el.dataset.f) onInput(el);
      });
      side.addEventListener('change', (e) => {
        const el = e.target;
        if (el.dataset.u === 'split-n') { splitN = Number(el.value) || 2; return; }
        if (el.dataset.u === 'place') { changing = null; return; }
        if (el.dataset.f === 'u.keep') { keep = el.checked; return; }
        if (el.dataset.u) return;
        if (!el.dataset.f) return;
        if (el.type === 'range') { changing = null; return; }
        if (el.type === 'checkbox' || el.tagName === 'SELECT') {
          // Checks and lists report their value with their change only.
          if (changing !== el.dataset.f) onInput(el);
        }
        changing = null;
        render();
      });
      // Checks and lists fire input too; text fields end their change on
      // change above. Checks fire both: the input handler took the value.

      const svg = $('mapSvg');
      svg.addEventListener('pointerdown', down);
      svg.addEventListener('pointermove', moveTo);
      svg.addEventListener('pointerup', up);
      svg.addEventListener('pointercancel', up);
      if (win) win.addEventListener('keydown', key);
    }

    function where(e) {
      const r = $('mapSvg').getBoundingClientRect();
      return [(e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height];
    }

    function down(e) {
      if (e.button !== 0) return;
      const p = where(e);
      let key = null;
      const hit = e.target.closest && e.target.closest('[data-h]');
      const shapeEl = e.target.closest && e.target.closest('[data-shape]');
      if (hit) key = hit.dataset.h;
      else if (view === 'in' && item() && sel.kind === 'slice'
        && ((item().src.w > 0.995 && item().src.h > 0.995) || !shapeEl)) key = 'draw:';
      else if (shapeEl) {
        const [kind, i] = shapeEl.dataset.shape.split(':');
        const want = { kind, i: Number(i) };
        if (want.kind !== sel.kind || want.i !== sel.i) {
          sel = want;
          point = -1;
          mark = null;
          render();
        }
        key = 'move:';
      }
      const it = item();
      if (!key || !it) return;
      const kind = key.slice(0, key.indexOf(':'));
      point = kind === 'p' || kind === 'f' ? Number(key.slice(2)) : -1;
      e.preventDefault();
      const svg = $('mapSvg');
      try { svg.setPointerCapture(e.pointerId); } catch (err) { /* pointer already gone */ }
      svg.focus();
      if (!it.locked) drag = { key, p, start: copy(it), before: screensText(), moved: false };
      const hd = handles().find((x) => x.key === key);
      mark = view === 'out' && hd ? [hd.x, hd.y] : null;
      dirty = true;
      draw();
    }

    function moveTo(e) {
      if (!drag) return;
      const p = where(e);
      if (!drag.moved) {
        const dx = p[0] - drag.p[0]; const dy = (p[1] - drag.p[1]) * H / W;
        if (Math.hypot(dx, dy) < MOVE_MIN) return;
        drag.moved = true;
        remember(drag.before);
      }
      applyMove(p, e.shiftKey);
      draw();
      commit();
    }

    function up() {
      if (!drag) return;
      const moved = drag.moved;
      drag = null;
      if (moved && view === 'in') render();
    }

    function key(e) {
      if (!shown) return;
      const other = (id) => { const el = $(id); return el && !el.hidden; };
      if (other('outModal') || other('routeModal')) return;
      if (e.key === 'Escape') { e.preventDefault(); close(); return; }
      const t = e.target;
      const tag = t && t.tagName;
      if ((tag === 'INPUT' && t.type !== 'checkbox') || tag === 'SELECT' || tag === 'TEXTAREA') return;
      const mod = e.ctrlKey || e.metaKey;
      const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (mod && k === 'z') travel(e.shiftKey ? redo : undo, e.shiftKey ? undo : redo);
      else if (mod && k === 'y') travel(redo, undo);
      else if (mod && k === 'd') run('dup');
      else if (!mod && e.key === 'Delete') run('remove');
      else if (!mod && e.key.startsWith('Arrow')) {
        const n = e.shiftKey ? 10 : 1;
        const d = { ArrowLeft: [-n, 0], ArrowRight: [n, 0], ArrowUp: [0, -n], ArrowDown: [0, n] }[e.key];
        if (!d) return;
        nudge(d[0], d[1]);
      } else return;
      e.preventDefault();
    }

    if (doc) build();

    return {
      frame,
      screens: () => cfg.screens,
      editing: () => (shown ? scr() || null : null),
      takeChanges() {
        if (!dirty) return null;
        dirty = false;
        cfg.guide = guide();
        return cfg;
      },
      resend() { dirty = true; },
      open, close,
      snapshot, plazets, savePlazets, applyPlazet, exportFile, importFile,
      // The panel's actions as its buttons run them (for the control window's
      // keys and for tests), plus nudges and the history.
      act: Object.assign(Object.fromEntries(Object.keys(act).map((k) => [k, (...a) => run(k, ...a)])),
        { nudge, undo: () => travel(undo, redo), redo: () => travel(redo, undo) }),
      state: () => ({ si, sel: Object.assign({}, sel), point, view, mode, mark, undo: undo.length, redo: redo.length }),
    };
  }

  return create;
})();
