'use strict';
// Mapping records, their clean-up and the warp geometry, without a document.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, plain } = require('./lib/scripts');

const M = loadScripts(['mapping.js']).QZMap;

const close = (got, want, tol, msg) => {
  assert.equal(got.length >= want.length, true, msg);
  want.forEach((w, k) => assert.ok(Math.abs(got[k] - w) <= tol, `${msg}: got ${got} want ${want}`));
};
const slice = (pts, nx = 1, ny = 1, extra = {}) => Object.assign(M.newSlice(), { pts, nx, ny }, extra);

test('the module hands out exactly its public names', () => {
  assert.deepEqual(Object.keys(M).sort(), ['FORMS', 'OUTLINE', 'bbox', 'contentAspect', 'createMapper', 'crop',
    'cropLimits', 'gridPoints', 'isStraight', 'newMask', 'newScreen', 'newSlice', 'normalize', 'resample',
    'splitScreens', 'unwarp', 'warp'].sort());
});

test('fresh records carry their defaults and new ids', () => {
  const s = M.newScreen();
  assert.equal(s.name, 'Pantalla 1');
  assert.match(s.id, /^[a-z0-9]{8}$/);
  assert.deepEqual(plain(s.blend), { l: 0, r: 0, t: 0, b: 0, gamma: 2.2 });
  assert.deepEqual(plain(s.color), { bright: 0, contrast: 1, gamma: 1, r: 1, g: 1, b: 1 });
  assert.equal(s.slices.length, 1);
  const sl = s.slices[0];
  assert.equal(sl.name, 'Recorte 1');
  assert.deepEqual(plain(sl.pts), [[0, 0], [1, 0], [0, 1], [1, 1]]);
  assert.deepEqual(plain(sl.outline), { on: false, style: 'chase', color: '#ffd23f', width: 0.4, speed: 0.5, glow: 0.6 });
  assert.notEqual(sl.outline, M.OUTLINE);
  assert.notEqual(M.newSlice('Otro').id, sl.id);
  assert.deepEqual(plain(M.newMask().pts), [[0.4, 0.4], [0.6, 0.4], [0.6, 0.6], [0.4, 0.6]]);
  assert.deepEqual(plain(M.gridPoints(2, 1, 0.5, 0, 0.5, 1)), [[0.5, 0], [0.75, 0], [1, 0], [0.5, 1], [0.75, 1], [1, 1]]);
});

