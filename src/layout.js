// Panel layout of the control window: the output column's width and the top
// row's height, set by four ready-made layouts or by two splitter bars, and
// remembered per machine (not per show). Runs once, after app.js; exposes nothing.
(() => {
  'use strict';
  const KEY = 'trelvix-layout';
  const WIDE = '(min-width:1101px) and (min-height:650px)';
  // Fractions of the work area at the moment of choosing; absent = style sheet default.
  const PRESETS = { std: {}, big: { rcol: 0.56, trow: 0.5 }, clips: { trow: 0.64 }, edit: { trow: 0.32 } };
  // Own names only: a stored "constructor" or "toString" is no preset.
  const known = (p) => typeof p === 'string' && Object.prototype.hasOwnProperty.call(PRESETS, p);
  const MIN_COL = 280, MAX_COL = 0.7, MIN_ROW = 150, KEEP_BELOW = 170, STEP = 20;

  const work = document.querySelector('.work');
  const deck = work && work.querySelector(':scope > .deck');
  const out = work && work.querySelector(':scope > .out');
  if (!work || !deck || !out) return;
  const sel = document.getElementById('layoutSel');

  const read = () => {
    try {
      const r = JSON.parse(localStorage.getItem(KEY));
      return r && typeof r === 'object' && !Array.isArray(r) ? r : {};
    } catch (_) { return {}; }
  };
  const save = () => { try { localStorage.setItem(KEY, JSON.stringify(rec)); } catch (_) { /* storage full or blocked */ } };
  let rec = read();

  const size = (v) => { const n = Number(v); return Number.isFinite(n) && n > 0 ? n : 0; };
  const box = (el) => el.getBoundingClientRect();
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(v, hi));
  const clampCol = (v) => clamp(v, MIN_COL, MAX_COL * box(work).width);
  const clampRow = (v) => clamp(v, MIN_ROW, box(work).height - KEEP_BELOW);

  const mkBar = (dir, label) => {
    const b = document.createElement('div');
    b.className = 'split ' + dir;
    b.tabIndex = 0;
    b.setAttribute('role', 'separator');
    b.setAttribute('aria-orientation', dir === 'v' ? 'vertical' : 'horizontal');
    b.setAttribute('aria-label', label);
    b.title = label + ' (doble clic: como estaba)';
    work.appendChild(b);
    return b;
  };
  const vBar = mkBar('v', 'Ajustar el ancho de la salida');
  const hBar = mkBar('h', 'Ajustar el alto de la rejilla');

  function place() {
    const w = box(work), o = box(out), d = box(deck);
    vBar.style.left = Math.round(o.left - w.left - 3) + 'px';
    vBar.style.top = '0px';
    vBar.style.height = Math.round(d.height) + 'px';
    hBar.style.top = Math.round(d.bottom - w.top - 3) + 'px';
    hBar.style.left = '0px';
    hBar.style.width = Math.round(w.width) + 'px';
  }
  let queued = false;
  const placeSoon = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => { queued = false; place(); });
  };

  function apply() {
    for (const k of ['rcol', 'trow']) {
      const v = size(rec[k]);
      if (v) work.style.setProperty('--' + k, Math.round(v) + 'px');
      else work.style.removeProperty('--' + k);
    }
    if (sel) {
      sel.value = known(rec.preset) ? rec.preset
        : (size(rec.rcol) || size(rec.trow)) ? 'custom' : 'std';
    }
    placeSoon();
  }

  function choose(p) {
    const w = box(work), f = PRESETS[p];
    rec = { preset: p };
    if (f.rcol) rec.rcol = Math.round(f.rcol * w.width);
    if (f.trow) rec.trow = Math.round(f.trow * w.height);
    save();
    apply();
  }

  // One change by hand: the layout becomes "custom" and follows at once.
  function setCustom(k, v) {
    rec.preset = 'custom';
    rec[k] = Math.round(v);
    apply();
  }

  function drag(bar, onMove) {
    let id = null;
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !matchMedia(WIDE).matches) return;
      e.preventDefault();
      id = e.pointerId;
      bar.setPointerCapture(id);
      bar.classList.add('on');
    });
    bar.addEventListener('pointermove', (e) => { if (e.pointerId === id) onMove(e); });
    const end = (e) => {
      if (e.pointerId !== id) return;
      id = null;
      bar.classList.remove('on');
      save();
    };
    bar.addEventListener('pointerup', end);
    bar.addEventListener('pointercancel', end);
    bar.addEventListener('dblclick', () => { rec = {}; save(); apply(); });
  }
  drag(vBar, (e) => setCustom('rcol', clampCol(box(out).right - e.clientX)));
  drag(hBar, (e) => setCustom('trow', clampRow(e.clientY - box(work).top)));

  // Arrow steps start from the pane's current size, not the stored one.
  function keys(bar, steps, k, current, clampTo) {
    bar.addEventListener('keydown', (e) => {
      const d = steps[e.key];
      if (!d) return;
      e.preventDefault();
      setCustom(k, clampTo(current() + d));
      save();
    });
  }
  keys(vBar, { ArrowLeft: STEP, ArrowRight: -STEP }, 'rcol', () => box(out).width, clampCol);
  keys(hBar, { ArrowDown: STEP, ArrowUp: -STEP }, 'trow', () => box(deck).height, clampRow);

  if (sel) sel.addEventListener('change', () => { if (known(sel.value)) choose(sel.value); });

  new ResizeObserver(placeSoon).observe(work);
  new MutationObserver(placeSoon).observe(work, { attributes: true, attributeFilter: ['class'] });
  apply();
})();
