// Panel layout of the control window: the output column's width and the top
// row's height, set by four ready-made layouts or by two splitter bars, and
// remembered per machine (not per show). Runs once, after app.js; exposes nothing.
(() => {
  'use strict';
  const KEY = 'trelvix-layout';
  const WIDE = '(min-width:1101px) and (min-height:650px)';
  const COLS = '(min-width:1101px)'; // the output column has its own width from here on
  // Fractions of the work area at the moment of choosing; absent = style sheet default.
  const PRESETS = { std: {}, big: { rcol: 0.56, trow: 0.5 }, clips: { trow: 0.64 }, edit: { trow: 0.32 } };
  // Own names only: a stored "constructor" or "toString" is no preset.
  const known = (p) => typeof p === 'string' && Object.prototype.hasOwnProperty.call(PRESETS, p);
  const MIN_COL = 280, MAX_COL = 0.7, MIN_ROW = 150, KEEP_BELOW = 170, STEP = 20;
  const RATIO = 16 / 9;
  const MIN_PICTURE = 90; // px of picture height a preset always leaves in the output pane

  const work = document.querySelector('.work');
  const deck = work && work.querySelector(':scope > .deck');
  const out = work && work.querySelector(':scope > .out');
  if (!work || !deck || !out) return;
  const sel = document.getElementById('layoutSel');
  // "Personalizada" is only listed while it is the layout: a hidden option
  // still shows in some engines' popups.
  const customOpt = sel && sel.querySelector('option[value="custom"]');
  const stage = out.querySelector('.stage');
  const master = document.getElementById('master');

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
  const clampCol = (v, w = box(work).width) => clamp(v, MIN_COL, MAX_COL * w);
  const clampRow = (v, h = box(work).height) => clamp(v, MIN_ROW, h - KEEP_BELOW);
  const wide = () => matchMedia(WIDE).matches;

  // The work area as the wide layout has it: in a narrow window the panes
  // stack and the work area is as tall as its content, so it is worked out
  // from the window less the header and status bars.
  function wideSize() {
    if (wide()) { const w = box(work); return { width: w.width, height: w.height }; }
    const shell = work.parentElement;
    let rest = 0;
    for (const el of shell ? shell.children : []) if (el !== work) rest += box(el).height;
    return { width: document.documentElement.clientWidth, height: Math.max(0, innerHeight - rest) };
  }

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

  // The horizontal bar spans only the two panes it separates (not the dock).
  function place() {
    const w = box(work), o = box(out), d = box(deck);
    vBar.style.left = Math.round(o.left - w.left - 3) + 'px';
    vBar.style.top = '0px';
    vBar.style.height = Math.round(d.height) + 'px';
    hBar.style.top = Math.round(d.bottom - w.top - 3) + 'px';
    hBar.style.left = Math.round(d.left - w.left) + 'px';
    hBar.style.width = Math.round(o.right - d.left) + 'px';
  }

  // In the wide layout the output pane has a fixed height: the picture gets
  // what is left above the crossfader, record bar and Master, and keeps its
  // 16:9 shape (narrower than the column rather than cropped or pushed out).
  // Height of the output pane's rows down to Master, less the picture.
  function outFixed() {
    const p = box(out), st = box(stage);
    return masterBottom() - p.top + out.scrollTop - st.height + 4;
  }
  const masterBottom = () => Math.max(box(master).bottom, ...[master.previousElementSibling, master.nextElementSibling]
    .filter(Boolean).map((el) => box(el).bottom));

  // The preview block stands above the picture, or beside it (class `pvside`)
  // when that leaves the bigger picture: a wide, low output pane ("Salida
  // grande", a low first row) or a narrow window, where the stacked output
  // pane is as wide as the window and would otherwise push Master below the
  // fold. Beside, the block is as tall as the picture at most.
  const pv = out.querySelector(':scope > .pv');
  const head = out.querySelector(':scope > .ph');
  const MIN_PV = 120, MAX_PV = 320;
  const NARROW_CAP = 0.56; // of the window height, as the style sheet's narrow rule
  const clearFit = () => {
    out.classList.remove('pvside');
    out.style.removeProperty('--pvw');
    stage.style.removeProperty('--stagew');
  };
  function fitStage() {
    if (!stage) return;
    const pvOn = !!pv && !pv.hidden && !!head;
    // Measured from the style sheet's own arrangement (preview above, picture
    // as wide as the column), so that the choice does not feed on itself: a
    // first row sized by its content shrinks with a smaller output pane.
    clearFit();
    if (!master || (!wide() && !pvOn)) return;
    const p = box(out), st = box(stage);
    const width = out.clientWidth;
    const full = Math.min(width - 16, wide() ? Infinity : NARROW_CAP * innerHeight * RATIO) / RATIO;
    let above = Math.min(full, out.clientHeight - outFixed()), beside = null;
    if (pvOn) {
      // Rows that stay whatever the arrangement: the pane header and the
      // stage's top margin above the picture, the controls down to Master below.
      const top = box(head).bottom - p.top + out.scrollTop + 8;
      const below = masterBottom() - st.bottom + 4;
      const room = wide() ? out.clientHeight : innerHeight - (p.top + scrollY);
      above = Math.min(full, room - top - below - box(pv).height);
      out.classList.add('pvside');
      // At its narrowest the block still has its buttons on one line.
      const btns = [...pv.querySelectorAll('.pvbtns > button')].filter((b) => !b.hidden);
      const minPv = Math.max(MIN_PV, Math.ceil(btns.reduce((a, b) => a + box(b).width + 6, 0)));
      out.style.setProperty('--pvw', minPv + 'px');
      const info = box(pv.lastElementChild).height + (parseFloat(getComputedStyle(pv).rowGap) || 0);
      // Picture and block share the width; the block's screen is 16:9 over its
      // info. In a narrow window the picture also stops at the fold, unless
      // that leaves too little of it (the tools dock above): then the page scrolls.
      const fold = room - top - below;
      const hmax = Math.min(full, wide() || fold >= 2 * MIN_PICTURE ? fold : Infinity);
      const s = Math.min(hmax, ((width - 24) / RATIO + info) / 2);
      const pw = Math.min(MAX_PV, (s - info) * RATIO);
      if (pw >= minPv) beside = { pw, s: Math.min(hmax, (width - 24 - pw) / RATIO) };
    }
    if (beside && beside.s > above) {
      out.style.setProperty('--pvw', Math.floor(beside.pw) + 'px');
      stage.style.setProperty('--stagew', Math.max(Math.floor(beside.s * RATIO + 0.001), 16) + 'px');
      return;
    }
    clearFit();
    const w = Math.floor(above * RATIO + 0.001);
    if (wide() && w < width - 16) stage.style.setProperty('--stagew', Math.max(w, 16) + 'px');
  }

  let queued = false;
  const placeSoon = () => {
    if (queued) return;
    queued = true;
    requestAnimationFrame(() => { queued = false; setVars(); fitStage(); place(); });
  };

  // Stored sizes are clamped again whenever they are used, so a record made in
  // another window size never leaves the second row without its minimum.
  function setVars() {
    const v = { rcol: size(rec.rcol), trow: size(rec.trow) };
    if (v.rcol && matchMedia(COLS).matches) v.rcol = clampCol(v.rcol);
    if (v.trow && wide()) v.trow = clampRow(v.trow);
    for (const k of ['rcol', 'trow']) {
      const px = v[k] ? Math.round(v[k]) + 'px' : '';
      if (work.style.getPropertyValue('--' + k) === px) continue;
      if (px) work.style.setProperty('--' + k, px);
      else work.style.removeProperty('--' + k);
    }
  }

  function apply() {
    setVars();
    if (sel) {
      const v = known(rec.preset) ? rec.preset
        : (size(rec.rcol) || size(rec.trow)) ? 'custom' : 'std';
      if (customOpt) {
        if (v === 'custom') { if (!customOpt.parentNode) sel.appendChild(customOpt); }
        else if (customOpt.parentNode) customOpt.remove();
      }
      sel.value = v;
    }
    placeSoon();
  }

  function choose(p) {
    const w = wideSize(), f = PRESETS[p];
    rec = { preset: p };
    if (f.rcol) rec.rcol = Math.round(clampCol(f.rcol * w.width, w.width));
    // A low first row still shows the output pane's controls and some picture
    // (with the preview block above it, as the style sheet places it).
    if (stage) clearFit();
    const need = stage && master ? outFixed() + MIN_PICTURE : 0;
    if (f.trow) rec.trow = Math.round(clampRow(Math.max(f.trow * w.height, need), w.height));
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
      if (e.button !== 0 || !wide()) return;
      e.preventDefault();
      bar.focus({ preventScroll: true }); // the arrow keys go on from here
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

  // The bars follow the seams: a window resize, the dock opening (class
  // change), or a pane changing size on its own (layers added or removed).
  // The output pane's other rows are watched too (the preview block, the
  // resolution box), since they change the room left for the picture.
  const ro = new ResizeObserver(placeSoon);
  for (const el of [work, deck, out, ...out.children]) if (el !== stage) ro.observe(el);
  new MutationObserver(placeSoon).observe(work, { attributes: true, attributeFilter: ['class'] });
  apply();
})();