test('normalize completes older records and keeps only sound values', () => {
  const cases = [
    ['part from the only slice', { slices: [{ src: { x: 0.5, y: 0, w: 0.5, h: 1 }, pts: [[0, 0], [1, 0], [0, 1], [1, 1]] }] },
      (s) => assert.deepEqual(plain(s.part), { w: 0.5, h: 1 })],
    ['part of two slices', { slices: [{}, {}] }, (s) => assert.deepEqual(plain(s.part), { w: 1, h: 1 })],
    ['colour overlaid', { color: { r: 0.7 }, slices: [] },
      (s) => assert.deepEqual(plain(s.color), { bright: 0, contrast: 1, gamma: 1, r: 0.7, g: 1, b: 1 })],
    ['outline overlaid, id kept', { slices: [{ id: 'abc12345', outline: { on: true } }] }, (s) => {
      assert.equal(s.slices[0].id, 'abc12345');
      assert.equal(s.slices[0].outline.on, true);
      assert.equal(s.slices[0].outline.style, 'chase');
    }],
    ['blend and shape left alone when absent', { slices: [] }, (s) => {
      assert.equal(s.blend, undefined);
      assert.equal(s.shape, undefined);
    }],
    ['markup, bad style, form, shape and colour', {
      name: '<img src=x onerror=alert(1)>'.repeat(3), shape: 'x" onclick="y',
      slices: [{ name: 42, form: 'constructor', outline: { style: '"><b>', color: 'red;background:url(x)' } }],
    }, (s) => {
      assert.equal(s.name.length, 40);
      assert.equal(s.shape, undefined);
      assert.equal(s.slices[0].name, 'Recorte 1');
      assert.equal(s.slices[0].form, 'rect');
      assert.equal(s.slices[0].outline.style, 'chase');
      assert.equal(s.slices[0].outline.color, '#ffd23f');
    }],
    ['numbers clamped, mesh kept to its range', {
      blend: { l: 9, r: -1, t: 'x', gamma: 50 }, color: { bright: 1e9, contrast: -3, gamma: 9 },
      slices: [{ nx: 1e5, ny: 2, pts: [[0, 0]], bright: 7, src: { x: -1, y: 2, w: 0, h: 1e9 } }],
    }, (s) => {
      assert.deepEqual(plain(s.blend), { l: 0.5, r: 0, t: 0, b: 0, gamma: 3 });
      assert.equal(s.color.bright, 0.3);
      assert.equal(s.color.contrast, 0.5);
      assert.equal(s.color.gamma, 2);
      const sl = s.slices[0];
      assert.equal(sl.nx, 8);
      assert.equal(sl.pts.length, 27);
      assert.equal(sl.bright, 1);
      assert.deepEqual(plain(sl.src), { x: 0, y: 1, w: 0.001, h: 1 });
    }],
    ['ids that could name something else are replaced; duplicates too', {
      id: 'main/../x', slices: [{ id: '__proto__' }, { id: 'aaaa1111' }, { id: 'aaaa1111' }],
    }, (s) => {
      assert.match(s.id, /^[a-z0-9]{8}$/);
      assert.notEqual(s.slices[0].id, '__proto__');
      assert.equal(s.slices[1].id, 'aaaa1111');
      assert.notEqual(s.slices[2].id, 'aaaa1111');
    }],
    ['slices cut to 16, unknown keys dropped', { slices: Array.from({ length: 100 }, () => ({})), evil: 1 }, (s) => {
      assert.equal(s.slices.length, 16);
      assert.equal('evil' in s, false);
    }],
    ['a figure of two points or of non-numbers is none', { slices: [{ poly: [[0, 0], [1, 1]] }, { poly: [[0, 0], [1, 'a'], [1, 1]] }] },
      (s) => assert.deepEqual(s.slices.map((x) => x.poly), [null, null])],
    ['a figure of three points is kept', { slices: [{ poly: [[0, 0], [1, 0], [0.5, 1]] }] },
      (s) => assert.deepEqual(plain(s.slices[0].poly), [[0, 0], [1, 0], [0.5, 1]])],
  ];
  for (const [name, input, check] of cases) {
    const s = M.normalize(JSON.parse(JSON.stringify(input)));
    assert.doesNotThrow(() => check(s), name);
    check(s);
  }
});

test('warp: perspective, bilinear fall-back and curves', () => {
  const trap = slice([[0.1, 0], [0.9, 0], [0, 1], [1, 1]]);
  const cases = [
    ['unit square is the identity', slice([[0, 0], [1, 0], [0, 1], [1, 1]]), 0.3, 0.7, [0.3, 0.7, 1]],
    ['trapezoid middle', trap, 0.5, 0.5, [0.5, 0.444444, 0.9]],
    ['trapezoid left edge', trap, 0, 0.5, [0.055556, 0.444444]],
    ['crossed quad is blended', slice([[0, 0], [1, 0], [1, 1], [0, 1]]), 0.25, 0.25, [0.375, 0.25, 1]],
    ['straight mesh', slice([[0, 0], [0.5, 0.1], [1, 0], [0, 1], [0.5, 1], [1, 1]], 2, 1), 0.25, 0, [0.25, 0.05]],
    ['straight mesh right edge', slice([[0, 0], [0.5, 0.1], [1, 0], [0, 1], [0.5, 1], [1, 1]], 2, 1), 1, 0.5, [1, 0.5]],
    ['curved mesh', slice([[0, 0], [0.5, 0.1], [1, 0], [0, 1], [0.5, 1], [1, 1]], 2, 1, { curve: true }), 0.25, 0, [0.25, 0.0625]],
  ];
  for (const [name, s, u, v, want] of cases) close(M.warp(s, u, v), want, 1e-6, name);
  // Every corner of any 1 x 1 mesh lands exactly on its point.
  const q = slice([[0.2, 0.1], [0.8, 0.2], [0.1, 0.9], [0.9, 0.8]]);
  [[0, 0], [1, 0], [0, 1], [1, 1]].forEach(([u, v], k) => close(M.warp(q, u, v), q.pts[k], 1e-12, 'corner ' + k));
  // Curves pass through every mesh point.
  const c = slice(M.gridPoints(3, 2).map(([x, y]) => [x + 0.05 * Math.sin(7 * y), y + 0.03 * Math.cos(5 * x)]), 3, 2, { curve: true });
  c.pts.forEach((p, k) => close(M.warp(c, (k % 4) / 3, Math.floor(k / 4) / 2), p, 1e-12, 'curve point ' + k));
});

