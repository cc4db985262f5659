// Projection mapping: the mapping records and their clean-up, the warp
// geometry (perspective, mesh and curve warps and their inverse) and the GPU
// mapper that draws one mapping screen with its sheets (outlines, masks,
// guide). Defines the one global QZMap. Everything but createMapper is pure
// and runs without a document; the module calls no native command.
var QZMap = (function () {
  'use strict';

  const MAX_SLICES = 16;
  // What a screen may hold, the same for the editor (which refuses to add
  // more, with a message) and for loading (which keeps no more), so that
  // nothing the operator made is lost at the next start. Set by what the
  // mapper draws at frame rate (bench/mapper/masks.js: the masks repainted
  // while a point is dragged) and by what six screens of them come to in
  // the page's storage, which must keep them.
  const MAX_MASKS = 32;
  const MAX_MASK_POINTS = 512;
  const MAX_FIGURE_POINTS = 1024;
  const NAME_MAX = 40;
  const MESH_MAX = 8;
  const COLOR = { bright: 0, contrast: 1, gamma: 1, r: 1, g: 1, b: 1 };
  const OUTLINE = { on: false, style: 'chase', color: '#ffd23f', width: 0.4, speed: 0.5, glow: 0.6 };
  const STYLES = ['chase', 'rainbow', 'pulse', 'solid'];
  const SHAPES = ['keep', 'fill', 'stretch'];
  const ID_RE = /^[a-z0-9]{1,16}$/;
  const HEX_RE = /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  // A number from outside: finite and inside its range, else the default.
  const num = (v, def, lo, hi) => (typeof v === 'number' && Number.isFinite(v) ? clamp(v, lo, hi) : def);
  const text = (v, def, max = NAME_MAX) => (typeof v === 'string' ? v.slice(0, max) : def);

  function uid() {
    let s = '';
    while (s.length < 8) s += Math.random().toString(36).slice(2);
    return s.slice(0, 8);
  }

  // ---- Records ----

  function gridPoints(nx, ny, x = 0, y = 0, w = 1, h = 1) {
    const out = [];
    for (let j = 0; j <= ny; j++) for (let i = 0; i <= nx; i++) out.push([x + w * i / nx, y + h * j / ny]);
    return out;
  }

  function newSlice(name) {
    return {
      id: uid(), name: name || 'Recorte 1', src: { x: 0, y: 0, w: 1, h: 1 }, nx: 1, ny: 1, pts: gridPoints(1, 1),
      flipX: false, flipY: false, bright: 1, layer: '', layerName: '', only: true, form: 'rect', poly: null,
      curve: false, locked: false, outline: Object.assign({}, OUTLINE),
    };
  }

  function newMask() {
    return { pts: [[0.4, 0.4], [0.6, 0.4], [0.6, 0.6], [0.4, 0.6]], invert: false, round: false, feather: 0, locked: false };
  }

  function newScreen(name) {
    return {
      id: uid(), name: name || 'Pantalla 1', slices: [newSlice()], masks: [],
      blend: { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 }, part: { w: 1, h: 1 }, color: Object.assign({}, COLOR),
    };
  }

  const isPoint = (p) => Array.isArray(p) && typeof p[0] === 'number' && typeof p[1] === 'number'
    && Number.isFinite(p[0]) && Number.isFinite(p[1]);

  // A mesh's point list from outside: finite pairs only, coordinates bounded;
  // null when any entry is not a point or the list is longer than max (it
  // cannot fit the mesh then), before anything is copied.
  function points(v, lo, hi, max) {
    if (!Array.isArray(v) || v.length > max) return null;
    const out = [];
    for (const p of v) {
      if (!isPoint(p)) return null;
      out.push([clamp(p[0], lo, hi), clamp(p[1], lo, hi)]);
    }
    return out;
  }

  // An outline (mask or figure) from outside: entries that are not points
  // are left out, and a list longer than max is thinned evenly to max
  // points, which keeps its shape; only the points kept are read.
  function outlineOf(v, lo, hi, max) {
    if (!Array.isArray(v)) return null;
    const n = v.length;
    const take = Math.min(n, max);
    const out = [];
    for (let k = 0; k < take; k++) {
      const p = v[take === n ? k : Math.floor(k * n / take)];
      if (isPoint(p)) out.push([clamp(p[0], lo, hi), clamp(p[1], lo, hi)]);
    }
    return out.length >= 3 ? out : null;
  }

  function cleanSrc(v) {
    if (!isObj(v)) return { x: 0, y: 0, w: 1, h: 1 };
    return { x: num(v.x, 0, 0, 1), y: num(v.y, 0, 0, 1), w: num(v.w, 1, 0.001, 1), h: num(v.h, 1, 0.001, 1) };
  }

  function cleanOutline(v) {
    const o = Object.assign({}, OUTLINE);
    if (!isObj(v)) return o;
    o.on = v.on === true;
    if (STYLES.includes(v.style)) o.style = v.style;
    if (typeof v.color === 'string' && HEX_RE.test(v.color)) o.color = v.color;
    o.width = num(v.width, OUTLINE.width, 0.1, 1);
    o.speed = num(v.speed, OUTLINE.speed, 0, 1);
    o.glow = num(v.glow, OUTLINE.glow, 0, 1);
    return o;
  }

  // A slice from storage or a file: the defaults, overlaid with every stored
  // field that holds a value of its kind and range. Unknown keys are dropped.
  function cleanSlice(v, ids) {
    const st = isObj(v) ? v : {};
    const s = newSlice(text(st.name, 'Recorte 1'));
    if (typeof st.id === 'string' && ID_RE.test(st.id) && !ids.has(st.id)) s.id = st.id;
    ids.add(s.id);
    s.src = cleanSrc(st.src);
    s.nx = Math.round(num(st.nx, 1, 1, MESH_MAX));
    s.ny = Math.round(num(st.ny, 1, 1, MESH_MAX));
    const pts = points(st.pts, -4, 5, (MESH_MAX + 1) * (MESH_MAX + 1));
    s.pts = pts && pts.length === (s.nx + 1) * (s.ny + 1) ? pts : gridPoints(s.nx, s.ny);
    for (const k of ['flipX', 'flipY', 'curve', 'locked']) s[k] = st[k] === true;
    s.only = st.only !== false;
    s.bright = num(st.bright, 1, 0, 1);
    s.layer = typeof st.layer === 'string' && ID_RE.test(st.layer) ? st.layer : '';
    s.layerName = text(st.layerName, '', 80);
    s.form = typeof st.form === 'string' && Object.prototype.hasOwnProperty.call(FORMS, st.form) ? st.form : 'rect';
    s.poly = outlineOf(st.poly, -1, 2, MAX_FIGURE_POINTS);
    s.outline = cleanOutline(st.outline);
    return s;
  }

  function cleanMask(v) {
    const st = isObj(v) ? v : {};
    const m = newMask();
    const pts = outlineOf(st.pts, -4, 5, MAX_MASK_POINTS);
    if (pts) m.pts = pts;
    m.invert = st.invert === true;
    m.round = st.round === true;
    m.locked = st.locked === true;
    m.feather = num(st.feather, 0, 0, 0.1);
    return m;
  }

  // Completes a stored screen in place (older saves lack keys) and keeps only
  // values of the right kind and range, so that a record from a file can go
  // into markup, shaders and window labels as it is.
  function normalize(scr) {
    const slices = Array.isArray(scr.slices) ? scr.slices.slice(0, MAX_SLICES) : [];
    const masks = Array.isArray(scr.masks) ? scr.masks.slice(0, MAX_MASKS) : [];
    let part;
    if (isObj(scr.part)) part = scr.part;
    else if (slices.length === 1 && isObj(slices[0]) && isObj(slices[0].src)) part = slices[0].src;
    else part = { w: 1, h: 1 };
    scr.part = { w: num(part.w, 1, 0.001, 1), h: num(part.h, 1, 0.001, 1) };
    const c = isObj(scr.color) ? scr.color : {};
    scr.color = {
      bright: num(c.bright, 0, -0.3, 0.3), contrast: num(c.contrast, 1, 0.5, 1.5), gamma: num(c.gamma, 1, 0.5, 2),
      r: num(c.r, 1, 0.5, 1), g: num(c.g, 1, 0.5, 1), b: num(c.b, 1, 0.5, 1),
    };
    scr.masks = masks.map(cleanMask);
    const ids = new Set();
    scr.slices = slices.map((s) => cleanSlice(s, ids));
    if (typeof scr.id !== 'string' || !ID_RE.test(scr.id)) scr.id = uid();
    scr.name = text(scr.name, 'Pantalla 1');
    if (scr.blend !== undefined) {
      const b = isObj(scr.blend) ? scr.blend : {};
      const g = num(b.gamma, 2.2, 0, 3);
      scr.blend = {
        l: num(b.l, 0, 0, 0.5), r: num(b.r, 0, 0, 0.5), t: num(b.t, 0, 0, 0.5), b: num(b.b, 0, 0, 0.5),
        gamma: g === 0 ? 0 : clamp(g, 1, 3),
      };
    }
    if (scr.shape !== undefined && !SHAPES.includes(scr.shape)) delete scr.shape;
    for (const k of Object.keys(scr)) {
      if (!['id', 'name', 'slices', 'masks', 'blend', 'part', 'color', 'shape'].includes(k)) delete scr[k];
    }
    return scr;
  }

  // ---- Geometry ----

  function homography(p00, p10, p01, p11) {
    const dx1 = p10[0] - p11[0]; const dx2 = p01[0] - p11[0]; const sx = p00[0] - p10[0] + p11[0] - p01[0];
    const dy1 = p10[1] - p11[1]; const dy2 = p01[1] - p11[1]; const sy = p00[1] - p10[1] + p11[1] - p01[1];
    const den = dx1 * dy2 - dx2 * dy1;
    const g = den ? (sx * dy2 - dx2 * sy) / den : 0;
    const h = den ? (dx1 * sy - sx * dy1) / den : 0;
    return [p10[0] - p00[0] + g * p10[0], p01[0] - p00[0] + h * p01[0], p00[0],
      p10[1] - p00[1] + g * p10[1], p01[1] - p00[1] + h * p01[1], p00[1], g, h];
  }

  function spline(a, b, c, d, t) {
    return 0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t * t + (3 * b - a - 3 * c + d) * t * t * t);
  }

  // Coordinate k of the mesh point of column i and row j, continued in a
  // straight line beyond the mesh: first along the row, then along the column.
  function rowAt(P, nx, i, r, k) {
    const b = r * (nx + 1);
    if (i < 0) return 2 * P[b][k] - P[b + 1][k];
    if (i > nx) return 2 * P[b + nx][k] - P[b + nx - 1][k];
    return P[b + i][k];
  }
  function meshAt(P, nx, ny, i, j, k) {
    if (j < 0) return 2 * rowAt(P, nx, i, 0, k) - rowAt(P, nx, i, 1, k);
    if (j > ny) return 2 * rowAt(P, nx, i, ny, k) - rowAt(P, nx, i, ny - 1, k);
    return rowAt(P, nx, i, j, k);
  }
  function curveRow(P, nx, ny, i, j, k, a) {
    return spline(meshAt(P, nx, ny, i - 1, j, k), meshAt(P, nx, ny, i, j, k), meshAt(P, nx, ny, i + 1, j, k),
      meshAt(P, nx, ny, i + 2, j, k), a);
  }

  // The projective map of a 1 x 1 mesh when the mesh is a perspective view
  // of the slice: a convex quadrilateral (p00, p10, p11, p01 turning one
  // way) whose corner weights are all positive, so that the weight stays
  // positive over the whole slice; else null (crossed, folded or concave
  // corners, three in a line), and the mesh is blended bilinearly.
  function perspective(P) {
    const a = P[0]; const b = P[1]; const c = P[3]; const d = P[2];
    const t1 = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
    const t2 = (c[0] - b[0]) * (d[1] - c[1]) - (c[1] - b[1]) * (d[0] - c[0]);
    const t3 = (d[0] - c[0]) * (a[1] - d[1]) - (d[1] - c[1]) * (a[0] - d[0]);
    const t4 = (a[0] - d[0]) * (b[1] - a[1]) - (a[1] - d[1]) * (b[0] - a[0]);
    if (!((t1 > 0 && t2 > 0 && t3 > 0 && t4 > 0) || (t1 < 0 && t2 < 0 && t3 < 0 && t4 < 0))) return null;
    const m = homography(P[0], P[1], P[2], P[3]);
    const g = m[6]; const h = m[7];
    return g + 1 > 0 && h + 1 > 0 && g + h + 1 > 0 ? m : null;
  }

  function warp(s, u, v) {
    const nx = s.nx; const ny = s.ny; const P = s.pts;
    if (nx === 1 && ny === 1) {
      const m = perspective(P);
      // Beyond the slice the weight can reach the horizon; those points
      // continue the edge cells instead.
      const w = m ? m[6] * u + m[7] * v + 1 : 0;
      if (w > 0) return [(m[0] * u + m[1] * v + m[2]) / w, (m[3] * u + m[4] * v + m[5]) / w, w];
    }
    const i = clamp(Math.floor(u * nx), 0, nx - 1);
    const j = clamp(Math.floor(v * ny), 0, ny - 1);
    const a = u * nx - i;
    const b = v * ny - j;
    const out = [0, 0, 1];
    if (!s.curve) {
      const r0 = j * (nx + 1); const r1 = r0 + nx + 1;
      for (let k = 0; k < 2; k++) {
        out[k] = (P[r0 + i][k] * (1 - a) + P[r0 + i + 1][k] * a) * (1 - b)
          + (P[r1 + i][k] * (1 - a) + P[r1 + i + 1][k] * a) * b;
      }
      return out;
    }
    for (let k = 0; k < 2; k++) {
      out[k] = spline(curveRow(P, nx, ny, i, j - 1, k, a), curveRow(P, nx, ny, i, j, k, a),
        curveRow(P, nx, ny, i, j + 1, k, a), curveRow(P, nx, ny, i, j + 2, k, a), b);
    }
    return out;
  }

  // How far (screen units) a traced-back point may land from the one asked
  // for: 0.02 pixels of a 1920-pixel output. Farther is "outside".
  const TRACE_TOL = 1e-5;

  // The inverse of a perspective map in closed form (its 3 x 3 matrix's
  // adjugate); null where the point would come from beyond the horizon.
  function unproject(m, x, y) {
    const [a, b, c, d, e, f, g, h] = m;
    const uu = (e - f * h) * x + (c * h - b) * y + (b * f - c * e);
    const vv = (f * g - d) * x + (a - c * g) * y + (c * d - a * f);
    const ww = (d * h - e * g) * x + (b * g - a * h) * y + (a * e - b * d);
    const u = uu / ww; const v = vv / ww;
    if (!Number.isFinite(u) || !Number.isFinite(v) || !(g * u + h * v + 1 > 0)) return null;
    return [u, v];
  }

  // Newton's method on warp with a numeric Jacobian, from (u, v), each step
  // shortened while it does not bring the point closer; u and v stay in
  // -2..3. Returns [u, v, distance to the target].
  function newton(s, x, y, u, v) {
    const miss = (p) => Math.hypot(p[0] - x, p[1] - y);
    let p = warp(s, u, v);
    let err = miss(p);
    for (let n = 0; n < 32 && err >= 1e-9; n++) {
      const d = 1e-6;
      const pu = warp(s, u + d, v); const pv = warp(s, u, v + d);
      const a = (pu[0] - p[0]) / d; const b = (pv[0] - p[0]) / d;
      const c = (pu[1] - p[1]) / d; const e = (pv[1] - p[1]) / d;
      const det = a * e - b * c;
      if (!det || !Number.isFinite(det)) break;
      const ex = p[0] - x; const ey = p[1] - y;
      const du = (e * ex - b * ey) / det; const dv = (a * ey - c * ex) / det;
      let k = 1;
      let moved = false;
      for (let tries = 0; tries < 12; tries++, k /= 2) {
        const nu = clamp(u - k * du, -2, 3); const nv = clamp(v - k * dv, -2, 3);
        const q = warp(s, nu, nv);
        const e2 = miss(q);
        if (e2 < err) { u = nu; v = nv; p = q; err = e2; moved = true; break; }
      }
      if (!moved) break;
    }
    return [u, v, err];
  }

  // Where a screen point lies in the slice, as slice coordinates [u, v] (not
  // clamped; beyond 0..1 on the slice's continuation), or null when no point
  // of the slice or its continuation is drawn there ("outside").
  function unwarp(s, x, y) {
    if (s.nx === 1 && s.ny === 1) {
      const m = perspective(s.pts);
      if (m) return unproject(m, x, y);
    }
    // From the middle first: a point found there inside the slice is the
    // one drawn. Else from the samples of the slice nearest to the point (a
    // grid of two samples per mesh cell, at least 8 per side), the nearest
    // first, then from the middle and near the corners.
    const mid = newton(s, x, y, 0.5, 0.5);
    if (mid[2] <= TRACE_TOL && mid[0] >= 0 && mid[0] <= 1 && mid[1] >= 0 && mid[1] <= 1) return [mid[0], mid[1]];
    const su = Math.max(8, 2 * s.nx); const sv = Math.max(8, 2 * s.ny);
    const near = [];
    for (let j = 0; j <= sv; j++) {
      for (let i = 0; i <= su; i++) {
        const p = warp(s, i / su, j / sv);
        const d = Math.hypot(p[0] - x, p[1] - y);
        if (near.length < 4 || d < near[near.length - 1][0]) {
          near.push([d, i / su, j / sv]);
          near.sort((q, r) => q[0] - r[0]);
          if (near.length > 4) near.pop();
        }
      }
    }
    const starts = near.map((q) => [q[1], q[2]]).concat([[0.5, 0.5], [0.1, 0.1], [0.1, 0.9], [0.9, 0.1], [0.9, 0.9]]);
    for (const [u, v] of starts) {
      const r = newton(s, x, y, u, v);
      if (r[2] <= TRACE_TOL) return [r[0], r[1]];
    }
    return null;
  }

  function resample(s, nx, ny) {
    const pts = [];
    for (let j = 0; j <= ny; j++) {
      for (let i = 0; i <= nx; i++) {
        const p = warp(s, i / nx, j / ny);
        pts.push([p[0], p[1]]);
      }
    }
    s.nx = nx;
    s.ny = ny;
    s.pts = pts;
  }

  function cropLimits(s) {
    const axis = (from, size, flip) => (flip ? [1 - (1 - from) / size, 1 + from / size] : [-from / size, (1 - from) / size]);
    return [...axis(s.src.x, s.src.w, s.flipX), ...axis(s.src.y, s.src.h, s.flipY)];
  }

  function crop(s, u0, u1, v0, v1) {
    const pts = [];
    for (let j = 0; j <= s.ny; j++) {
      for (let i = 0; i <= s.nx; i++) {
        const p = warp(s, u0 + (u1 - u0) * i / s.nx, v0 + (v1 - v0) * j / s.ny);
        pts.push([p[0], p[1]]);
      }
    }
    const r = s.src;
    return {
      pts,
      src: { x: r.x + (s.flipX ? 1 - u1 : u0) * r.w, y: r.y + (s.flipY ? 1 - v1 : v0) * r.h, w: (u1 - u0) * r.w, h: (v1 - v0) * r.h },
    };
  }

  function bbox(pts) {
    let x0 = Infinity; let y0 = Infinity; let x1 = -Infinity; let y1 = -Infinity;
    for (const p of pts) {
      x0 = Math.min(x0, p[0]); y0 = Math.min(y0, p[1]);
      x1 = Math.max(x1, p[0]); y1 = Math.max(y1, p[1]);
    }
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }

  function isStraight(s) {
    if (s.nx !== 1 || s.ny !== 1) return false;
    const [a, b, c, d] = s.pts;
    return Math.abs(a[1] - b[1]) < 0.002 && Math.abs(c[1] - d[1]) < 0.002
      && Math.abs(a[0] - c[0]) < 0.002 && Math.abs(b[0] - d[0]) < 0.002;
  }

  function ring(n, r) {
    const out = [];
    for (let k = 0; k < n; k++) {
      const A = 2 * Math.PI * k / n - Math.PI / 2;
      out.push([0.5 + Math.cos(A) * r(k) / 2, 0.5 + Math.sin(A) * r(k) / 2]);
    }
    return out;
  }

  const FORMS = {
    rect: ['Rectángulo', () => null],
    tri: ['Triángulo', () => [[0.5, 0], [1, 1], [0, 1]]],
    circle: ['Círculo u óvalo', () => ring(48, () => 1)],
    diamond: ['Rombo', () => [[0.5, 0], [1, 0.5], [0.5, 1], [0, 0.5]]],
    hex: ['Hexágono', () => [[0.25, 0], [0.75, 0], [1, 0.5], [0.75, 1], [0.25, 1], [0, 0.5]]],
    star: ['Estrella', () => ring(10, (k) => (k % 2 ? 0.45 : 1.05))],
    arch: ['Arco', () => {
      const out = [[0, 1]];
      for (let k = 0; k <= 16; k++) {
        const A = Math.PI * (1 - k / 16);
        out.push([0.5 + 0.5 * Math.cos(A), 0.5 - 0.5 * Math.sin(A)]);
      }
      out.push([1, 1]);
      return out;
    }],
    free: ['Forma libre', () => [[0, 0], [0.5, 0], [1, 0], [1, 0.5], [1, 1], [0.5, 1], [0, 1], [0, 0.5]]],
  };

  function splitScreens(n, overlap) {
    const w = 1 / (n - (n - 1) * overlap);
    const out = [];
    for (let k = 0; k < n; k++) {
      const scr = newScreen('Proyector ' + (k + 1));
      scr.slices[0].src = { x: k * w * (1 - overlap), y: 0, w, h: 1 };
      scr.part = { w, h: 1 };
      scr.blend.l = k > 0 ? overlap : 0;
      scr.blend.r = k < n - 1 ? overlap : 0;
      out.push(scr);
    }
    return out;
  }

  function contentAspect(scr, compW, compH) {
    let p = scr.part;
    if (!isObj(p)) p = scr.slices && scr.slices.length === 1 && isObj(scr.slices[0].src) ? scr.slices[0].src : { w: 1, h: 1 };
    return (compW * p.w) / (compH * p.h);
  }

  // ---- GPU mapper ----

  const STEPS = 24;
  const SHEET_W = 1920;
  const OUTLINE_W = 1280;
  const FIGURE = 1024;

  const VS = `#version 300 es
layout(location = 0) in vec3 pos;
layout(location = 1) in vec2 loc;
uniform vec4 uSrc;
uniform vec2 uFlip;
out vec2 tuv;
out vec2 l;
void main() {
  l = loc;
  vec2 f = mix(loc, 1.0 - loc, uFlip);
  tuv = vec2(uSrc.x + f.x * uSrc.z, 1.0 - (uSrc.y + f.y * uSrc.w));
  gl_Position = vec4((pos.x * 2.0 - 1.0) * pos.z, (1.0 - pos.y * 2.0) * pos.z, 0.0, pos.z);
}`;

  const FS = `#version 300 es
precision highp float;
uniform sampler2D uTex;
uniform sampler2D uShape;
uniform vec4 uBlend;
uniform vec2 uView;
uniform float uGamma;
uniform float uBright;
uniform float uKind;
uniform float uAspect;
uniform float uHasShape;
uniform vec3 uTint;
uniform vec3 uAdj;
in vec2 tuv;
in vec2 l;
out vec4 o;
float ramp(float s) {
  if (s >= 1.0) return 1.0;
  s = max(s, 0.0);
  return s < 0.5 ? 2.0 * s * s : 1.0 - 2.0 * (1.0 - s) * (1.0 - s);
}
vec3 pattern(vec2 q) {
  vec2 g = abs(fract(q * vec2(16.0, 9.0) + 0.5) - 0.5) / vec2(16.0, 9.0);
  vec2 d = fwidth(q) * 1.2;
  vec3 c = vec3(0.05, 0.07, 0.12);
  if (g.x <= d.x || g.y <= d.y) c = vec3(0.45);
  if (abs(q.x - q.y) <= 1.2 * d.x || abs(q.x - 1.0 + q.y) <= 1.2 * d.x) c = vec3(0.2, 0.7, 1.0);
  if (abs(length((q - 0.5) * vec2(uAspect, 1.0)) - 0.35) <= 1.2 * d.y) c = vec3(0.2, 0.7, 1.0);
  float edge = min(min(q.x, 1.0 - q.x), min(q.y, 1.0 - q.y));
  if (edge <= 2.5 * max(d.x, d.y)) c = vec3(1.0, 0.85, 0.1);
  return c;
}
void main() {
  vec2 xy = vec2(gl_FragCoord.x / uView.x, 1.0 - gl_FragCoord.y / uView.y);
  if (uKind > 1.5) { o = texture(uTex, xy); return; }
  float a = uHasShape > 0.5 ? texture(uShape, l).a : 1.0;
  vec3 c = uKind > 0.5 ? pattern(l) : texture(uTex, tuv).rgb * uBright;
  // Both stages are identities at their defaults; uniform branches skip them.
  if (uAdj != vec3(0.0, 1.0, 1.0) || uTint != vec3(1.0)) {
    c = pow(clamp((c - 0.5) * uAdj.y + 0.5 + uAdj.x, 0.0, 1.0), vec3(1.0 / uAdj.z)) * uTint;
  }
  if (uBlend != vec4(0.0)) {
    float k = 1.0;
    if (uBlend.x > 0.0) k *= ramp(xy.x / uBlend.x);
    if (uBlend.y > 0.0) k *= ramp((1.0 - xy.x) / uBlend.y);
    if (uBlend.z > 0.0) k *= ramp(xy.y / uBlend.z);
    if (uBlend.w > 0.0) k *= ramp((1.0 - xy.y) / uBlend.w);
    c *= pow(k, 1.0 / uGamma);
  }
  o = vec4(c, a);
}`;

  function meshKey(s) {
    return s.nx + ':' + s.ny + ':' + (s.curve === true) + ':' + s.pts.join(',');
  }

  // Two triangles per cell of a cols x rows grid, 5 floats per vertex:
  // warped position with its perspective weight, then slice coordinates.
  function buildMesh(s) {
    const cols = Math.max(STEPS, s.nx * 8);
    const rows = Math.max(STEPS, s.ny * 8);
    const grid = new Float32Array((cols + 1) * (rows + 1) * 3);
    for (let j = 0, n = 0; j <= rows; j++) {
      for (let i = 0; i <= cols; i++, n += 3) {
        const p = warp(s, i / cols, j / rows);
        grid[n] = p[0]; grid[n + 1] = p[1]; grid[n + 2] = p[2];
      }
    }
    const data = new Float32Array(cols * rows * 30);
    let o = 0;
    const put = (i, j) => {
      const g = (j * (cols + 1) + i) * 3;
      data[o++] = grid[g]; data[o++] = grid[g + 1]; data[o++] = grid[g + 2];
      data[o++] = i / cols; data[o++] = j / rows;
    };
    for (let j = 0; j < rows; j++) {
      for (let i = 0; i < cols; i++) {
        put(i, j); put(i + 1, j); put(i, j + 1);
        put(i + 1, j); put(i + 1, j + 1); put(i, j + 1);
      }
    }
    return data;
  }

  function path(g, pts, w, h, round) {
    g.beginPath();
    const n = pts.length;
    if (!round) {
      pts.forEach((p, k) => (k ? g.lineTo(p[0] * w, p[1] * h) : g.moveTo(p[0] * w, p[1] * h)));
      g.closePath();
      return;
    }
    const mid = (a, b) => [(a[0] + b[0]) / 2 * w, (a[1] + b[1]) / 2 * h];
    const s = mid(pts[n - 1], pts[0]);
    g.moveTo(s[0], s[1]);
    for (let k = 0; k < n; k++) {
      const e = mid(pts[k], pts[(k + 1) % n]);
      g.quadraticCurveTo(pts[k][0] * w, pts[k][1] * h, e[0], e[1]);
    }
    g.closePath();
  }

  function outlinePoints(s) {
    if (s.poly && s.poly.length > 2) return s.poly.map((p) => warp(s, p[0], p[1]));
    const out = [];
    for (let k = 0; k < 24; k++) out.push(warp(s, k / 24, 0));
    for (let k = 0; k < 24; k++) out.push(warp(s, 1, k / 24));
    for (let k = 0; k < 24; k++) out.push(warp(s, 1 - k / 24, 1));
    for (let k = 0; k < 24; k++) out.push(warp(s, 0, 1 - k / 24));
    return out;
  }

  function paintOutlines(g, w, h, list, t) {
    g.clearRect(0, 0, w, h);
    g.lineJoin = 'round';
    g.lineCap = 'round';
    for (const s of list) {
      const o = Object.assign({}, OUTLINE, s.outline);
      const pts = outlinePoints(s);
      if (pts.length < 3) continue;
      const lw = Math.max(2, o.width * h / 45);
      let length = 0; let cx = 0; let cy = 0;
      pts.forEach((p, k) => {
        const q = pts[(k + 1) % pts.length];
        length += Math.hypot((q[0] - p[0]) * w, (q[1] - p[1]) * h);
        cx += p[0] * w / pts.length;
        cy += p[1] * h / pts.length;
      });
      g.save();
      g.shadowColor = o.color;
      g.shadowBlur = o.glow * lw * 4;
      path(g, pts, w, h, false);
      g.lineWidth = lw;
      g.strokeStyle = o.color;
      if (o.style === 'solid') {
        g.stroke();
      } else if (o.style === 'pulse') {
        g.globalAlpha = 0.3 + 0.7 * (0.5 + 0.5 * Math.sin(t * 6.2832 * (0.3 + o.speed * 1.7)));
        g.stroke();
      } else if (o.style === 'rainbow') {
        const grad = g.createConicGradient(t * o.speed * 2.5, cx, cy);
        for (let k = 0; k <= 6; k++) {
          const hue = Math.round((((k / 6) % 1 + 1) % 1) * 360);
          grad.addColorStop(k / 6, 'hsl(' + hue + ' 100% 58%)');
        }
        g.shadowColor = '#fff8';
        g.strokeStyle = grad;
        g.stroke();
      } else {
        g.globalAlpha = 0.28;
        g.lineWidth = 0.6 * lw;
        g.stroke();
        g.globalAlpha = 1;
        g.lineWidth = lw;
        for (const phase of [0, 0.5]) {
          g.setLineDash([0.14 * length, 0.86 * length]);
          g.lineDashOffset = -(((t * o.speed * 0.35 + phase) % 1) * length);
          g.stroke();
          const blur = g.shadowBlur;
          g.shadowBlur = 0;
          g.shadowColor = 'transparent';
          g.strokeStyle = '#fff';
          g.lineWidth = 0.35 * lw;
          g.stroke();
          g.shadowBlur = blur;
          g.shadowColor = o.color;
          g.strokeStyle = o.color;
          g.lineWidth = lw;
        }
        g.setLineDash([]);
      }
      g.restore();
    }
  }

  function paintMasks(g, w, h, masks) {
    g.clearRect(0, 0, w, h);
    g.fillStyle = '#000';
    const one = (m) => {
      g.filter = m.feather > 0 ? 'blur(' + (m.feather * w).toFixed(1) + 'px)' : 'none';
      path(g, m.pts, w, h, m.round);
      g.fill();
      g.filter = 'none';
    };
    if (masks.some((m) => m.invert)) {
      g.fillRect(0, 0, w, h);
      g.globalCompositeOperation = 'destination-out';
      for (const m of masks) if (m.invert) one(m);
      g.globalCompositeOperation = 'source-over';
    }
    for (const m of masks) if (!m.invert) one(m);
  }

  function paintGuide(g, w, h, scr, test, guide) {
    g.clearRect(0, 0, w, h);
    if (test) {
      const size = Math.max(14, Math.round(h / 24));
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      g.font = '700 ' + size + 'px Sora, Arial, sans-serif';
      scr.slices.forEach((s, k) => {
        const c = warp(s, 0.5, 0.5);
        const label = (k + 1) + ' · ' + s.name;
        const x = c[0] * w;
        const y = c[1] * h + (k % 3) * 0.2 * size;
        const bw = g.measureText(label).width + size;
        g.fillStyle = '#000d';
        g.fillRect(x - bw / 2, y - 0.8 * size, bw, 1.6 * size);
        g.fillStyle = '#fff';
        g.fillText(label, x, y);
      });
      g.textAlign = 'left';
      g.textBaseline = 'top';
      g.font = '600 ' + Math.round(0.8 * size) + 'px Sora, Arial, sans-serif';
      g.fillStyle = '#ffd23f';
      g.fillText(scr.name, size, size);
    }
    if (!guide) return;
    g.lineJoin = 'round';
    if (Array.isArray(guide.outline) && guide.outline.length > 1) {
      path(g, guide.outline, w, h, false);
      g.strokeStyle = '#ffd23f';
      g.lineWidth = Math.max(2, h / 360);
      g.stroke();
    }
    const p = guide.point;
    if (Array.isArray(p)) {
      const x = p[0] * w; const y = p[1] * h;
      const cross = () => {
        g.beginPath();
        g.moveTo(0, y); g.lineTo(w, y);
        g.moveTo(x, 0); g.lineTo(x, h);
        g.moveTo(x + Math.max(10, h / 50), y);
        g.arc(x, y, Math.max(10, h / 50), 0, 2 * Math.PI);
        g.stroke();
      };
      g.strokeStyle = '#000';
      g.lineWidth = Math.max(5, h / 180);
      cross();
      g.strokeStyle = '#ff2fd0';
      g.lineWidth = Math.max(2, h / 400);
      cross();
    }
  }

  function makeCanvas(w, h) {
    if (typeof document !== 'undefined') {
      const cv = document.createElement('canvas');
      cv.width = w;
      cv.height = h;
      return cv;
    }
    return new OffscreenCanvas(w, h);
  }

  function createMapper(gl) {
    const shader = (type, src) => {
      const sh = gl.createShader(type);
      gl.shaderSource(sh, src);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
        const log = gl.getShaderInfoLog(sh);
        gl.deleteShader(sh);
        throw new Error(log);
      }
      return sh;
    };
    const prog = gl.createProgram();
    gl.attachShader(prog, shader(gl.VERTEX_SHADER, VS));
    gl.attachShader(prog, shader(gl.FRAGMENT_SHADER, FS));
    gl.bindAttribLocation(prog, 0, 'pos');
    gl.bindAttribLocation(prog, 1, 'loc');
    gl.linkProgram(prog);
    if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog));
    const U = {};
    for (const n of ['uSrc', 'uFlip', 'uTex', 'uShape', 'uBlend', 'uView', 'uGamma', 'uBright', 'uKind', 'uAspect',
      'uHasShape', 'uTint', 'uAdj']) U[n] = gl.getUniformLocation(prog, n);

    const vao = gl.createVertexArray();
    const vbo = gl.createBuffer();
    gl.bindVertexArray(vao);
    gl.bindBuffer(gl.ARRAY_BUFFER, vbo);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 3, gl.FLOAT, false, 20, 0);
    gl.enableVertexAttribArray(1);
    gl.vertexAttribPointer(1, 2, gl.FLOAT, false, 20, 12);
    gl.bindVertexArray(null);
    let outlineBand = null; // cells the outline sheet is drawn over, by its key

    // The masks as last painted, compared value by value each frame: a show
    // runs with the masks unchanged, and the comparison costs far less than
    // writing them out as a key. A change gives a new version (a repaint),
    // with the box the sheet is drawn over (null with an inverted mask: the
    // whole output) and the feather's reach beyond it.
    let masks = { list: [], version: 0, box: null, pad: 0 };
    function masksSeen(list) {
      const same = list.length === masks.list.length && list.every((m, k) => {
        const c = masks.list[k];
        if (m.invert !== c.invert || m.round !== c.round || m.feather !== c.feather || m.pts.length !== c.pts.length) return false;
        for (let i = 0; i < c.pts.length; i++) if (m.pts[i][0] !== c.pts[i][0] || m.pts[i][1] !== c.pts[i][1]) return false;
        return true;
      });
      if (same) return masks;
      const copy = list.map((m) => ({ invert: m.invert, round: m.round, feather: m.feather, pts: m.pts.map((p) => [p[0], p[1]]) }));
      const plainOnly = !copy.some((m) => m.invert);
      masks = {
        list: copy, version: masks.version + 1,
        box: plainOnly ? bbox([].concat(...copy.map((m) => m.pts))) : null,
        pad: Math.max(...copy.map((m) => m.feather || 0)) * 3,
      };
      return masks;
    }

    const meshes = new Map(); // slice id -> {key, data}
    const sheets = new Map(); // name -> {cv, g, tex, key}
    // Work counters: meshes built, sheets painted and each sheet's size.
    const stats = { meshes: 0, sheets: 0, sizes: {} };

    function mesh(s) {
      const key = meshKey(s);
      let m = meshes.get(s.id);
      if (!m || m.key !== key) {
        m = { key, data: buildMesh(s) };
        meshes.set(s.id, m);
        stats.meshes++;
      }
      return m.data;
    }

    function sheet(name, w, h, key, paint) {
      let sh = sheets.get(name);
      if (!sh) {
        const cv = makeCanvas(w, h);
        sh = { cv, g: cv.getContext('2d'), tex: gl.createTexture(), key: null };
        sheets.set(name, sh);
      }
      if (sh.key === key) return sh.tex;
      sh.key = key;
      if (sh.cv.width !== w || sh.cv.height !== h) {
        sh.cv.width = w;
        sh.cv.height = h;
      }
      sh.g.save();
      paint(sh.g, w, h);
      sh.g.restore();
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_2D, sh.tex);
      const flip = gl.getParameter(gl.UNPACK_FLIP_Y_WEBGL);
      const pre = gl.getParameter(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, sh.cv);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, flip);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, pre);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      gl.activeTexture(gl.TEXTURE0);
      stats.sheets++;
      stats.sizes[name] = [w, h];
      return sh.tex;
    }

    // A sheet over the output, drawn only over the boxes (screen
    // coordinates) where it can have paint, the whole output without them:
    // the shader samples the sheet by screen position either way, and a
    // software renderer pays per covered pixel.
    let rects = new Float32Array(30 * 16);
    function overlay(tex, boxes) {
      gl.enable(gl.BLEND);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, tex);
      gl.uniform1f(U.uKind, 2);
      const list = boxes || [{ x: 0, y: 0, w: 1, h: 1 }];
      if (rects.length < list.length * 30) rects = new Float32Array(list.length * 30);
      let n = 0;
      for (const b of list) {
        const x0 = clamp(b.x, 0, 1); const y0 = clamp(b.y, 0, 1);
        const x1 = clamp(b.x + b.w, 0, 1); const y1 = clamp(b.y + b.h, 0, 1);
        if (x1 <= x0 || y1 <= y0) continue;
        for (const [x, y] of [[x0, y0], [x1, y0], [x0, y1], [x1, y0], [x1, y1], [x0, y1]]) {
          rects[n++] = x; rects[n++] = y; rects[n++] = 1; rects[n++] = x; rects[n++] = y;
        }
      }
      if (!n) return;
      gl.bufferData(gl.ARRAY_BUFFER, rects.subarray(0, n), gl.DYNAMIC_DRAW);
      gl.drawArrays(gl.TRIANGLES, 0, n / 5);
    }

    // The cells of a 32 x 18 grid over the output that lie within pad
    // (fractions of width and height) of a closed line, merged into runs
    // along each row.
    function band(lines, px, py) {
      const GX = 32; const GY = 18;
      const on = new Uint8Array(GX * GY);
      for (const pts of lines) {
        pts.forEach((p, k) => {
          const q = pts[(k + 1) % pts.length];
          const i0 = clamp(Math.floor((Math.min(p[0], q[0]) - px) * GX), 0, GX - 1);
          const i1 = clamp(Math.floor((Math.max(p[0], q[0]) + px) * GX), 0, GX - 1);
          const j0 = clamp(Math.floor((Math.min(p[1], q[1]) - py) * GY), 0, GY - 1);
          const j1 = clamp(Math.floor((Math.max(p[1], q[1]) + py) * GY), 0, GY - 1);
          for (let j = j0; j <= j1; j++) for (let i = i0; i <= i1; i++) on[j * GX + i] = 1;
        });
      }
      const out = [];
      for (let j = 0; j < GY; j++) {
        for (let i = 0; i < GX; i++) {
          if (!on[j * GX + i]) continue;
          let e = i;
          while (e + 1 < GX && on[j * GX + e + 1]) e++;
          out.push({ x: i / GX, y: j / GY, w: (e - i + 1) / GX, h: 1 / GY });
          i = e;
        }
      }
      return out;
    }
    const grow = (b, px, py) => ({ x: b.x - px, y: b.y - py, w: b.w + 2 * px, h: b.h + 2 * py });

    function draw(tex, scr, w, h, o) {
      o = o || {};
      const t = typeof o.t === 'number' && Number.isFinite(o.t) ? o.t : 0;
      const layers = o.layers || {};
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, w, h);
      gl.clearColor(0, 0, 0, 1);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.useProgram(prog);
      gl.bindVertexArray(vao);
      gl.bindBuffer(gl.ARRAY_BUFFER, vbo);
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.SRC_ALPHA, gl.ONE_MINUS_SRC_ALPHA);
      gl.uniform1i(U.uTex, 0);
      gl.uniform1i(U.uShape, 1);
      const b = isObj(scr.blend) ? scr.blend : {};
      const bw = (v) => (typeof v === 'number' && v > 0 ? v : 0);
      gl.uniform4f(U.uBlend, bw(b.l), bw(b.r), bw(b.t), bw(b.b));
      gl.uniform1f(U.uGamma, typeof b.gamma === 'number' && b.gamma > 0 ? b.gamma : 2.2);
      gl.uniform2f(U.uView, w, h);
      const c = Object.assign({}, COLOR, scr.color);
      gl.uniform3f(U.uTint, c.r, c.g, c.b);
      gl.uniform3f(U.uAdj, c.bright, c.contrast, c.gamma);
      gl.uniform1f(U.uAspect, w / h);
      gl.uniform1f(U.uKind, o.test ? 1 : 0);

      for (const s of scr.slices) {
        const data = mesh(s);
        const shaped = Array.isArray(s.poly) && s.poly.length > 2;
        if (shaped) {
          const fig = sheet('f:' + s.id, FIGURE, FIGURE, s.poly.join(','), (g, fw, fh) => {
            g.clearRect(0, 0, fw, fh);
            g.fillStyle = '#fff';
            path(g, s.poly, fw, fh, false);
            g.fill();
          });
          gl.activeTexture(gl.TEXTURE1);
          gl.bindTexture(gl.TEXTURE_2D, fig);
        }
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, Object.prototype.hasOwnProperty.call(layers, s.id) ? layers[s.id] : tex);
        gl.bufferData(gl.ARRAY_BUFFER, data, gl.DYNAMIC_DRAW);
        // Without a figure every fragment is opaque: blending would give the
        // same pixels at the cost of reading each one back.
        if (shaped) gl.enable(gl.BLEND);
        else gl.disable(gl.BLEND);
        gl.uniform1f(U.uHasShape, shaped ? 1 : 0);
        gl.uniform4f(U.uSrc, s.src.x, s.src.y, s.src.w, s.src.h);
        gl.uniform2f(U.uFlip, s.flipX ? 1 : 0, s.flipY ? 1 : 0);
        gl.uniform1f(U.uBright, typeof s.bright === 'number' ? s.bright : 1);
        gl.uniform1f(U.uKind, o.test ? 1 : 0);
        gl.drawArrays(gl.TRIANGLES, 0, data.length / 5);
      }

      const sw = Math.min(SHEET_W, w);
      const sh = Math.max(1, Math.round(sw * h / w));
      const lit = scr.slices.filter((s) => s.outline && s.outline.on);
      if (lit.length) {
        const ow = Math.min(OUTLINE_W, w);
        const oh = Math.max(1, Math.round(ow * h / w));
        const moving = lit.some((s) => s.outline.style !== 'solid');
        const key = ow + 'x' + oh + (moving ? ':' + Math.floor(t * 30) : '')
          + JSON.stringify(lit.map((s) => [s.pts, s.poly, s.nx, s.ny, !!s.curve, s.outline]));
        // Line, glow and rounding reach at most this far beyond the points.
        let pad = 0;
        for (const sl of lit) {
          const o2 = Object.assign({}, OUTLINE, sl.outline);
          const lw = Math.max(2, o2.width * oh / 45);
          pad = Math.max(pad, lw + 3 * o2.glow * lw * 4 + 4);
        }
        const tex2 = sheet('outline', ow, oh, key, (g) => paintOutlines(g, ow, oh, lit, t));
        if (!outlineBand || outlineBand.key !== key) {
          outlineBand = { key, boxes: band(lit.map(outlinePoints).filter((p) => p.length > 2), pad / ow, pad / oh) };
        }
        overlay(tex2, outlineBand.boxes);
      }
      if (scr.masks && scr.masks.length) {
        const seen = masksSeen(scr.masks);
        const tex2 = sheet('masks', sw, sh, sw + 'x' + sh + ':' + seen.version, (g) => paintMasks(g, sw, sh, scr.masks));
        if (seen.box) overlay(tex2, [grow(seen.box, seen.pad + 2 / sw, (seen.pad + 2 / sw) * sw / sh)]);
        else overlay(tex2);
      }
      if (o.test || o.guide) {
        const key = sw + 'x' + sh + JSON.stringify([!!o.test, o.guide || null,
          o.test ? [scr.name, scr.slices.map((s) => [s.name, s.pts])] : false]);
        overlay(sheet('guide', sw, sh, key, (g) => paintGuide(g, sw, sh, scr, !!o.test, o.guide || null)));
      }

      gl.disable(gl.BLEND);
      gl.bindVertexArray(null);
      gl.activeTexture(gl.TEXTURE0);
    }

    return { draw, stats };
  }

  return {
    OUTLINE, contentAspect, createMapper, newScreen, newSlice, newMask, normalize, gridPoints,
    warp, unwarp, resample, crop, cropLimits, bbox, isStraight, splitScreens, FORMS,
  };
})();
