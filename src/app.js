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

  // Limits, vocabularies and the saved-show rules live in the model module.
  const M = G.QZModel;
  const { MAX_L, MAX_B, MIN_C, MAX_C, MAX_FX, MAX_G, SAVE_KEYS, CLEANED_KEY, BAD_SHOW, DEMO_TEXTS } = M;
  const { has, clamp, isObj, indexes } = M;
  // Files the grid and the browser can put into a cell, by extension.
  const VIDEO_FILE = /\.(mp4|m4v|webm|mov|mkv|ogv)$/i;
  const IMAGE_FILE = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;
  const SAVE_DELAY = 300;
  const TOAST_MS = 4500;
  const SAVE_FAILED = 'No se pudo hacer el autoguardado del show.';
  const OPEN_UNKEPT = 'Proyecto abierto, pero no se pudo hacer el autoguardado del show.';
  const STEP_FAILED = 'Falló un paso del cuadro: ';
  // Each frame works off waiting outside input (OSC, MIDI, DMX) for this
  // long at most; the rest waits for the next frame.
  const INPUT_MS = 4;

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

    // Modules of the other parts of the control window, each made during
    // start-up once that part exists. A module that is null is skipped
    // wherever it is called; the set of names is fixed, so assigning a module
    // under a name not listed here throws:
    //   edit     undo history and editing gestures (record, flush, reset)
    //   tools    show tools (on(id), render(), web {urls, frame})
    //   outputs  routing (routes(), render())
    //   mapui    mapping editor (takeChanges(), editing(), frame(), resend())
    //   extras   recording, snapshots, Art-Net, timecode (needsFrame(), tick(now))
    //   audio    audio analysis: audio(ms) updates A
    //   meters   level meters: meters(now)
    //   mixer    the video-sound mixer handed to the engine
    //   sound    tempo, analysis and volume/meter/dialog controls
    //            ({tempo, analysis, controls})
    //   browser  media browser of the library's files tab (mount(el))
    //   insp     inspector (renderProps, setKnob, setXfade, toggleLogo, knobUse)
    //   control  key, MIDI, OSC and DMX assignments and learn mode (dmx(input, v), isOpen())
    const mods = Object.seal({ edit: null, tools: null, outputs: null, mapui: null, extras: null, audio: null,
      meters: null, mixer: null, sound: null, browser: null, insp: null, control: null, dual: null });

    // Interface state the frame loop reads: `dual` while the dual touch-screen
    // mode is on (set by enterDual), `posDrag` while the inspector's position
    // range is held.
    const view = { dual: false, posDrag: false };

    // Screen refresh hooks, filled in by the interface parts; a hook not
    // filled yet is skipped, a name that is not a hook throws:
    // renderBanks, renderDeck, paint (grid marks), renameLayer, renderProps
    // (inspector), renderDual, dInfo, enterDual(on) (dual mode), renderLib
    // (library), openAdd(li, ci) (add-clip dialog).
    const HOOKS = ['renderBanks', 'renderDeck', 'paint', 'renameLayer', 'renderProps', 'renderDual', 'dInfo',
      'enterDual', 'renderLib', 'openAdd'];
    const ui = Object.seal(Object.fromEntries(HOOKS.map((n) => [n, null])));
    // Inside `merged` (below) a whole redraw without arguments waits for the
    // end, once however often it was asked for.
    const MERGED_HOOKS = new Set(['renderBanks', 'renderDeck', 'paint', 'renderProps', 'renderDual', 'dInfo', 'renderLib']);
    let merging = null; // {kind: the merged commit's ('plain', CELLS, 'keep' or null), hooks: [names]}
    function redraw(name, ...args) {
      if (!has(ui, name)) throw new Error('No screen hook named ' + name);
      if (merging && !args.length && MERGED_HOOKS.has(name)) {
        if (!merging.hooks.includes(name)) merging.hooks.push(name);
        return undefined;
      }
      return typeof ui[name] === 'function' ? ui[name](...args) : undefined;
    }

    // ---- Storage: failures (full, unavailable) are never fatal. ----
    function readKey(key) {
      try { return env.storage ? env.storage.getItem(key) : null; } catch (e) { return null; }
    }
    function writeKey(key, value) {
      try { if (env.storage) env.storage.setItem(key, value); } catch (e) { /* next commit tries again */ }
    }

    // The autosave's keeper: the storage key, or a file while the show does
    // not fit there (autosave.js). Without it, the storage key alone.
    const keeper = env.QZAutosave
      ? env.QZAutosave({ storage: env.storage, key: SAVE_KEYS[0], QZB, toast: (m) => toast(m), holds: !!env.savedCopy,
        pause: () => new Promise((r) => env.setTimeout(r, 0)) })
      : null;
    // A saved text into a file through the native safe save: as bytes, a
    // long one in pieces between frames (autosave.js).
    const putText = env.QZAutosave
      ? (path, text) => env.QZAutosave.putText(QZB, path, text, () => new Promise((r) => env.setTimeout(r, 0)))
      : (path, text) => QZB.invoke('write_text', { path, contents: text });
    function keep(text) {
      if (keeper) return keeper.save(text);
      try {
        if (!env.storage) return Promise.resolve(false);
        env.storage.setItem(SAVE_KEYS[0], text);
        return Promise.resolve(true);
      } catch (e) {
        return Promise.resolve(false);
      }
    }

    // ---- Shared functions ----
    const uid = () => random().toString(36).slice(2, 10);
    const model = M({ QZ, QZB, QZTools, uid, now });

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

    // The compact view the phone remote polls, bottom layer first.
    function remoteShow() {
      const knobs = Array.isArray(S.knobs) ? S.knobs : [];
      const use = mods.insp && mods.insp.knobUse ? mods.insp.knobUse(S) : [];
      return {
        bank: S.bank, banks: S.banks.map((b) => b.name), cols: S.cols, bpm: S.bpm, master: S.master,
        black: !!S.black, xfade: S.xfade,
        sided: S.L.some((l) => l.side && l.side !== 0),
        linked: use.some((n) => n > 0),
        knobs: knobs.map((k) => ({ name: k.name, v: k.v })),
        logo: S.logo ? !!S.logo.on : null,
        layers: S.L.map((l) => {
          const row = l.banks[S.bank] || [];
          const p = pending.get(l.id);
          const at = (id) => (id == null ? -1 : row.findIndex((c) => c && c.id === id));
          return {
            name: l.name, op: l.op, act: at(l.act), wait: p && p.id != null ? at(p.id) : -1,
            clips: row.map((c) => (c ? { id: c.id, n: clipName(c), hold: c.trg === 2 } : null)),
          };
        }),
      };
    }
    // [clip id, data URL] of the current bank's clips that have a thumbnail.
    function remoteThumbs() {
      const out = [];
      for (const l of S.L) {
        for (const c of l.banks[S.bank] || []) {
          if (!c) continue;
          const t = thumb(c);
          if (typeof t === 'string' && t.startsWith('data:')) out.push([c.id, t]);
        }
      }
      return out;
    }

    // ---- Show records and saved text (the model module) ----
    const { emptyRow, mkL, mkKnobs, fixFx, normClip, fixClip, gen, txt, camClip, screenClip } = model;

    function defaults() {
      S = model.defaults();
    }

    const serialize = () => model.serialize(S);

    // Turns a parsed save of any version into the show. A rejected or broken
    // save leaves the current show as it was.
    function revive(d) {
      const next = model.revive(d);
      if (!next) return false;
      S = next;
      return true;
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
      // A file copy that holds a show is newer than the storage's.
      if (typeof env.savedCopy === 'string' && env.savedCopy !== '' && reviveText(env.savedCopy) === null) return;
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
    // `commit(CELLS)` tells that the change put clips into cells, took them
    // out or changed what lies outside the bank rows, but changed no clip in
    // place: the saved texts of rows whose clips are the same stay good. A
    // plain `commit()` may have changed anything.
    const CELLS = 'cells';
    let dirty = true;
    let saveTimer = null;
    let saveFailed = false;
    const perf = env.perf || (() => Date.now());

    // The saved text of each bank row, kept with the clips the row held and
    // the count of plain commits at the time; a row is written again only
    // when its clips or that count differ.
    const saveRows = new WeakMap(); // row -> {refs, text, gen}
    let saveGen = 0;
    const SLICE_MS = 4;
    // Characters of a project text from which it is read in steps, and the
    // time of one slice of that work.
    const LONG_TEXT = 1 << 18;
    // The largest text read_text gives (64 MiB).
    const MAX_TEXT = 64 * 1024 * 1024;
    const STEP_MS = 10;
    const MIN_ROWS = 4;

    function fresh(row) {
      const e = saveRows.get(row);
      if (!e || e.gen !== saveGen || e.refs.length !== row.length) return false;
      for (let i = 0; i < row.length; i++) if (e.refs[i] !== row[i]) return false;
      return true;
    }

    // Writes the texts of stale rows for a few ms; true once every row is ready.
    function prepareRows() {
      const until = perf() + SLICE_MS;
      let n = 0;
      for (const l of S.L) {
        for (const row of l.banks) {
          if (fresh(row)) continue;
          if (n >= MIN_ROWS && perf() > until) return false;
          saveRows.set(row, { refs: row.slice(), text: model.savedRow(row), gen: saveGen });
          n++;
        }
      }
      return true;
    }

    // The saved text of the show, from the rows' texts; any row not ready is
    // written here.
    function savedText() {
      return model.serialize(S, (row) => {
        if (!fresh(row)) saveRows.set(row, { refs: row.slice(), text: model.savedRow(row), gen: saveGen });
        return saveRows.get(row).text;
      });
    }

    // Resolves with the saved text once the rows are ready, written in slices
    // between frames, so that a big show never holds a frame back.
    function savedTextSoon() {
      return new Promise((resolve, reject) => {
        const slice = () => {
          try {
            if (prepareRows()) resolve(savedText());
            else env.setTimeout(slice, 0);
          } catch (e) {
            reject(e);
          }
        };
        slice();
      });
    }

    // A show that cannot be written is reported once per run of failures; the
    // next commit tries again. The rows are written in slices first.
    function autosave() {
      saveTimer = null;
      let text;
      try {
        if (!prepareRows()) {
          saveTimer = env.setTimeout(autosave, 0);
          return;
        }
        text = savedText();
      } catch (e) {
        if (!saveFailed) toast(SAVE_FAILED);
        saveFailed = true;
        return;
      }
      saveFailed = false;
      keep(text);
    }

    // The autosave written now instead of after the pause: promise of true
    // once the show is kept somewhere. A big show's rows are written in
    // slices between frames first (`soon`).
    async function saveNow(soon) {
      env.clearTimeout(saveTimer);
      saveTimer = null;
      let text;
      try {
        text = soon ? await savedTextSoon() : serialize();
      } catch (e) {
        return false;
      }
      return keep(text);
    }

    // Runs a generator of steps (model.js) between frames, each slice well
    // inside one frame time: promise of its value.
    function stepsSoon(it) {
      return new Promise((resolve, reject) => {
        const slice = () => {
          const until = perf() + STEP_MS;
          try {
            for (;;) {
              const r = it.next();
              if (r.done) return resolve(r.value);
              if (perf() > until) break;
            }
          } catch (e) {
            return reject(e);
          }
          return env.setTimeout(slice, 0);
        };
        slice();
      });
    }

    function commit(kind) {
      if (merging) {
        merging.kind = merging.kind === 'plain' || kind !== CELLS ? 'plain' : CELLS;
        return;
      }
      dirty = true;
      if (kind !== CELLS) saveGen++;
      if (mods.edit) mods.edit.record(kind === CELLS ? CELLS : undefined);
      env.clearTimeout(saveTimer);
      saveTimer = env.setTimeout(autosave, SAVE_DELAY);
    }

    // Runs fn with its commits and whole redraws merged: the changes of many
    // inputs reach the show as one commit and the screen as one redraw each.
    // The commit is the widest of them: plain, then CELLS, then a keeping one.
    function merged(fn) {
      if (merging) return fn();
      merging = { kind: null, hooks: [] };
      try {
        return fn();
      } finally {
        const m = merging;
        merging = null;
        for (const name of m.hooks) guard(() => redraw(name));
        if (m.kind === 'plain') commit();
        else if (m.kind === CELLS) commit(CELLS);
        else if (m.kind === 'keep') commitKeep();
      }
    }

    // A commit for changes that can come several times a second (a followed
    // clock): an autosave already waiting keeps its time, so a steady stream
    // of them cannot put the save off for ever. Only the tempo changes.
    function commitKeep() {
      if (merging) {
        if (!merging.kind) merging.kind = 'keep';
        return;
      }
      dirty = true;
      if (mods.edit) mods.edit.record(CELLS);
      if (saveTimer === null) saveTimer = env.setTimeout(autosave, SAVE_DELAY);
    }

    // ---- Launching ----
    // Waiting quantised launches by layer id: {id, at}; id null takes the
    // layer off. Clips in hold mode kept on air by a pointer: pointer id ->
    // {l, id}. Neither is part of the show.
    const pending = new Map();
    const held = new Map();
    const layerOf = (li) => S.L[li] || null;
    const marks = () => redraw('paint');

    function setSel(li, ci) {
      S.sel = { li, ci };
      S.selL = li;
    }

    // An id this layer holds no clip for launches nothing.
    const foreign = (l, id) => id != null && !QZ.findClip(l, id);

    // On air now (or at `at`), never quantised.
    function go(l, id, at) {
      if (foreign(l, id)) return;
      const clip = id == null ? null : id;
      pending.delete(l.id);
      if (clip === null && !l.act) {
        marks();
        return;
      }
      // Launching the clip already on air restarts it without fading from itself.
      l.prev = l.act !== clip ? l.act : null;
      l.act = clip;
      l.start = at == null ? now() : at;
      marks();
      redraw('dInfo');
      commit(CELLS);
      if (l.slides && mods.tools) mods.tools.render();
    }

    // The next multiple of `snap` beats counted from the beat origin; a request
    // exactly on a boundary gets that instant.
    function launchTime(t) {
      const q = S.snap * 60000 / S.bpm;
      return S.t0 + Math.ceil((t - S.t0) / q) * q;
    }

    function queue(l, id) {
      if (foreign(l, id)) return;
      const clip = id == null ? null : id;
      if (!S.snap) {
        go(l, clip);
        return;
      }
      if (clip === null && !l.act) {
        pending.delete(l.id);
        marks();
        return;
      }
      pending.set(l.id, { id: clip, at: launchTime(now()) });
      marks();
    }

    function trig(li, ci) {
      const l = layerOf(li);
      if (!l) return;
      const c = cl(li, ci);
      if (!c) {
        redraw('openAdd', li, ci);
        return;
      }
      setSel(li, ci);
      const p = pending.get(l.id);
      // A toggle clip counts as current while it waits to launch or is on air.
      const current = p ? p.id === c.id : l.act === c.id;
      queue(l, c.trg === 1 && current ? null : c.id);
      redraw('renderProps');
      redraw('renderDual');
      marks();
      commit(CELLS);
    }

    function select(li, ci) {
      if (!layerOf(li)) return;
      setSel(li, ci);
      redraw('renderProps');
      redraw('renderDual');
      marks();
      commit(CELLS);
    }

    function stopL(li) {
      const l = layerOf(li);
      if (l) go(l, null);
    }

    function stopAll() {
      for (const l of S.L) go(l, null);
    }

    function trigCol(ci) {
      S.L.forEach((l, li) => {
        const c = cl(li, ci);
        queue(l, c ? c.id : null);
      });
    }

    // The launch-quantisation choice; going to "immediate" fires what waits.
    function setSnap(v) {
      S.snap = v;
      if (!v) for (const l of S.L) { const p = pending.get(l.id); if (p) go(l, p.id); }
      commit(CELLS);
    }

    // Hold mode: on air while the primary button or finger stays down.
    function press(e, li, ci) {
      const c = cl(li, ci);
      if (!c || c.trg !== 2 || e.button !== 0) return;
      const l = S.L[li];
      held.set(e.pointerId, { l, id: c.id });
      setSel(li, ci);
      go(l, c.id);
      redraw('renderProps');
      redraw('renderDual');
      marks();
    }

    function release(pointerId) {
      const h = held.get(pointerId);
      if (!h) return;
      held.delete(pointerId);
      if (h.l.act === h.id) go(h.l, null);
    }

    function releaseAll() {
      for (const id of Array.from(held.keys())) release(id);
    }

    // One autopilot check of a layer: steps through the row of its on-air clip.
    function autopilot(l, t) {
      if (!l.auto || !l.act) return;
      const row = l.banks.find((r) => r.some((c) => c && c.id === l.act));
      if (!row) return;
      const i = row.findIndex((c) => c && c.id === l.act);
      const c = row[i];
      if (c.trg === 2) return;
      let ms = (l.every || 8) * 60000 / S.bpm;
      if (!l.every && c.k === 'video') {
        const pass = E && E.cycle ? E.cycle(c) : 0;
        if (!pass) return; // length not known until the video has loaded
        ms = pass * 1000;
      }
      if (t - l.start < ms) return;
      const cands = [];
      row.forEach((x, j) => { if (x && j !== i && x.trg !== 2) cands.push(j); });
      if (!cands.length) return;
      let j;
      if (l.auto === 1) j = cands.find((k) => k > i) ?? cands[0];
      else if (l.auto === 2) j = cands.filter((k) => k < i).pop() ?? cands[cands.length - 1];
      else j = cands[Math.floor(random() * cands.length)];
      // Keep the beat grid unless the frame came very late (a hidden window).
      const at = l.start + ms;
      go(l, row[j].id, t - at < 250 ? at : t);
    }

    function forget(l, c) {
      if (!c) return;
      if (l.act === c.id) l.act = null;
      if (l.prev === c.id) l.prev = null;
      const p = pending.get(l.id);
      if (p && p.id === c.id) pending.delete(l.id);
    }

    function placeAt(li, ci, c) {
      const l = layerOf(li);
      if (!l) return;
      const row = l.banks[S.bank];
      forget(l, row[ci]);
      row[ci] = c;
      redraw('renderDeck');
      trig(li, ci);
    }

    function removeClip(li, ci) {
      const l = layerOf(li);
      if (!l) return;
      const row = l.banks[S.bank];
      forget(l, row[ci]);
      row[ci] = null;
      renderAll();
      commit(CELLS);
    }

    // ---- Banks, layers, columns, groups, effect lists ----
    function renderAll() {
      redraw('renderBanks');
      redraw('renderDeck');
      redraw('renderProps');
      redraw('renderDual');
    }

    function setBank(b) {
      S.bank = b;
      renderAll();
      commit(CELLS);
    }

    function addBank() {
      if (S.banks.length >= MAX_B) return toast('Máximo 16 bancos.');
      S.banks.push({ name: 'Banco ' + (S.banks.length + 1) });
      for (const l of S.L) l.banks.push(emptyRow(S.cols));
      setBank(S.banks.length - 1);
    }

    function delBank() {
      if (S.banks.length < 2) return;
      const b = S.bank;
      for (const l of S.L) {
        for (const c of l.banks[b]) forget(l, c);
        l.banks.splice(b, 1);
      }
      S.banks.splice(b, 1);
      setBank(Math.min(b, S.banks.length - 1));
    }

    function newLayerName() {
      let top = 0;
      for (const l of S.L) {
        const m = /^Layer (\d+)$/.exec(l.name);
        if (m) top = Math.max(top, Number(m[1]));
      }
      return 'Layer ' + (top + 1);
    }

    // Reorders layers keeping the selection on the same layers (index 0 when
    // the selected one is gone).
    function keepSelection(change) {
      const selLayer = S.L[S.selL];
      const cellLayer = S.L[S.sel.li];
      change();
      S.selL = Math.max(0, S.L.indexOf(selLayer));
      S.sel = { li: Math.max(0, S.L.indexOf(cellLayer)), ci: S.sel.ci };
      renderAll();
      commit(CELLS);
    }

    function addLayer(at) {
      if (S.L.length >= MAX_L) return toast('Máximo 16 layers.');
      const i = at == null ? S.L.length : clamp(at, 0, S.L.length);
      S.L.splice(i, 0, mkL(newLayerName(), 0, S.banks.length, S.cols));
      setSel(i, 0);
      renderAll();
      commit(CELLS);
    }

    function delLayer(li = S.selL) {
      if (S.L.length <= 1) return toast('Debe quedar al menos un layer.');
      const l = S.L[li];
      if (!l) return;
      // The deletion becomes an undo step of its own.
      if (mods.edit) mods.edit.flush();
      for (const c of QZ.allClips(l)) forget(l, c);
      pending.delete(l.id);
      keepSelection(() => { S.L.splice(li, 1); pruneGroups(); });
      toast('Se eliminó ' + l.name + '. Con Ctrl+Z lo recuperas.');
    }

    function moveLayerTo(from, to) {
      if (from === to || !layerOf(from) || !(Number.isInteger(to) && to >= 0 && to < S.L.length)) return;
      keepSelection(() => S.L.splice(to, 0, S.L.splice(from, 1)[0]));
    }

    const moveLayer = (d) => moveLayerTo(S.selL, S.selL + d);

    function duplicateLayer(li) {
      if (S.L.length >= MAX_L) return toast('Máximo 16 layers.');
      const src = layerOf(li);
      if (!src) return;
      const copy = JSON.parse(JSON.stringify(src));
      copy.id = uid();
      copy.name = src.name + ' copia';
      copy.act = null;
      copy.prev = null;
      for (const row of copy.banks) for (const c of row) if (c) c.id = uid();
      keepSelection(() => S.L.splice(li + 1, 0, copy));
    }

    function addCol() {
      if (S.cols >= MAX_C) return toast('Máximo 100 columnas.');
      S.cols++;
      for (const l of S.L) for (const row of l.banks) row.push(null);
      renderAll();
      commit(CELLS);
    }

    function delCol() {
      if (S.cols <= MIN_C) return toast('Mínimo 4 columnas.');
      const last = S.cols - 1;
      if (S.L.some((l) => l.banks.some((row) => row[last]))) {
        return toast('La columna ' + S.cols + ' tiene clips en algún banco; quítalos primero.');
      }
      S.cols--;
      for (const l of S.L) for (const row of l.banks) row.pop();
      if (S.sel.ci > last - 1) S.sel.ci = last - 1;
      renderAll();
      commit(CELLS);
    }

    function groupOf(li = S.selL) {
      const l = layerOf(li);
      return (l && S.groups.find((g) => g.id === l.group)) || null;
    }

    function pruneGroups() {
      const used = S.groups.filter((g) => S.L.some((l) => l.group === g.id));
      S.groups.splice(0, S.groups.length, ...used);
    }

    function setGroup(id) {
      const l = S.L[S.selL];
      let gid = id || null;
      if (id === 'new') {
        if (S.groups.length >= MAX_G) {
          toast('Máximo 8 grupos.');
          redraw('renderProps');
          return;
        }
        let n = 1;
        while (S.groups.some((g) => g.name === 'Grupo ' + n)) n++;
        const g = { id: uid(), name: 'Grupo ' + n, op: 1, bl: l.bl, byp: false, solo: false, an: {}, fx: [] };
        S.groups.push(g);
        gid = g.id;
      }
      l.group = gid;
      pruneGroups();
      renderAll();
      commit();
    }

    function fxList(scope, li = S.selL, ci = S.sel.ci) {
      if (scope === 'g') return S.fx;
      if (scope === 'gr') { const g = groupOf(li); return g ? g.fx : null; }
      if (scope === 'l') { const l = layerOf(li); return l ? l.fx : null; }
      if (scope === 'c') { const c = cl(li, ci); return c ? c.fx : null; }
      return null;
    }

    function addFx(scope, key, li, ci) {
      if (!model.isFx(key)) return;
      const layer = li == null && scope === 'c' ? S.sel.li : li;
      const list = fxList(scope, layer == null ? S.selL : layer, ci == null ? S.sel.ci : ci);
      if (!list) return toast('Primero selecciona un clip.');
      if (list.length >= MAX_FX) return toast('Máximo 12 efectos en el mismo lugar.');
      list.push({ t: key, a: 0.5, an: {} });
      if (layer != null && scope === 'l') S.selL = layer;
      if (scope === 'c') setSel(layer, ci == null ? S.sel.ci : ci);
      redraw('renderProps');
      redraw('renderDual');
      marks();
      commit();
      const place = scope === 'g' ? 'la composición'
        : scope === 'gr' ? groupOf(layer == null ? S.selL : layer).name
          : scope === 'l' ? S.L[S.selL].name : 'el clip';
      toast(QZ.FX[key].n + ' agregado a ' + place + '.');
    }

    // ---- Frame loop ----
    let E = null;
    let last = 0;
    let fc = 0;
    let fT = 0;
    let beat = 0;
    let count = -1;
    const outs = new Set();
    const A = { bass: 0, mid: 0, high: 0, spec: new Array(32).fill(0) };
    let channel = null;
    const contexts = {};

    const ctx2d = (id) => {
      if (!(id in contexts)) { const c = $(id); contexts[id] = c && c.getContext ? c.getContext('2d') : null; }
      return contexts[id];
    };

    function lightDots(n) {
      for (const row of ['dots', 'bdots']) {
        const el = $(row);
        if (el) Array.from(el.children).forEach((d, i) => d.classList.toggle('on', i === n));
      }
    }

    // A failing step costs its own part of one frame, never the loop; each
    // distinct failure is reported once.
    const failures = new Set();
    function guard(step) {
      try {
        step();
      } catch (err) {
        const m = String(err && err.message ? err.message : err);
        if (failures.has(m) || failures.size >= 32) return;
        failures.add(m);
        toast(STEP_FAILED + m);
      }
    }

    function loop() {
      env.raf(loop); // first, so a failure later in this frame does not stop the loop
      const pn = env.perf();
      const dt = Math.min(0.1, (pn - last) / 1000);
      const t = now();
      last = pn;

      // Outside input that waited since the last frame, before this frame's
      // launches and drawing see the show.
      if (mods.control && mods.control.work) guard(() => merged(() => mods.control.work(pn + INPUT_MS, env.perf)));

      guard(() => {
        const b = Math.max(0, t - S.t0) / (60000 / S.bpm);
        beat = b - Math.floor(b);
        if (Math.floor(b) !== count) {
          count = Math.floor(b);
          lightDots(count % 4);
        }
      });

      for (const l of S.L) {
        guard(() => {
          const p = pending.get(l.id);
          if (!p) autopilot(l, t);
          else if (t >= p.at) {
            pending.delete(l.id);
            go(l, p.id, p.at);
          }
        });
      }

      if (dirty) {
        dirty = false;
        guard(() => E.setState(S));
        if (outs.size) {
          guard(() => {
            if (mods.outputs) S.routes = mods.outputs.routes();
            QZB.emit('qz-state', S);
          });
        }
      }

      guard(() => {
        if (mods.audio) mods.audio(pn);
        E.setAudio(A);
      });

      let selClip = null;
      guard(() => {
        selClip = QZ.clipAtSel(S);
        const pos = $('pos');
        if (pos && !view.posDrag && selClip) pos.value = E.position(selClip.id);
      });

      if (outs.size) guard(() => QZB.emit('qz-tick', { bass: A.bass, mid: A.mid, high: A.high, spec: Array.from(A.spec) }));

      fc++;
      if (pn - fT > 500) {
        guard(() => {
          const fps = $('fps');
          if (fps) fps.textContent = String(Math.round(fc * 1000 / (pn - fT)));
          fc = 0;
          fT = pn;
          const info = $('actInfo');
          if (info) info.textContent = S.bpm + ' BPM · compás ' + ((count % 4) + 1) + '/4';
          const clock = $('clock');
          if (view.dual && clock) {
            clock.textContent = new Date(t).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' });
          }
        });
      }

      if (outs.size && mods.mapui) {
        guard(() => {
          const changes = mods.mapui.takeChanges();
          if (changes) QZB.emit('qz-screens', changes);
        });
      }

      guard(() => E.mixAudio(t));
      if (mods.meters) guard(() => mods.meters(t));

      let preview = false;
      let editing = null;
      guard(() => {
        preview = !view.dual && !!(mods.tools && mods.tools.on('preview'));
        editing = mods.mapui ? mods.mapui.editing() : null;
        E.setTap(editing);
      });

      // The desktop dual mode shows the picture in the monitor window; this
      // window draws only for what needs its frames.
      const web = mods.tools && mods.tools.web;
      guard(() => {
        const needed = (mods.extras && mods.extras.needsFrame()) || (web && web.urls) || editing;
        if (!(view.dual && QZB.desk) || needed) {
          E.frame(dt, t, view.dual ? ctx2d('pcv') : preview ? ctx2d('pv2') : null);
        }
      });

      if (preview) {
        guard(() => {
          const label = selClip ? S.L[S.sel.li].name + ' › ' + clipName(selClip) : 'Nada seleccionado';
          const name = $('pv2Name');
          if (name && name.textContent !== label) name.textContent = label;
          const launch = $('pvGo');
          if (launch) launch.disabled = !selClip;
        });
      }

      if (mods.mapui) guard(() => mods.mapui.frame());
      if (mods.extras) guard(() => mods.extras.tick(t));
      if (web && web.urls) guard(() => web.frame($('cv'), S, t));
    }

    // ---- Engine of the control window ----
    function onThumb(id, url) {
      CT[id] = url;
      if (!doc) return;
      for (const el of doc.querySelectorAll('[data-id]')) {
        if (el.dataset.id === id) el.style.backgroundImage = 'url("' + url + '")';
      }
    }

    // Screen-capture frames go to the other windows only while some are open.
    function broadcast(id, bitmap) {
      // A broadcast channel copies the bitmap (it cannot transfer one), so
      // ours is closed once posted.
      if (outs.size && channel) channel.postMessage({ id, b: bitmap });
      bitmap.close();
    }

    function makeEngine() {
      mods.mixer = env.QZAudio ? env.QZAudio() : null;
      if (env.BroadcastChannel) channel = new env.BroadcastChannel('qz-screen');
      const opts = { audio: true, onThumb, onError: toast, broadcast };
      if (mods.mixer) opts.mixer = mods.mixer;
      try {
        E = QZ.createEngine($('cv'), opts);
      } catch (err) {
        const box = doc.createElement('div');
        box.className = 'err';
        box.textContent = String(err && err.message ? err.message : err) + '. Actualiza el navegador o los drivers de video.';
        $('stage').appendChild(box);
        return false;
      }
      TH = E.genThumbs();
      const bpm = $('bpm');
      if (bpm) bpm.value = S.bpm;
      const master = $('master');
      if (master) master.value = S.master;
      const masterO = $('masterO');
      if (masterO) masterO.textContent = pct(S.master);
      return true;
    }

    // Other windows announce themselves and leave; a newcomer gets the whole
    // show and the mapping with the next frame.
    function listenWindows() {
      QZB.listen('qz-hello', (p) => {
        outs.add((p && p.label) || 'output');
        dirty = true;
        if (mods.mapui) mods.mapui.resend();
        if (mods.outputs) mods.outputs.render();
      });
      QZB.listen('qz-bye', (p) => {
        outs.delete(p && p.label);
        if (mods.outputs) mods.outputs.render();
      });
      QZB.listen('qz-error', (text) => toast(text));
    }

    // A hold never sticks: any pointer let go anywhere, or the window losing
    // focus, releases it.
    function watchHolds() {
      const win = env.win;
      if (!win) return;
      win.addEventListener('pointerup', (e) => release(e.pointerId));
      win.addEventListener('pointercancel', (e) => release(e.pointerId));
      win.addEventListener('blur', releaseAll);
    }

    // Another show takes over (project open, undo restore): nothing waits to
    // launch and no hold refers to the old show's layers. The caller redraws
    // and commits.
    function resetLaunches() {
      pending.clear();
      held.clear();
    }

    function replaceShow(next) {
      S = next;
      resetLaunches();
      dirty = true;
    }

    // An undo step back into the show, in place: what is on air stays on air
    // where the restored layer still holds that clip; a layer that comes back
    // (an undone deletion) comes back off air. Knob values, tempo and the
    // rest of what a step does not hold are left alone.
    function restore(d) {
      const was = new Map(S.L.map((l) => [l.id, { act: l.act, start: l.start }]));
      const names = Array.isArray(d.knobNames) ? d.knobNames : [];
      S.knobs.forEach((k, i) => { if (typeof names[i] === 'string') k.name = names[i]; });
      for (const k of Object.keys(d)) if (k !== 'knobNames' && k !== 'kitShow') S[k] = d[k];
      if (isObj(d.kitShow)) {
        for (const k of ['over', 'moments', 'macros', 'titles', 'notices']) {
          if (d.kitShow[k] !== undefined) S.kit[k] = d.kitShow[k];
        }
        S.kit.moment = -1;
      }
      const t = now();
      for (const l of S.L) {
        const w = was.get(l.id);
        l.act = w && QZ.findClip(l, w.act) ? w.act : null;
        l.prev = null;
        l.start = w ? w.start : t;
        for (const row of l.banks) for (const c of row) if (c && c.seek !== undefined) delete c.seek;
      }
      if (!indexes(S.banks, S.bank)) S.bank = 0;
      if (!indexes(S.L, S.selL)) S.selL = 0;
      if (!isObj(S.sel) || !indexes(S.L, S.sel.li) || !(Number.isInteger(S.sel.ci) && S.sel.ci >= 0 && S.sel.ci < S.cols)) {
        S.sel = { li: 0, ci: 0 };
      }
      resetLaunches();
      dirty = true;
      renderAll();
      redraw('renderLib');
      if (mods.tools) mods.tools.render();
      // Clips came back or left their cells; none changed in place (a seek
      // request is never saved).
      commit(CELLS);
    }

    // A new generator clip into a cell, launched.
    function placeGen(li, ci, key) {
      if (has(QZ.GENS, key) && layerOf(li)) placeAt(li, ci, gen(key));
    }

    // A media clip for a file on this machine (desktop only: the path must be
    // readable again), or null for a file that is not a picture or video.
    function fileClip(path) {
      const name = String(path).split(/[\\/]/).pop();
      const k = VIDEO_FILE.test(name) ? 'video' : IMAGE_FILE.test(name) ? 'image' : null;
      if (!k || !QZB.desk) return null;
      return normClip({ id: uid(), k, path: String(path), name, src: QZB.src(String(path)), vol: k === 'video' ? newVol() : 0 });
    }

    // A file into a cell, or into the first free cell of the layer when no
    // column is given.
    function placeFile(li, ci, path) {
      if (media) return media.placeFile(li, ci, path);
      const l = layerOf(li);
      const c = l && fileClip(path);
      if (!c) return;
      let at = ci;
      if (at == null) {
        at = l.banks[S.bank].findIndex((x) => !x);
        if (at < 0) return toast('No hay celdas libres en ese layer.');
      }
      placeAt(li, at, c);
    }

    function setSide(li, side) {
      const l = layerOf(li);
      if (!l) return;
      l.side = side;
      renderAll();
      commit();
    }

    // The clip menu's "Renombrar": the inspector's clip-name field.
    function renameClip() {
      redraw('renderProps');
      const f = $('pnm');
      if (f) {
        f.focus();
        f.select();
      }
    }

    // ---- Project files ----
    const PF = [{ name: 'Proyecto Trelvix', extensions: ['trelvix'] }];
    const errText = (e) => String(e && e.message ? e.message : e);
    const shell = () => QZB.T;
    let missing = [];

    async function saveProject() {
      let data;
      try {
        data = await savedTextSoon();
      } catch (e) {
        return toast('No se pudo guardar: ' + errText(e));
      }
      if (!QZB.desk) {
        try {
          const a = doc.createElement('a');
          a.href = URL.createObjectURL(new Blob([data], { type: 'application/json' }));
          a.download = 'Mi show.trelvix';
          doc.body.appendChild(a);
          a.click();
          a.remove();
          env.setTimeout(() => URL.revokeObjectURL(a.href), 10000);
          return toast('Proyecto descargado. En la versión web no incluye tus videos.');
        } catch (e) {
          return toast('Este navegador no permite descargar aquí.');
        }
      }
      const path = await shell().dialog.save({ defaultPath: 'Mi show.trelvix', filters: PF });
      if (!path) return undefined;
      try {
        await putText(path, data);
        return toast('Proyecto guardado.');
      } catch (e) {
        return toast('No se pudo guardar: ' + errText(e));
      }
    }

    async function openProject() {
      if (!QZB.desk) {
        const input = $('projIn');
        if (input) input.click();
        return;
      }
      let path = await shell().dialog.open({ filters: PF });
      if (Array.isArray(path)) path = path[0];
      if (!path) return;
      let text;
      try {
        text = await readProject(path);
      } catch (e) {
        toast('No se pudo abrir: ' + errText(e));
        return;
      }
      applyProject(text, path);
    }

    // A project's text through the file server, which the page takes as it
    // arrives; read_text's one answer of megabytes holds the window for a
    // quarter of a second at the largest show. Anything the server path
    // cannot give as read_text would (a refusal, a file over read_text's
    // limit, bytes that are not UTF-8) goes to read_text, which says why.
    async function readProject(path) {
      if (env.fetch && typeof QZB.src === 'function') {
        try {
          const r = await env.fetch(QZB.src(path));
          const bytes = r.ok ? await r.arrayBuffer() : null;
          if (bytes && bytes.byteLength <= MAX_TEXT) return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
        } catch (e) {
          // read_text below
        }
      }
      return QZB.invoke('read_text', { path });
    }

    // The values shown outside the panes that redraw themselves.
    function showValues() {
      const set = (id, v) => { const el = $(id); if (el) el.value = v; };
      set('xfade', S.xfade);
      set('bpm', S.bpm);
      set('master', S.master);
      const res = $('res');
      const size = S.res[0] + 'x' + S.res[1];
      if (res && res.options && Array.from(res.options).some((o) => o.value === size)) res.value = size;
      const masterO = $('masterO');
      if (masterO) masterO.textContent = pct(S.master);
      if (mods.outputs) { mods.outputs.showRes(); mods.outputs.showXfade(); }
      if (mods.sound) mods.sound.controls.showVolume();
    }

    // An opened project's text into the show; a file that is not a show
    // leaves the show and its autosave as they were.
    // A big project is read and revived in steps between frames, the show
    // on air staying until the new one is ready; a small one at once.
    async function applyProject(text, file) {
      let next = null;
      // Some editors start a saved file with a byte-order mark.
      const src = String(text).replace(/^\uFEFF/, '');
      const long = src.length > LONG_TEXT;
      try {
        const d = long ? await stepsSoon(M.parseSteps(src)) : JSON.parse(src);
        const P = shell() && shell().path;
        if (file && P && isObj(d) && Array.isArray(d.L)) {
          const dir = P.dirname(file);
          for (const m of M.mediaOf(d)) if (!M.isAbs(m.path)) m.path = P.join(dir, m.path);
        }
        next = long ? await stepsSoon(model.reviving(d)) : model.revive(d);
      } catch (e) {
        next = null;
      }
      if (!next) return toast(BAD_SHOW);
      // A big show's undo rows are written between frames too, before it
      // goes on air, instead of all at once when the history starts again.
      let rows = null;
      if (long && mods.edit && mods.edit.stepRows) rows = await stepsSoon(mods.edit.stepRows(next)).catch(() => null);
      S = next;
      resetLaunches();
      dirty = true;
      if (mods.tools && mods.tools.apply) mods.tools.apply();
      showValues();
      renderAll();
      redraw('renderLib');
      commit();
      if (mods.edit) mods.edit.reset(rows);
      // Opened means kept: a restart brings this show back.
      toast((await saveNow(long)) ? 'Proyecto abierto.' : OPEN_UNKEPT);
      if (QZB.desk) return checkMissing();
      return undefined;
    }

    async function checkMissing() {
      const recs = M.mediaOf(S);
      if (!recs.length) return;
      let there;
      try {
        there = await QZB.invoke('files_exist', { files: recs.map((r) => r.path) });
      } catch (e) {
        return;
      }
      missing = recs.filter((r, i) => !there[i]);
      if (!missing.length) return;
      const txt = $('missTxt');
      if (txt) {
        txt.textContent = 'Faltan ' + missing.length + ' archivo(s): ' + missing.slice(0, 5).map((r) => r.name).join(', ')
          + (missing.length > 5 ? '…' : '');
      }
      const box = $('missModal');
      if (box) box.hidden = false;
    }

    // Each missing file is looked for in the chosen folder, then in its
    // "medios" folder: all tries in one question.
    async function findMissing() {
      let dir = await shell().dialog.open({ directory: true });
      if (Array.isArray(dir)) dir = dir[0];
      if (!dir) return;
      const P = shell().path;
      const tries = [];
      for (const r of missing) {
        const name = M.fileName(r.path);
        tries.push(P.join(dir, name), P.join(dir, 'medios', name));
      }
      let there = [];
      try {
        there = await QZB.invoke('files_exist', { files: tries });
      } catch (e) {
        there = [];
      }
      let found = 0;
      missing.forEach((r, i) => {
        const j = there[2 * i] ? 2 * i : there[2 * i + 1] ? 2 * i + 1 : -1;
        if (j < 0) return;
        r.path = tries[j];
        if (r.k !== 'file') r.src = QZB.src(tries[j]); // a grade table is read by path
        found++;
      });
      const box = $('missModal');
      if (box) box.hidden = true;
      renderAll();
      commit();
      toast(found + ' de ' + missing.length + ' archivo(s) encontrados.');
    }

    async function packProject() {
      if (!QZB.desk) return;
      let dest = await shell().dialog.open({ directory: true, title: 'Carpeta para el show empaquetado' });
      if (Array.isArray(dest)) dest = dest[0];
      if (!dest) return;
      toast('Copiando archivos…');
      try {
        const data = JSON.parse(serialize());
        const recs = M.mediaOf(data);
        const files = [...new Set(recs.map((r) => r.path))];
        const answers = await QZB.invoke('pack_media', { files, dest });
        const to = new Map(files.map((f, i) => [f, answers[i]]));
        for (const r of recs) if (to.get(r.path)) r.path = to.get(r.path);
        // Written as Save writes: a long text goes in pieces, so the shell's
        // main thread never holds every window's frames to read one request.
        await putText(shell().path.join(dest, 'Show.trelvix'), JSON.stringify(data));
        const k = answers.filter((a) => a).length;
        const m = answers.length - k;
        toast('Show empaquetado: ' + k + ' archivo(s) y Show.trelvix.' + (m ? ' No se encontraron ' + m + '.' : ''));
      } catch (e) {
        toast('No se pudo empaquetar: ' + errText(e));
      }
    }

    function wireProject() {
      const on = (id, fn) => { const el = $(id); if (el) el.addEventListener('click', fn); };
      on('saveBtn', saveProject);
      on('openBtn', openProject);
      on('packBtn', packProject);
      on('missFind', findMissing);
      on('missX', () => { const box = $('missModal'); if (box) box.hidden = true; });
      const input = $('projIn');
      if (input) {
        input.addEventListener('change', async () => {
          const f = input.files && input.files[0];
          if (!f) return;
          const text = await f.text();
          input.value = '';
          applyProject(text);
        });
      }
    }

    // ---- Video conversion: the native converter, one file at a time ----
    // `can`: the converter was found at start (never in the browser); `busy`
    // from the moment a conversion is accepted until its command settles.
    const conv = { can: false, busy: false };
    const baseName = (p) => String(p).split(/[\\/]/).pop();

    function checkConverter() {
      if (!QZB.desk) return Promise.resolve(false);
      let asked;
      try { asked = Promise.resolve(QZB.invoke('convert_available', {})); } catch (e) { asked = Promise.reject(e); }
      return asked.then((ok) => { conv.can = ok === true; }, () => {}).then(() => conv.can);
    }

    // The output path, or null after telling the operator why not.
    async function convertVideo(path) {
      const name = baseName(path);
      if (!QZB.desk) {
        toast('Convertir videos funciona en la versión de escritorio.');
        return null;
      }
      if (conv.busy) {
        toast('Ya se está convirtiendo otro video. Espera a que termine.');
        return null;
      }
      conv.busy = true;
      const id = uid();
      let unlisten = null;
      try {
        let shown = null;
        try {
          unlisten = await QZB.listen('qz-convert', (p) => {
            if (!p || p.id !== id) return;
            const t = env.perf();
            if (shown !== null && t - shown <= 800) return;
            shown = t;
            toast('Convirtiendo "' + name + '"… ' + Math.round(p.pct) + ' %');
          });
        } catch (e) { /* converts all the same, without progress */ }
        toast('Convirtiendo "' + name + '"… puede tardar unos minutos. Puedes seguir trabajando.');
        const out = await QZB.invoke('convert_video', { path, id });
        toast('Listo: "' + baseName(out) + '"');
        return out;
      } catch (e) {
        toast(Array.from(String(e)).slice(0, 180).join(''));
        return null;
      } finally {
        conv.busy = false;
        try { if (typeof unlisten === 'function') unlisten(); } catch (e) { /* ignored */ }
      }
    }

    // The one context every module factory gets. Modules read the show through
    // state() each time, since opening a project replaces it.
    const ctx = {
      state: () => S, commit, commitKeep, toast, uid, esc, pct, clipName, thumb, cl, redraw, model, ui, mods, view, outs,
      engine: () => E,
      pendingOf: (l) => pending.get(l.id),
      replaceShow, resetLaunches, serialize, revive, reviveText,
      go, queue, trig, select, stopL, stopAll, trigCol, setSnap, press, release, releaseAll, placeAt, forget,
      removeClip, setSel,
      renderAll, setBank, addBank, delBank, addLayer, delLayer, moveLayerTo, moveLayer, duplicateLayer,
      addCol, delCol, groupOf, fxList, setGroup, pruneGroups, addFx,
      BLENDS: QZ.BLENDS,
      renderProps: () => redraw('renderProps'),
      renderDual: () => redraw('renderDual'),
      previewOn: () => !!(mods.tools && mods.tools.on('preview')),
      restore, placeGen, placeFile, fileClip, setSide, rename: renameClip, maxFx: MAX_FX,
      canConvert: () => conv.can, convertVideo,
      saveProject, openProject, applyProject, checkMissing, findMissing, packProject,
      openWin: (label, url, mon) => (mods.outputs ? mods.outputs.openWin(label, url, mon) : undefined),
      closeWin: (label) => (mods.outputs ? mods.outputs.closeWin(label) : undefined),
      openOutModal: (kind) => (mods.outputs ? mods.outputs.openOutModal(kind) : undefined),
      blk: (want) => (mods.outputs ? mods.outputs.blk(want) : undefined),
      fs: () => (mods.outputs ? mods.outputs.fs() : undefined),
      displays: () => (mods.outputs && mods.outputs.displays ? mods.outputs.displays() : []),
      openRoutes: (li) => (mods.outputs && mods.outputs.openRoutes ? mods.outputs.openRoutes(li) : undefined),
      doc, win: env.win || null, now, QZB, A, beat: () => beat, readKey, writeKey,
      // When a DOM event happened (ms epoch), from its own time stamp on the
      // performance clock, however late the page gets to it. The two clocks
      // are read side by side; a page thread paused between the reads (a busy
      // machine) would move the result by the pause, so the closest of three
      // readings counts.
      eventTime: (e) => {
        let span = Infinity;
        let off = 0;
        for (let i = 0; i < 3 && span >= 1; i++) {
          const a = env.perf();
          const w = now();
          const b = env.perf();
          if (b - a < span) { span = b - a; off = w - (a + b) / 2; }
        }
        return off + e.timeStamp;
      },
      setTimeout: (fn, ms) => env.setTimeout(fn, ms),
      clearTimeout: (t) => env.clearTimeout(t),
    };

    // Control ids: the one dispatcher for keys, MIDI, OSC, DMX, the phone
    // remote and cue marks.
    const dispatch = env.QZControl ? env.QZControl.dispatcher(ctx) : null;
    if (dispatch) {
      Object.assign(ctx, { exec: dispatch.exec, showValue: dispatch.showValue, targetOf: dispatch.targetOf,
        cueOptions: dispatch.cueOptions });
    }

    // Slide decks: import, slide layers and the presenter keys.
    const decks = env.QZMedia ? env.QZMedia.decks(ctx, QZB) : null;
    if (decks) Object.assign(ctx, { importDeck: decks.importDeck, slideStep: decks.slideStep, slideLayers: decks.slideLayers });

    // Sound level of a new video clip, from this machine's audio settings.
    const newVol = () => (mods.mixer && mods.mixer.cfg && !mods.mixer.cfg.newVol ? 0 : 1);

    // Media import: file types, clips from paths and page files, placing.
    const media = env.QZLibrary ? env.QZLibrary.media(ctx, newVol) : null;
    if (media) {
      Object.assign(ctx, { VEXT: media.VEXT, CONV: media.CONV, IEXT: media.IEXT, extOf: media.extOf,
        mediaFromPath: media.mediaFromPath, mediaFromFile: media.mediaFromFile, readyPaths: media.readyPaths,
        putMedia: media.putMedia, pickMedia: media.pickMedia });
    }

    // Tempo, audio analysis, volume, meters and the Audio dialog.
    function wireSound() {
      const tempo = env.QZAudio.tempo(ctx);
      const analysis = env.QZAudio.analysis(ctx, mods.mixer);
      const controls = env.QZAudio.controls(ctx, mods.mixer, analysis);
      mods.sound = { tempo, analysis, controls };
      mods.audio = analysis.audio;
      mods.meters = controls.meters;
      if (doc) {
        tempo.wire();
        analysis.wire();
        controls.wire();
      }
    }

    // What the show tools act through.
    function toolsApp() {
      return Object.assign({}, ctx, {
        go: (l, id) => go(l, id),
        stopLayer: stopL,
        blackout: (want) => {
          if (mods.outputs) return mods.outputs.blk(want);
          if (!!S.black !== !!want) { S.black = !!want; commit(); }
          return undefined;
        },
        sure: env.QZGrid && env.QZGrid.sure ? env.QZGrid.sure : null,
        // The dual mode shows its own preview; the engine's stays as it is.
        setPreview: (on) => { if (!view.dual && E && E.setPreview) E.setPreview(on); },
        showCutout: () => redraw('renderProps'),
        pickImage: () => pickImage(),
        openStage: () => (QZB.desk ? ctx.openOutModal('stage') : toast('La pantalla de escenario está en la versión de escritorio.')),
        closeStage: () => ctx.closeWin('stage'),
      });
    }

    // One image file for a frame or logo → {name, path, src}, or null.
    async function pickImage() {
      const exts = ctx.IEXT || ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];
      if (QZB.desk) {
        let path = null;
        try { path = await shell().dialog.open({ multiple: false, filters: [{ name: 'Imagen', extensions: exts }] }); } catch (e) { path = null; }
        if (Array.isArray(path)) path = path[0];
        if (!path) return null;
        return { name: baseName(path), path: String(path), src: QZB.src(String(path)) };
      }
      if (!doc) return null;
      return new Promise((resolve) => {
        const input = doc.createElement('input');
        input.type = 'file';
        input.accept = 'image/*';
        input.addEventListener('change', () => {
          const f = input.files && input.files[0];
          resolve(f ? { name: f.name, path: '', src: URL.createObjectURL(f) } : null);
        });
        input.addEventListener('cancel', () => resolve(null));
        input.click();
      });
    }

    // ---- Start of the control window ----
    function start() {
      // 1. Desktop-only controls show by this class.
      if (QZB.desk && doc) doc.documentElement.classList.add('is-desk');
      // 2. The show: autosave or new, then the one-time clean-up.
      loadSaved();
      cleanDemos();
      if (!S.mode) S.mode = 'live';
      // 3. The engine gets the show in the first frame.
      dirty = true;
      // 4. Mixer and engine; without an engine nothing else starts.
      if (!makeEngine()) return false;
      // 5. Wiring of windows and holds (interface, tempo, audio, outputs and
      //    mapping are wired here by their parts).
      listenWindows();
      watchHolds();
      if (decks && doc && doc.addEventListener) doc.addEventListener('keydown', decks.onKey);
      if (env.QZAudio && env.QZAudio.tempo && mods.mixer) wireSound();
      checkConverter();
      if (doc && doc.addEventListener) wireProject();
      // 6. Undo and editing, grid (and, as they exist, inspector, library),
      //    drawn once.
      if (env.QZEdit) mods.edit = env.QZEdit(ctx);
      // The files tab of the library mounts the media browser; a clicked file
      // goes into the selected cell.
      if (env.QZBrowser && QZB.desk) mods.browser = env.QZBrowser({ esc, toast, QZB, pick: (p) => placeFile(S.sel.li, S.sel.ci, p) });
      if (env.QZGrid) {
        const grid = env.QZGrid(ctx);
        Object.assign(ui, { renderBanks: grid.renderBanks, renderDeck: grid.renderDeck, paint: grid.paint,
          renameLayer: grid.renameLayer });
      }
      if (env.QZInspector) {
        mods.insp = env.QZInspector(ctx);
        ui.renderProps = mods.insp.renderProps;
      }
      if (env.QZLibrary && media && doc && doc.querySelector) {
        const lib = env.QZLibrary(ctx, media);
        Object.assign(ui, { renderLib: lib.renderLib, openAdd: lib.openAdd });
        ctx.askScreen = lib.askScreen;
      }
      // Dual touch-screen mode: its hooks, and the faders others move.
      if (env.QZDual && doc && doc.getElementById) {
        mods.dual = env.QZDual(ctx);
        Object.assign(ui, { enterDual: mods.dual.enterDual, renderDual: mods.dual.renderDual, dInfo: mods.dual.dInfo });
        Object.assign(ctx, { setFader: mods.dual.setFader });
      }
      renderAll();
      redraw('renderLib');
      // 7. Outputs and show tools are made here once they exist. The mapping
      //    editor owns the live mapping configuration from here on.
      if (env.QZOutputs) {
        const win = env.QZOutputs.windows({
          QZB, QZ, doc, win: env.win, state: () => S, commit, toast, esc, outs, view, redraw, stopAll,
          setTimeout: env.setTimeout,
          routing: () => mods.outputs,
          onGone: () => { if (mods.outputs) mods.outputs.render(); },
          startDual: (mon) => { win.openWin('monitor', 'monitor.html', mon); redraw('enterDual', true); },
        });
        const routing = env.QZOutputs({
          QZB, doc, storage: env.storage, setTimeout: env.setTimeout, state: () => S, esc, toast, uid,
          open: () => outs,
          opened: () => win.opened(),
          screens: () => (mods.mapui ? mods.mapui.screens() : []),
          openWindow: win.openWin, closeWindow: win.closeWin,
          changed: () => { renderAll(); commit(); },
        });
        mods.outputs = Object.assign(routing, win);
      }
      if (env.QZMapUI && doc) {
        mods.mapui = env.QZMapUI({
          source: $('cv'), esc, toast,
          layers: () => S.L.map((l) => ({ id: l.id, name: l.name })),
          tap: () => E.tap,
          openOutputs: () => ctx.openRoutes(),
          getRes: () => S.res,
          onResolution: (w, h) => { S.res = [w, h]; showValues(); commit(); },
        });
      }
      if (QZTools && QZTools.create) mods.tools = QZTools.create(toolsApp());
      if (dispatch) {
        if (doc && doc.addEventListener) doc.addEventListener('keydown', dispatch.onEscape, true);
        mods.control = env.QZControl({
          exec: dispatch.exec, targetOf: dispatch.targetOf, toast, esc, QZB, doc, win: env.win || null, eventTime: ctx.eventTime,
          storage: env.storage, nav: env.nav || null,
          blocked: () => !!(mods.edit && mods.edit.blocked()),
        });
      }
      // The phone remote: its panel in the control dialog, the published view and the commands phones send.
      if (env.QZRemote && dispatch && doc) env.QZRemote({ show: remoteShow, thumbs: remoteThumbs, exec: dispatch.exec, esc });
      // Recording, snapshots, DMX fixtures and input, timecode cue marks.
      if (env.QZExtras && doc) {
        mods.extras = env.QZExtras({
          canvas: $('cv'), getState: () => S, commit, toast, esc,
          exec: (id, v) => (ctx.exec ? ctx.exec(id, v) : undefined),
          cueOptions: () => (ctx.cueOptions ? ctx.cueOptions() : []),
          recordAudio: () => (mods.sound ? mods.sound.controls.recordAudio() : null),
          dmxInput: (input, v) => (mods.control ? mods.control.dmx(input, v) : undefined),
          dmxFrame: (universe, changes) => (mods.control ? mods.control.post.dmx(universe, changes) : undefined),
          QZB, QZLtc: env.QZLtc, doc, win: env.win || null, storage: env.storage, nav: env.nav || null, now,
        });
      }
      // 8. The engine takes the show; text clips are drawn again once the
      //    page's fonts are in.
      E.setState(S);
      if (doc && doc.fonts) doc.fonts.ready.then(() => E.refreshText());
      if (!QZB.desk && env.win && String(env.win.location.href).endsWith('#dos-pantallas')) redraw('enterDual', true);
      // 9. The loop runs from the next frame on.
      last = env.perf();
      fT = last;
      env.raf(loop);
      return true;
    }

    return {
      state: () => S,
      ctx, model, ui, mods, view, outs, pending, held, redraw,
      start, loop,
      decks,
      engine: () => E,
      beat: () => beat,
      uid, toast, esc, pct, cl, clipName, thumb,
      emptyRow, mkL, mkKnobs, normClip, gen, txt, camClip, screenClip,
      defaults, serialize, revive, reviveText, fixFx, fixClip, loadSaved, cleanDemos, commit, replaceShow, resetLaunches,
      saveProject, openProject, applyProject, checkMissing, findMissing, packProject,
      canConvert: () => conv.can, checkConverter, convertVideo,
      isDirty: () => dirty,
      go, queue, trig, select, stopL, stopAll, trigCol, setSnap, press, release, releaseAll, autopilot,
      placeAt, forget, removeClip,
      renderAll, setBank, addBank, delBank, addLayer, delLayer, moveLayerTo, moveLayer, duplicateLayer,
      addCol, delCol, groupOf, fxList, setGroup, pruneGroups, addFx,
      exec: (id, v, when) => (ctx.exec ? ctx.exec(id, v, when) : undefined),
      cueOptions: () => (ctx.cueOptions ? ctx.cueOptions() : []),
    };
  }

  function pageEnv() {
    let storage = null;
    try { storage = G.localStorage; } catch (e) { /* storage unavailable: no autosave */ }
    return {
      QZMedia: G.QZMedia,
      QZ: G.QZ, QZB: G.QZB, QZTools: G.QZTools, QZAudio: G.QZAudio, QZGrid: G.QZGrid, QZEdit: G.QZEdit, QZBrowser: G.QZBrowser,
      QZInspector: G.QZInspector, QZDual: G.QZDual, QZMapUI: G.QZMapUI, QZOutputs: G.QZOutputs, QZLibrary: G.QZLibrary,
      QZControl: G.QZControl, QZRemote: G.QZRemote, QZAutosave: G.QZAutosave, nav: G.navigator, QZExtras: G.QZExtras, QZLtc: G.QZLtc,
      storage,
      now: () => Date.now(),
      perf: () => G.performance.now(),
      // Frames go on while the window is minimised or hidden.
      raf: G.QZFrames ? G.QZFrames(G) : (fn) => G.requestAnimationFrame(fn),
      setTimeout: (fn, ms) => G.setTimeout(fn, ms),
      clearTimeout: (t) => G.clearTimeout(t),
      random: Math.random,
      doc: G.document,
      win: G,
      BroadcastChannel: G.BroadcastChannel,
      fetch: G.fetch ? (url) => G.fetch(url) : null,
    };
  }

  // The autosave's file copy is read before the show is chosen.
  function boot() {
    const env = pageEnv();
    const begin = (copy) => { env.savedCopy = copy; createControl(env).start(); };
    if (G.QZAutosave) G.QZAutosave.readCopy(G.QZB).then(begin, () => begin(''));
    else begin('');
  }

  if (G.document) boot();
  else G.QZApp = createControl;
})(globalThis);