// A repeatable stream of numbers in 0..1 for the random tables below.
function stream(seed) {
  return () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
}

// The perspective map of the unit square onto quad (p00, p10, p01, p11)
// solved the common way, as an 8 x 8 linear system (Gaussian elimination).
function reference(q) {
  const A = []; const B = [];
  [[0, 0], [1, 0], [0, 1], [1, 1]].forEach(([u, v], k) => {
    const [x, y] = q[k];
    A.push([u, v, 1, 0, 0, 0, -u * x, -v * x]); B.push(x);
    A.push([0, 0, 0, u, v, 1, -u * y, -v * y]); B.push(y);
  });
  for (let c = 0; c < 8; c++) {
    let p = c;
    for (let r = c + 1; r < 8; r++) if (Math.abs(A[r][c]) > Math.abs(A[p][c])) p = r;
    [A[c], A[p]] = [A[p], A[c]]; [B[c], B[p]] = [B[p], B[c]];
    for (let r = 0; r < 8; r++) {
      if (r === c) continue;
      const f = A[r][c] / A[c][c];
      for (let k = c; k < 8; k++) A[r][k] -= f * A[c][k];
      B[r] -= f * B[c];
    }
  }
  const h = B.map((b, c) => b / A[c][c]);
  return (u, v) => {
    const w = h[6] * u + h[7] * v + 1;
    return [(h[0] * u + h[1] * v + h[2]) / w, (h[3] * u + h[4] * v + h[5]) / w, w];
  };
}

// Corners in drawing order (p00, p10, p11, p01) all turning one way.
function isConvex(q) {
  const o = [q[0], q[1], q[3], q[2]];
  const t = o.map((a, k) => {
    const b = o[(k + 1) % 4]; const c = o[(k + 2) % 4];
    return (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]);
  });
  return t.every((x) => x > 0) || t.every((x) => x < 0);
}

// Random quads over and around the screen, by kind: convex ones whose
// smallest corner weight is under 0.01 (a projector aimed steeply at the
// surface) and ones that are not convex (concave or crossed).
function quads(kind, n, seed) {
  const rnd = stream(seed);
  const out = [];
  while (out.length < n) {
    const q = Array.from({ length: 4 }, () => [rnd() * 1.6 - 0.3, rnd() * 1.6 - 0.3]);
    if (kind === 'concave' ? isConvex(q) : !isConvex(q)) continue;
    if (kind === 'steep') {
      const f = reference(q);
      if (Math.min(f(1, 0)[2], f(0, 1)[2], f(1, 1)[2]) >= 0.01) continue;
    }
    out.push(q);
  }
  return out;
}

