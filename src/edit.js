// Editing in the control window: the undo history, the clip and effect
// clipboards, colour tags, the grid's right-click menus, the editing keys and
// pointer drag. Defines the one global QZEdit.
//
// QZEdit(app) takes the control window's context (show access, commit, toast,
// launch and structure operations, restore) and returns
// {record, flush, reset, undo, redo, copyFx, pasteFx, ...}. Without a document
// only the history and the clipboards exist.
var QZEdit = (function () {
  'use strict';

  const MERGE_MS = 450;
  const MAX_STEPS = 60;
  const DRAG_PX = 7;
  const EDGE = 6;
  const COLORS = ['', '#ff4d4d', '#ff9f1c', '#ffd23f', '#4bd08a', '#3d9bff', '#b57bff', '#ff2e88'];
  // Dialogs that take the keys while open.
  const DIALOGS = ['modal', 'outModal', 'ctlModal', 'mapModal', 'dmxModal', 'missModal', 'routeModal', 'funModal', 'audModal'];

  const clone = (v) => JSON.parse(JSON.stringify(v));

  // A clip as a step holds it: `seek` is a run-time request, never undone.
  function stepClip(c) {
    if (!c || !Object.prototype.hasOwnProperty.call(c, 'seek')) return c;
    const o = { ...c };
    delete o.seek;
    return o;
  }

  // The editable structure of a show outside its clip rows, as one text.
  function headText(S) {
    const kit = S.kit || {};
    return JSON.stringify({
      kitShow: { over: kit.over, moments: kit.moments, macros: kit.macros, titles: kit.titles, notices: kit.notices },
      logo: S.logo == null ? null : S.logo,
      knobNames: (S.knobs || []).map((k) => k.name),
      cols: S.cols, banks: S.banks, groups: S.groups, fx: S.fx, cues: S.cues, res: S.res,
      L: S.L.map((l) => {
        const o = { ...l };
        delete o.banks;
        delete o.act;
        delete o.prev;
        delete o.start;
        return o;
      }),
    });
  }

  const rowText = (row) => JSON.stringify(row.map(stepClip));

  // The rows of a step for a show that is not on air yet (a project being
  // opened), a row at a time: nothing changes that show meanwhile, so the
  // texts can be written between frames before it takes over.
  function* stepRows(show) {
    const rows = [];
    for (const l of show.L) {
      const texts = [];
      for (const row of l.banks) {
        texts.push(rowText(row));
        yield;
      }
      rows.push(texts);
    }
    return rows;
  }

  // A step: the head text and one text per layer and bank (rows: those
  // texts already written, as stepRows gives them).
  function takeStep(S, rows) {
    return { head: headText(S), ids: S.L.map((l) => l.id), rows: rows || S.L.map((l) => l.banks.map(rowText)) };
  }

  // A step as the show data undo brings back.
  function stepData(st, rowOf) {
    const d = JSON.parse(st.head);
    d.L.forEach((l, i) => { l.banks = st.rows[i].map((t, b) => rowOf(i, b, t)); });
    return d;
  }

  // The editable structure of a show as one text: what undo brings back.
  function structure(S) {
    return JSON.stringify(stepData(takeStep(S), (i, b, t) => JSON.parse(t)));
  }

  // What a commit may say about its change (the control window's commit
  // passes it on): it only put clips into cells or took them out, or changed
  // what lies outside the bank rows; no clip was changed in place.
  const CELLS = 'cells';

  function QZEdit(app) {
    const doc = app.doc || null;
    const win = app.win || null;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();

    // ---- Undo history ----
    // The step that describes the show keeps, per bank row, the clips the row
    // held and its text (`memo`). After changes that only moved clips between
    // cells, the next step is made at once: a row whose clips are the same
    // keeps its text, so the work follows the rows that changed. After any
    // other change a clip may have changed in place, and every row is written
    // again, in slices of a few milliseconds between frames once changes have
    // settled; a change meanwhile starts it again. Undo, redo and the callers
    // of flush finish it at once.
    const SLICE_MS = 4;
    const MIN_ROWS = 4;
    const clock = () => (typeof performance === 'object' && performance ? performance.now() : Date.now());
    const past = [];
    const future = [];
    let current = null;
    let timer = null;
    let changed = false; // a change recorded and not yet in a step
    let deep = false; // ... and it may have changed a clip in place
    let job = null; // the step being taken: {step, li, b}

    // The memo of a step that describes the show as it is now.
    function memoOf(st) {
      const memo = new Map();
      S().L.forEach((l, i) => l.banks.forEach((row, b) => memo.set(row, { refs: row.slice(), text: st.rows[i][b] })));
      st.memo = memo;
      return st;
    }

    const sameRefs = (m, row) => !!m && m.refs.length === row.length && m.refs.every((c, i) => c === row[i]);

    // The step of the show now, the rows' texts from the current step where
    // their clips are the same. Only after changes that moved clips alone.
    function quickStep() {
      const Sh = S();
      const memo = new Map();
      const rows = Sh.L.map((l) => l.banks.map((row) => {
        const m = current.memo && current.memo.get(row);
        const text = sameRefs(m, row) ? m.text : rowText(row);
        memo.set(row, { refs: row.slice(), text });
        return text;
      }));
      return { head: headText(Sh), ids: Sh.L.map((l) => l.id), rows, memo };
    }

    // Whether the show differs from the current step, asked after a change
    // that moved clips alone.
    function differs() {
      if (!current.memo) return true;
      const Sh = S();
      if (Sh.L.length !== current.ids.length) return true;
      for (let i = 0; i < Sh.L.length; i++) {
        const l = Sh.L[i];
        if (l.id !== current.ids[i] || l.banks.length !== current.rows[i].length) return true;
        for (const row of l.banks) if (!sameRefs(current.memo.get(row), row)) return true;
      }
      return headText(Sh) !== current.head;
    }

    // Undo acts while there is a step to go back to, or a change known to
    // differ from the last step that is not a step yet (it becomes one
    // first). A change that may be none at all (a commit that changed no
    // clip's place) waits for its step.
    function buttons() {
      const u = $('undoBtn');
      const r = $('redoBtn');
      if (u) u.disabled = !past.length && !(changed && !deep);
      if (r) r.disabled = !future.length;
    }

    // The text of a row, the current step's own when it is the same.
    function shared(id, b, text) {
      const i = current.ids.indexOf(id);
      const old = i >= 0 ? current.rows[i][b] : undefined;
      return old === text ? old : text;
    }

    function begin() {
      const Sh = S();
      job = { step: { head: headText(Sh), ids: Sh.L.map((l) => l.id), rows: Sh.L.map(() => []), memo: new Map() }, li: 0, b: 0 };
    }

    // Takes rows, at least MIN_ROWS, until the time is up; true when the
    // step is whole.
    function work(until) {
      const L = S().L;
      const st = job.step;
      let n = 0;
      while (job.li < L.length) {
        const l = L[job.li];
        if (job.b < l.banks.length) {
          const row = l.banks[job.b];
          const text = shared(l.id, job.b, rowText(row));
          st.rows[job.li].push(text);
          st.memo.set(row, { refs: row.slice(), text });
          job.b++;
          if (++n >= MIN_ROWS && clock() > until) return false;
        } else {
          job.li++;
          job.b = 0;
        }
      }
      return true;
    }

    function same(a, b) {
      if (a.head !== b.head || a.rows.length !== b.rows.length) return false;
      for (let i = 0; i < a.rows.length; i++) {
        if (a.ids[i] !== b.ids[i] || a.rows[i].length !== b.rows[i].length) return false;
        for (let k = 0; k < a.rows[i].length; k++) if (a.rows[i][k] !== b.rows[i][k]) return false;
      }
      return true;
    }

    function settle(now) {
      job = null;
      changed = false;
      deep = false;
      if (same(now, current)) {
        current.memo = now.memo;
      } else {
        current.memo = null; // only the step that describes the show keeps one
        past.push(current);
        if (past.length > MAX_STEPS) past.shift();
        current = now;
        future.length = 0;
      }
      buttons();
    }

    function step() {
      timer = null;
      if (!deep) {
        settle(quickStep());
        return;
      }
      if (!job) begin();
      if (work(clock() + SLICE_MS)) settle(job.step);
      else timer = app.setTimeout(step, 0);
    }

    // Whatever was recorded becomes a step now.
    function flush() {
      app.clearTimeout(timer);
      timer = null;
      if (!changed && !job) return;
      if (!deep) {
        settle(quickStep());
        return;
      }
      if (!job) begin();
      work(Infinity);
      settle(job.step);
    }

    // While a control is held (a range being dragged) changes wait for its
    // release: the whole gesture becomes one step however slow it is.
    let holding = false;
    function record(kind) {
      if (kind === CELLS && !changed && !deep && !differs()) return; // a launch, a selection: no step
      app.clearTimeout(timer);
      job = null;
      changed = true;
      if (kind !== CELLS) deep = true;
      timer = holding ? null : app.setTimeout(step, MERGE_MS);
      buttons();
    }

    function hold(on) {
      if (on && timer) flush();
      holding = !!on;
      if (!holding) flush();
    }

    // The history starts again from the show now. `rows`, when given, are
    // its rows' texts written beforehand (stepRows of this very show).
    function reset(rows) {
      app.clearTimeout(timer);
      timer = null;
      job = null;
      changed = false;
      deep = false;
      past.length = 0;
      future.length = 0;
      const Sh = S();
      const fits = Array.isArray(rows) && rows.length === Sh.L.length &&
        Sh.L.every((l, i) => Array.isArray(rows[i]) && rows[i].length === l.banks.length);
      current = memoOf(takeStep(Sh, fits ? rows : null));
      buttons();
    }

    // Rows the target step shares with the current one are the show's own
    // rows already; only the others are read back. Once restored the show is
    // the target step, so the restore's own commit makes no step.
    function travel(from, to, empty) {
      flush();
      if (!from.length) {
        app.toast(empty);
        return;
      }
      const was = current;
      was.memo = null;
      to.push(current);
      current = from.pop();
      const live = new Map(S().L.map((l) => [l.id, l]));
      const d = stepData(current, (i, b, t) => {
        const id = current.ids[i];
        const j = was.ids.indexOf(id);
        const l = live.get(id);
        return j >= 0 && was.rows[j][b] === t && l && l.banks[b] ? l.banks[b] : JSON.parse(t);
      });
      app.restore(d);
      app.clearTimeout(timer);
      timer = null;
      job = null;
      changed = false;
      deep = false;
      memoOf(current);
      buttons();
    }

    const undo = () => travel(past, future, 'No hay nada que deshacer.');
    const redo = () => travel(future, past, 'No hay nada que rehacer.');
    current = memoOf(takeStep(S()));

    // ---- Clipboards ----
    let clipBoard = null;
    let fxBoard = null;

    function row(li) {
      const l = S().L[li];
      return l ? l.banks[S().bank] : null;
    }

    const copyOf = (c) => Object.assign(clone(c), { id: app.uid() });

    function finish(li, ci) {
      app.select(li, ci);
      app.renderAll();
      app.commit(CELLS);
    }

    function copy(li, ci) {
      const c = app.cl(li, ci);
      if (!c) return false;
      clipBoard = clone(c);
      app.toast('Copiado: ' + app.clipName(c));
      return true;
    }

    function cut(li, ci) {
      if (copy(li, ci)) app.removeClip(li, ci);
    }

    function paste(li, ci) {
      if (!clipBoard) return app.toast('Primero copia un clip.');
      const r = row(li);
      if (!r || !(ci >= 0 && ci < r.length)) return undefined;
      app.forget(S().L[li], r[ci]);
      r[ci] = copyOf(clipBoard);
      return finish(li, ci);
    }

    function duplicate(li, ci) {
      const c = app.cl(li, ci);
      if (!c) return undefined;
      const r = row(li);
      let to = r.findIndex((x, i) => i > ci && !x);
      if (to < 0) to = r.findIndex((x) => !x);
      if (to < 0) return app.toast('No hay celdas libres en ese layer.');
      r[to] = copyOf(c);
      return finish(li, to);
    }

    function move(from, to, copying) {
      const src = app.cl(from.li, from.ci);
      if (!src || (from.li === to.li && from.ci === to.ci)) return;
      const A = S().L[from.li];
      const B = S().L[to.li];
      const ra = row(from.li);
      const rb = row(to.li);
      if (!B || !(to.ci >= 0 && to.ci < rb.length)) return;
      if (copying) {
        app.forget(B, rb[to.ci]);
        rb[to.ci] = copyOf(src);
        finish(to.li, to.ci);
        return;
      }
      const other = rb[to.ci];
      if (A !== B) {
        app.forget(A, src);
        app.forget(B, other);
      }
      ra[from.ci] = other || null;
      rb[to.ci] = src;
      finish(to.li, to.ci);
    }

    function copyFx(list) {
      if (!list || !list.length) return app.toast('No hay efectos que copiar.');
      fxBoard = clone(list);
      return app.toast(list.length + ' efecto(s) copiado(s).');
    }

    function pasteFx(list) {
      if (!fxBoard) return app.toast('Primero copia efectos.');
      if (!list) return app.toast('Primero selecciona un clip.');
      const room = Math.max(0, app.maxFx - list.length);
      for (const e of fxBoard.slice(0, room)) list.push(clone(e));
      app.renderAll();
      app.commit();
      return app.toast(fxBoard.length <= room ? 'Efectos pegados.' : 'Solo cabían ' + room + ' efectos.');
    }

    function setColor(c, color) {
      c.color = color;
      app.redraw('renderDeck');
      app.commit();
    }

    const api = {
      record, flush, reset, stepRows, undo, redo, copyFx, pasteFx, hold,
      copy, cut, paste, duplicate, move, setColor,
      blocked, menuOf, openMenu, closeMenu,
      depth: () => ({ past: past.length, future: future.length }),
      hasClip: () => !!clipBoard,
    };

    // ---- Dialogs and typing ----
    function blocked() {
      return DIALOGS.some((id) => { const el = $(id); return !!el && !el.hidden; });
    }

    function typing(t) {
      if (!t || !t.tagName) return false;
      const tag = t.tagName.toLowerCase();
      if (tag === 'textarea' || tag === 'select') return true;
      if (tag === 'input') return !['range', 'checkbox'].includes(String(t.type).toLowerCase());
      return !!t.isContentEditable;
    }

    // ---- Menus ----
    let menu = null; // {entries, clip}

    // The entries of the menu for a grid element: layer header or cell.
    function menuOf(target) {
      const Sh = S();
      const lc = target.closest && target.closest('.lc');
      if (lc) {
        const li = Number(lc.dataset.lh);
        const l = Sh.L[li];
        if (!l) return null;
        const out = [];
        const shows = app.displays ? app.displays() : [];
        if (shows.length) {
          const to = l.to;
          out.push({ label: (Array.isArray(to) ? '' : '✓ ') + 'Enviar a todas (composición)',
            action: () => { l.to = null; app.renderAll(); app.commit(); } });
          for (const n of shows) {
            const only = Array.isArray(to) && to.length === 1 && to[0] === String(n);
            out.push({ label: (only ? '✓ ' : '') + 'Enviar solo a Display ' + n,
              action: () => { l.to = []; l.to.push(String(n)); app.renderAll(); app.commit(); } });
          }
          out.push({ label: 'Elegir varias pantallas…', action: () => app.openRoutes(li) });
        }
        const side = (v) => () => { l.side = v; app.renderAll(); app.commit(); };
        out.push(
          { label: 'Renombrar', action: () => app.redraw('renameLayer', li) },
          { label: 'Subir', action: () => app.moveLayerTo(li, li + 1), enabled: li < Sh.L.length - 1 },
          { label: 'Bajar', action: () => app.moveLayerTo(li, li - 1), enabled: li > 0 },
          { label: 'Nuevo layer encima', action: () => app.addLayer(li + 1) },
          { label: 'Duplicar layer', action: () => app.duplicateLayer(li) },
          { label: 'Eliminar layer', action: () => app.delLayer(li), enabled: Sh.L.length > 1 },
          { label: 'Crossfader: lado A', action: side(1), enabled: l.side !== 1 },
          { label: 'Crossfader: lado B', action: side(2), enabled: l.side !== 2 },
          { label: 'Crossfader: no participa', action: side(0), enabled: !!l.side },
          { label: 'Copiar efectos de la capa', action: () => copyFx(l.fx), enabled: l.fx.length > 0 },
          { label: 'Pegar efectos en la capa', action: () => pasteFx(l.fx), enabled: !!fxBoard },
        );
        return { entries: out, clip: null };
      }
      const cell = target.closest && target.closest('.cell');
      if (!cell || cell.dataset.l === undefined) return null;
      const li = Number(cell.dataset.l);
      const ci = Number(cell.dataset.c);
      const c = app.cl(li, ci);
      if (!c) return { entries: [{ label: 'Pegar clip', action: () => paste(li, ci), enabled: !!clipBoard }], clip: null };
      app.select(li, ci);
      return {
        clip: c,
        entries: [
          { label: 'Copiar (Ctrl+C)', action: () => copy(li, ci) },
          { label: 'Cortar (Ctrl+X)', action: () => cut(li, ci) },
          { label: 'Pegar (Ctrl+V)', action: () => paste(li, ci), enabled: !!clipBoard },
          { label: 'Duplicar', action: () => duplicate(li, ci) },
          { label: 'Renombrar', action: () => app.rename() },
          { label: 'Copiar efectos', action: () => copyFx(c.fx), enabled: c.fx.length > 0 },
          { label: 'Pegar efectos', action: () => pasteFx(c.fx), enabled: !!fxBoard },
          'colors',
          { label: 'Quitar (Supr)', action: () => app.removeClip(li, ci) },
        ],
      };
    }

    function openMenu(m, x, y) {
      const box = $('ctx');
      if (!box || !m) return;
      menu = m;
      box.textContent = '';
      m.entries.forEach((e, i) => {
        if (e === 'colors') {
          const g = doc.createElement('div');
          g.className = 'sw';
          g.setAttribute('role', 'group');
          g.setAttribute('aria-label', 'Color');
          for (const col of COLORS) {
            const b = doc.createElement('button');
            b.type = 'button';
            b.dataset.color = col;
            b.style.background = col || 'transparent';
            b.textContent = col ? '' : '✕';
            b.setAttribute('aria-label', col ? 'Color ' + col : 'Sin color');
            b.title = col ? 'Color ' + col : 'Sin color';
            g.appendChild(b);
          }
          box.appendChild(g);
          return;
        }
        const b = doc.createElement('button');
        b.type = 'button';
        b.setAttribute('role', 'menuitem');
        b.dataset.i = String(i);
        b.textContent = e.label;
        b.disabled = e.enabled === false;
        box.appendChild(b);
      });
      box.hidden = false;
      const W = win.innerWidth;
      const H = win.innerHeight;
      box.style.left = Math.min(x, W - box.offsetWidth - EDGE) + 'px';
      box.style.top = Math.max(EDGE, Math.min(y, H - box.offsetHeight - EDGE)) + 'px';
    }

    function closeMenu() {
      const box = $('ctx');
      menu = null;
      if (box) box.hidden = true;
    }

    // ---- Drag ----
    let drag = null; // {el, x, y, id, on, ghost, over, kind}
    let swallow = false;

    function candidate(e) {
      if (e.button !== 0 || e.pointerType === 'touch') return null;
      const t = e.target;
      if (!t || !t.closest) return null;
      const cell = t.closest('#grid .cell');
      if (cell && !cell.classList.contains('emp') && cell.dataset.l !== undefined) return { el: cell, kind: 'clip' };
      const lib = t.closest('#lib [data-g], #lib [data-fx], #lib [data-file]');
      if (lib) {
        const kind = lib.dataset.g !== undefined ? 'gen' : lib.dataset.fx !== undefined ? 'fx' : 'file';
        return { el: lib, kind };
      }
      return null;
    }

    function targetAt(x, y) {
      const el = doc.elementFromPoint(x, y);
      return el && el.closest ? el.closest('#grid .cell, #grid .lc') : null;
    }

    function endDrag() {
      if (!drag) return;
      if (drag.ghost) drag.ghost.remove();
      if (drag.over) drag.over.classList.remove('drag');
      drag = null;
    }

    function drop(d, t, copying) {
      if (!t) return;
      const head = t.classList.contains('lc');
      const li = Number(head ? t.dataset.lh : t.dataset.l);
      const ci = head ? null : Number(t.dataset.c);
      if (!S().L[li]) return;
      const ds = d.el.dataset;
      if (d.kind === 'gen') {
        if (!head) app.placeGen(li, ci, ds.g);
      } else if (d.kind === 'file') {
        app.placeFile(li, ci, ds.file);
      } else if (d.kind === 'fx') {
        if (!head && app.cl(li, ci)) app.addFx('c', ds.fx, li, ci);
        else app.addFx('l', ds.fx, li);
      } else if (!head) {
        move({ li: Number(ds.l), ci: Number(ds.c) }, { li, ci }, copying);
      }
    }

    function wire() {
      win.addEventListener('pointerdown', (e) => {
        swallow = false;
        const box = $('ctx');
        if (menu && box && !box.contains(e.target)) closeMenu();
        const c = candidate(e);
        if (c) drag = { el: c.el, kind: c.kind, x: e.clientX, y: e.clientY, id: e.pointerId, on: false, ghost: null, over: null };
      }, true);
      win.addEventListener('pointermove', (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        if (!drag.on) {
          if (Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < DRAG_PX) return;
          drag.on = true;
          app.release(e.pointerId);
          const g = doc.createElement('div');
          g.className = 'ghost';
          g.textContent = drag.el.textContent.trim().replace(/\s+/g, ' ') || 'Clip';
          doc.body.appendChild(g);
          drag.ghost = g;
        }
        drag.ghost.style.left = e.clientX + 12 + 'px';
        drag.ghost.style.top = e.clientY + 12 + 'px';
        const t = targetAt(e.clientX, e.clientY);
        if (t !== drag.over) {
          if (drag.over) drag.over.classList.remove('drag');
          if (t) t.classList.add('drag');
          drag.over = t;
        }
      }, true);
      win.addEventListener('pointerup', (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        const d = drag;
        endDrag();
        if (!d.on) return;
        swallow = true;
        app.setTimeout(() => { swallow = false; }, 0);
        drop(d, targetAt(e.clientX, e.clientY), e.ctrlKey || e.metaKey);
      }, true);
      win.addEventListener('pointercancel', (e) => {
        if (drag && e.pointerId === drag.id) endDrag();
      }, true);
      win.addEventListener('click', (e) => {
        if (!swallow) return;
        swallow = false;
        e.stopImmediatePropagation();
        e.preventDefault();
      }, true);

      const grid = $('grid');
      if (grid) {
        grid.addEventListener('contextmenu', (e) => {
          const m = menuOf(e.target);
          if (!m) return;
          e.preventDefault();
          openMenu(m, e.clientX, e.clientY);
        });
      }
      const box = $('ctx');
      if (box) {
        box.addEventListener('click', (e) => {
          const b = e.target.closest('button');
          if (!b || !menu) return;
          const m = menu;
          if (b.dataset.color !== undefined) {
            closeMenu();
            if (m.clip) setColor(m.clip, b.dataset.color);
            return;
          }
          const entry = m.entries[Number(b.dataset.i)];
          if (!entry || entry.enabled === false) return;
          closeMenu();
          entry.action();
        });
      }

      doc.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') {
          if (menu) closeMenu();
          return;
        }
        if (blocked() || typing(e.target) || doc.documentElement.classList.contains('learning')) return;
        const { li, ci } = S().sel;
        if (e.ctrlKey || e.metaKey) {
          const k = String(e.key).toLowerCase();
          if (k === 'z') { if (e.shiftKey) redo(); else undo(); }
          else if (k === 'y') redo();
          else if (k === 'c') {
            const sel = win.getSelection ? String(win.getSelection()) : '';
            if (sel) return;
            copy(li, ci);
          } else if (k === 'x') cut(li, ci);
          else if (k === 'v') paste(li, ci);
          else return;
          e.preventDefault();
          return;
        }
        if (e.key === 'Delete' && app.cl(li, ci)) {
          app.removeClip(li, ci);
          e.preventDefault();
        }
      });

      const u = $('undoBtn');
      const r = $('redoBtn');
      if (u) u.addEventListener('click', undo);
      if (r) r.addEventListener('click', redo);
    }

    if (doc && win && typeof doc.addEventListener === 'function') wire();
    buttons();
    return api;
  }

  return Object.assign(QZEdit, { structure, CELLS, COLORS, MERGE_MS, MAX_STEPS, DRAG_PX });
})();