test('warp: every convex quad in perspective, however steep; bilinear only when not convex', () => {
  const rnd = stream(11);
  const px = (a, b) => Math.hypot((a[0] - b[0]) * 1920, (a[1] - b[1]) * 1080);
  for (const q of quads('steep', 40, 3)) {
    const s = slice(q);
    const f = reference(q);
    for (let k = 0; k < 21; k++) {
      const u = rnd(); const v = rnd();
      const got = M.warp(s, u, v);
      const want = f(u, v);
      assert.ok(px(got, want) < 1e-6, `steep quad ${JSON.stringify(q)} at ${u},${v}: ${got} against ${want}`);
      assert.ok(Math.abs(got[2] - want[2]) <= 1e-9 * Math.max(1, want[2]), 'weight passed to the GPU');
    }
  }
  for (const q of quads('concave', 40, 5)) {
    const s = slice(q);
    const u = rnd(); const v = rnd();
    const lerp = (k) => (q[0][k] * (1 - u) + q[1][k] * u) * (1 - v) + (q[2][k] * (1 - u) + q[3][k] * u) * v;
    close(M.warp(s, u, v), [lerp(0), lerp(1), 1], 1e-12, 'not convex: bilinear');
  }
  // Three corners in a line: no perspective either.
  close(M.warp(slice([[0, 0], [0.5, 0], [0, 1], [1, 0]]), 0.5, 0.5), [0.375, 0.25, 1], 1e-12, 'flat corner');
});

test('unwarp round trips on steep, concave and mesh slices, or answers outside', () => {
  const rnd = stream(17);
  const mesh = (nx, ny, curve, amp) => slice(M.gridPoints(nx, ny).map(([x, y]) => [
    0.1 + 0.8 * x + amp * Math.sin(5 * y + x), 0.1 + 0.8 * y + amp * Math.cos(4 * x - y)]), nx, ny, { curve });
  const cases = [
    ...quads('steep', 30, 7).map((q) => ['steep', slice(q)]),
    ...quads('concave', 30, 9).map((q) => ['concave or crossed', slice(q)]),
    ['8 x 8 curves', mesh(8, 8, true, 0.03)],
    ['4 x 3 straight', mesh(4, 3, false, 0.05)],
    ['2 x 2 curves, strongly bent', mesh(2, 2, true, 0.12)],
  ];
  for (const [name, s] of cases) {
    for (let k = 0; k < 21; k++) {
      const p = M.warp(s, rnd(), rnd());
      const uv = M.unwarp(s, p[0], p[1]);
      assert.ok(uv, `${name}: a drawn point is inside (${JSON.stringify(s.pts)})`);
      const back = M.warp(s, uv[0], uv[1]);
      assert.ok(Math.hypot(back[0] - p[0], back[1] - p[1]) <= 1e-5, `${name}: round trip ${JSON.stringify(s.pts)}`);
    }
    // Anywhere on and around the screen: a point of the slice or "outside",
    // never a point elsewhere.
    for (let k = 0; k < 10; k++) {
      const x = rnd() * 3 - 1; const y = rnd() * 3 - 1;
      const uv = M.unwarp(s, x, y);
      if (uv === null) continue;
      const back = M.warp(s, uv[0], uv[1]);
      assert.ok(Math.hypot(back[0] - x, back[1] - y) <= 1e-5, `${name}: ${x},${y} traced to a point elsewhere`);
    }
  }
  // Beyond the horizon of a perspective view nothing of the slice is drawn;
  // far off a bilinear cell neither.
  const steep = slice([[0.45, 0.1], [0.55, 0.1], [0, 1], [1, 1]]);
  assert.equal(M.unwarp(steep, 0.5, -0.2), null);
  assert.equal(M.unwarp(slice([[0, 0], [1, 0], [1, 1], [0, 1]]), 30, -40), null);
});

// The first guesses and the fixed starts of the tracing that came before the
// closed form: ordinary slices must keep what it found.
function formerUnwarp(s, x, y) {
  const clampTo = (v) => Math.min(3, Math.max(-2, v));
  const solve = (u, v) => {
    for (let n = 0; n < 24; n++) {
      const p = M.warp(s, u, v);
      const ex = p[0] - x; const ey = p[1] - y;
      if (Math.abs(ex) + Math.abs(ey) < 1e-6) break;
      const d = 1e-4;
      const pu = M.warp(s, u + d, v); const pv = M.warp(s, u, v + d);
      const a = (pu[0] - p[0]) / d; const b = (pv[0] - p[0]) / d;
      const c = (pu[1] - p[1]) / d; const e = (pv[1] - p[1]) / d;
      const det = a * e - b * c;
      if (det === 0) break;
      u = clampTo(u - (e * ex - b * ey) / det);
      v = clampTo(v - (a * ey - c * ex) / det);
    }
    const p = M.warp(s, u, v);
    return [u, v, Math.hypot(p[0] - x, p[1] - y)];
  };
  let best = solve(0.5, 0.5);
  if (best[2] > 0.002) {
    for (const [u, v] of [[0.1, 0.1], [0.1, 0.9], [0.9, 0.1], [0.9, 0.9]]) {
      const r = solve(u, v);
      if (r[2] < best[2]) best = r;
    }
  }
  return best;
}

test('unwarp keeps its results on ordinary slices (within 0.002 px at 1920 x 1080)', () => {
  const rnd = stream(23);
  const jitter = (a) => M.gridPoints(1, 1).map(([x, y]) => [0.1 + 0.8 * x + a * (rnd() - 0.5), 0.1 + 0.8 * y + a * (rnd() - 0.5)]);
  const slices = [
    ...Array.from({ length: 20 }, () => slice(jitter(0.3))),
    slice(M.gridPoints(4, 4).map(([x, y]) => [x + 0.04 * Math.sin(6 * y), y]), 4, 4, { curve: true }),
    slice(M.gridPoints(3, 2).map(([x, y]) => [0.05 + 0.9 * x + 0.03 * Math.cos(5 * y), 0.05 + 0.9 * y]), 3, 2),
  ];
  for (const s of slices) {
    for (let k = 0; k < 21; k++) {
      const p = M.warp(s, 0.02 + 0.96 * rnd(), 0.02 + 0.96 * rnd());
      const old = formerUnwarp(s, p[0], p[1]);
      const uv = M.unwarp(s, p[0], p[1]);
      assert.ok(Math.abs(old[0] - uv[0]) * 1920 <= 0.002 && Math.abs(old[1] - uv[1]) * 1080 <= 0.002,
        `${JSON.stringify(s.pts)}: ${uv} against ${old}`);
    }
  }
});

test('unwarp traces screen points back into the slice', () => {
  const q = slice([[0.2, 0.1], [0.8, 0.2], [0.1, 0.9], [0.9, 0.8]]);
  close(M.unwarp(q, 0.5, 0.5), [0.425532, 0.574468], 1e-6, 'perspective');
  const meshes = [q, slice(M.gridPoints(4, 4).map(([x, y]) => [x + 0.04 * Math.sin(6 * y), y]), 4, 4, { curve: true })];
  for (const s of meshes) {
    for (const [x, y] of [[0.3, 0.3], [0.5, 0.6], [0.7, 0.4]]) {
      const [u, v] = M.unwarp(s, x, y);
      close(M.warp(s, u, v), [x, y], 1e-6, 'round trip');
    }
  }
});

test('resample, crop and their limits keep the picture where it is', () => {
  const s = slice([[0.2, 0.1], [0.8, 0.2], [0.1, 0.9], [0.9, 0.8]]);
  const before = JSON.parse(JSON.stringify(s));
  M.resample(s, 4, 4);
  assert.equal(s.pts.length, 25);
  [[0, 0], [4, 0], [0, 4], [4, 4]].forEach(([i, j], k) => close(s.pts[j * 5 + i], before.pts[k], 1e-12, 'corner'));
  close(s.pts[12], M.warp(before, 0.5, 0.5).slice(0, 2), 1e-12, 'middle on the perspective grid');
  close(s.pts[6], M.warp(before, 0.25, 0.25).slice(0, 2), 1e-12, 'inner point on the perspective grid');

  const whole = M.newSlice();
  close(M.cropLimits(whole), [0, 1, 0, 1], 0, 'whole picture');
  whole.src = { x: 0.25, y: 0, w: 0.5, h: 1 };
  close(M.cropLimits(whole), [-0.5, 1.5, 0, 1], 1e-12, 'half width');
  whole.flipX = true;
  whole.src = { x: 0.5, y: 0, w: 0.25, h: 1 };
  close(M.cropLimits(whole), [-1, 3], 1e-12, 'flipped');
  const same = M.crop(before, 0, 1, 0, 1);
  same.pts.forEach((p, k) => close(p, before.pts[k], 1e-12, 'same point'));
  assert.deepEqual(plain(same.src), before.src);
  const half = M.crop(Object.assign(M.newSlice(), { src: { x: 0.2, y: 0.2, w: 0.6, h: 0.6 }, flipX: true }), 0.5, 1, 0, 0.5);
  close([half.src.x, half.src.y, half.src.w, half.src.h], [0.2, 0.2, 0.3, 0.3], 1e-12, 'flipped crop');
  close(half.pts[0], [0.5, 0], 1e-12, 'crop corner');
});

test('bbox, isStraight, figures and content aspect', () => {
  const b = M.bbox([[0.2, 0.5], [0.6, 0.1], [0.4, 0.9]]);
  close([b.x, b.y, b.w, b.h], [0.2, 0.1, 0.4, 0.8], 1e-12, 'bbox');
  assert.equal(M.isStraight(slice([[0.1, 0.1], [0.9, 0.101], [0.101, 0.8], [0.9, 0.8]])), true);
  assert.equal(M.isStraight(slice([[0.1, 0.1], [0.9, 0.11], [0.1, 0.8], [0.9, 0.8]])), false);
  assert.equal(M.isStraight(slice(M.gridPoints(2, 1), 2, 1)), false);
  const sizes = { rect: null, tri: 3, circle: 48, diamond: 4, hex: 6, star: 10, arch: 19, free: 8 };
  assert.deepEqual(Object.keys(M.FORMS), Object.keys(sizes));
  for (const [k, n] of Object.entries(sizes)) {
    const a = M.FORMS[k][1]();
    assert.equal(a === null ? null : a.length, n, k);
    if (a) assert.notEqual(M.FORMS[k][1](), a, 'a new list each time');
  }
  close(M.FORMS.star[1]()[0], [0.5, -0.025], 1e-12, 'star tip');
  close(M.FORMS.circle[1]()[12], [1, 0.5], 1e-12, 'circle runs clockwise');
  close(M.FORMS.arch[1]()[9], [0.5, 0], 1e-12, 'arch top');
  const two = M.newScreen();
  delete two.part;
  two.slices.push(M.newSlice());
  assert.equal(M.contentAspect(two, 1920, 1080), 16 / 9);
  const one = M.newScreen();
  delete one.part;
  one.slices[0].src = { x: 0, y: 0, w: 0.5, h: 1 };
  assert.equal(M.contentAspect(one, 1920, 1080), 8 / 9);
});

test('splitScreens shares the picture over projectors in a row', () => {
  const cases = [
    [2, 0.1, [0, 0.473684], 0.526316],
    [3, 0.1, [0, 0.321429, 0.642857], 0.357143],
    [4, 0, [0, 0.25, 0.5, 0.75], 0.25],
  ];
  for (const [n, o, starts, w] of cases) {
    const list = M.splitScreens(n, o);
    assert.equal(list.length, n);
    close(list.map((s) => s.slices[0].src.x), starts, 1e-6, 'starts');
    list.forEach((s, k) => {
      assert.equal(s.name, 'Proyector ' + (k + 1));
      close([s.slices[0].src.w, s.part.w, s.part.h], [w, w, 1], 1e-6, 'width');
      assert.deepEqual(plain(s.slices[0].pts), [[0, 0], [1, 0], [0, 1], [1, 1]]);
      assert.equal(s.blend.l, k > 0 ? o : 0);
      assert.equal(s.blend.r, k < n - 1 ? o : 0);
    });
  }
});
