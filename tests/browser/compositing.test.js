'use strict';
// Blend modes, masks, groups, transitions, the crossfader and the clip
// transform, read back from headless Chromium against JavaScript twins.
const test = require('node:test');
const assert = require('node:assert/strict');
const { clip, layer, show, group } = require('./lib/show');
const { pal, bytes, solid, over, q8 } = require('./lib/twins');
const { engineSession, near } = require('./lib/engine-page');

const { page } = engineSession();
const NOW = 100000;
// A solid-colour clip at hue h, darkened by "Brillo" at amount a when given.
const solidClip = (h, a, extra = {}) => clip('color', { hue: h, fx: a === undefined ? [] : [{ t: 'bri', a, an: {} }], ...extra });

// Renders each show once (a fresh engine per show) and reads the given
// pixels: [x, y] pairs, or 'stats'.
async function render(p, shows, points, { dt = 1 / 60, now = NOW } = {}) {
  return p.evaluate(({ shows, points, dt, now }) => {
    const { e, gl } = TT.make();
    const out = shows.map((S) => {
      e.setState(S);
      e.frame(dt, now, null);
      return points.map((pt) => TT.at(gl, pt[0], pt[1]));
    });
    return { out, err: gl.getError() };
  }, { shows, points, dt, now });
}

test('every blend mode over an opaque base matches its twin', async () => {
  const p = await page();
  const pairs = [[0.1, 0.3, 0.55, 0.45], [0.6, 0.6, 0.2, 0.2], [0.35, 0.45, 0.8, 0.7]]; // base hue, bri, layer hue, bri
  const cases = [];
  for (let mode = 0; mode < 11; mode++) {
    for (const pr of pairs) for (const op of [1, 0.5]) cases.push([mode, pr, op]);
  }
  const shows = cases.map(([mode, [bh, ba, lh, la], op]) => show([
    layer([solidClip(bh, ba)]), layer([solidClip(lh, la)], { bl: mode, op }),
  ], { res: [16, 9] }));
  const { out, err } = await render(p, shows, [[8, 4]]);
  assert.equal(err, 0);
  cases.forEach(([mode, [bh, ba, lh, la], op], i) => {
    const want = bytes(over(solid(bh, ba), solid(lh, la), op, mode));
    near(out[i][0], [...want, 255], 2, `mode ${mode} pair ${[bh, lh]} op ${op}`);
  });
});

test('Normal at 50 %: the average over an opaque base, the colour at alpha 0.5 over transparency', async () => {
  const p = await page();
  const A = solid(0.1, 0.4);
  const B = solid(0.5, 0.45);
  const g = group();
  const shows = [
    show([layer([solidClip(0.1, 0.4)]), layer([solidClip(0.5, 0.45)], { op: 0.5 })], { res: [16, 9] }),
    // Alone in a group, the layer enters the group's transparent picture
    // with its own colour at alpha 0.5; the group then lies over the base.
    show([layer([solidClip(0.1, 0.4)]), layer([solidClip(0.5, 0.45)], { op: 0.5, group: g.id })], { res: [16, 9], groups: [g] }),
  ];
  const { out } = await render(p, shows, [[3, 3]]);
  const avg = bytes(A.map((v, i) => (v + B[i]) / 2));
  near(out[0][0], [...avg, 255], 2, 'opaque base');
  near(out[1][0], [...avg, 255], 2, 'transparent base (straight, not premultiplied)');
});

test('edge cases of the blend modes', async () => {
  const p = await page();
  const white = [{ t: 'bri', a: 0, an: {} }, { t: 'inv', a: 1, an: {} }];
  const C = solid(0.3, 0.5);
  const shows = [
    show([layer([solidClip(0.3, 0.5)], { bl: 1 })], { res: [16, 9] }), // Sumar over black = the layer
    show([layer([solidClip(0.3, 0.5)]), layer([clip('color', { fx: white })], { bl: 3 })], { res: [16, 9] }), // Multiplicar white
    show([layer([solidClip(0.3, 0.5)]), layer([clip('color', { fx: white })], { bl: 10 })], { res: [16, 9] }), // Sobreexponer white
    show([layer([clip('color', { fx: white })], { bl: 10 })], { res: [16, 9] }), // over black stays black
  ];
  const { out } = await render(p, shows, [[3, 3]]);
  near(out[0][0], [...bytes(C), 255], 2, 'Sumar over black');
  near(out[1][0], [...bytes(C), 255], 2, 'Multiplicar with white');
  assert.deepEqual(out[2][0], [255, 255, 255, 255]);
  assert.deepEqual(out[3][0], [0, 0, 0, 255]);
});

test('mask kinds outside and inside a group', async () => {
  const p = await page();
  const X = solid(0.2, 0.45);
  const Y = solid(0.7, 0.35);
  const white = [{ t: 'bri', a: 0, an: {} }, { t: 'inv', a: 1, an: {} }];
  const black = [{ t: 'bri', a: 0, an: {} }];
  const clear = [{ t: 'bri', a: 0, an: {} }, { t: 'negro', a: 0, an: {} }]; // transparent
  const pics = { white, black, clear };
  // [kind, picture, opacity, result outside a group, result inside a group]
  const cases = [
    [1, 'white', 1, 'X', 'X'], [1, 'black', 1, 'K', 'Y'],
    [2, 'white', 1, 'K', 'Y'], [2, 'black', 1, 'X', 'X'],
    [3, 'white', 1, 'X', 'X'], [3, 'clear', 1, 'K', 'Y'],
    [1, 'black', 0.5, 'hX', 'XY'], [1, 'black', 0, 'X', 'X'],
  ];
  const shows = [];
  for (const [kind, pic, op] of cases) {
    shows.push(show([
      layer([solidClip(0.2, 0.45)]), layer([clip('color', { fx: pics[pic] })], { mask: kind, op }),
    ], { res: [16, 9] }));
    const g = group();
    shows.push(show([
      layer([solidClip(0.7, 0.35)]),
      layer([solidClip(0.2, 0.45)], { group: g.id }),
      layer([clip('color', { fx: pics[pic] })], { mask: kind, op, group: g.id }),
    ], { res: [16, 9], groups: [g] }));
  }
  const { out } = await render(p, shows, [[5, 5]]);
  const named = {
    X, Y, K: [0, 0, 0], hX: X.map((v) => v * 0.5), XY: X.map((v, i) => (v + Y[i]) / 2),
  };
  cases.forEach(([kind, pic, op, outside, inside], i) => {
    near(out[2 * i][0], [...bytes(named[outside]), 255], 2, `kind ${kind} ${pic} op ${op} outside`);
    near(out[2 * i + 1][0], [...bytes(named[inside]), 255], 2, `kind ${kind} ${pic} op ${op} inside`);
  });
});

test('groups: place of the lowest member, solo, bypass and opacity', async () => {
  const p = await page();
  const [A, B, C, D] = [solid(0.1, 0.4), solid(0.4, 0.45), solid(0.7, 0.35), solid(0.9, 0.3)];
  const mk = (gx = {}, lx = [{}, {}, {}]) => {
    const g = group(gx);
    return show([
      layer([solidClip(0.9, 0.3)], lx[0]), // D, no group, at the bottom
      layer([solidClip(0.1, 0.4)], { group: g.id, ...lx[1] }), // A
      layer([solidClip(0.4, 0.45)], { op: 0.5 }), // B between the members
      layer([solidClip(0.7, 0.35)], { group: g.id, op: 0.5, ...lx[2] }), // C
    ], { res: [16, 9], groups: [g] });
  };
  const mixAC = q8(A.map((v, i) => (v + C[i]) / 2));
  const cases = [
    [mk(), over(mixAC, B, 0.5)], // the group enters at A's place, B lies over it
    [mk({ op: 0.5 }), over(over(D, mixAC, 0.5), B, 0.5)],
    [mk({ byp: true }), over(D, B, 0.5)],
    [mk({ op: 0 }), over(D, B, 0.5)],
    [mk({ solo: true }), mixAC], // only the group's members
    [mk({}, [{}, {}, { solo: true }]), over([0, 0, 0], C, 0.5)], // solo on one member shows that member alone
    [mk({}, [{}, { byp: true }, { byp: true }]), over(D, B, 0.5)], // all members hidden
  ];
  const { out } = await render(p, cases.map((c) => c[0]), [[4, 4]]);
  cases.forEach(([, want], i) => near(out[i][0], [...bytes(want), 255], 2, `case ${i}`));
});

test('every transition at progress 0, 0.5 and 1', async () => {
  const p = await page();
  const A = bytes(solid(0.05, 0.45));
  const B = bytes(solid(0.55, 0.45));
  const M = bytes(q8(solid(0.05, 0.45).map((v, i) => (v + solid(0.55, 0.45)[i]) / 2)));
  const W = [255, 255, 255];
  const K = [0, 0, 0];
  // Where each transition shows what at 0.5: points left, right, bottom, top, centre.
  const P5 = {
    1: [M, M, M, M, M], 2: [B, A, null, null, null], 3: [null, null, null, null, M], 5: [W, W, W, W, W],
    6: [null, null, B, A, null], 7: [A, B, null, null, null], 8: [A, B, null, null, null],
    9: [A, A, B, B, B], 11: [M, M, M, M, M], 12: [null, null, null, null, B], 13: [A, A, null, null, B], 15: [K, K, K, K, K],
  };
  const pts = [[4, 45], [155, 45], [80, 3], [80, 86], [80, 45]];
  const shows = [];
  for (let t = 1; t < 16; t++) {
    for (const k of [0, 0.5, 1]) {
      const a = solidClip(0.05, 0.45);
      const b = solidClip(0.55, 0.45);
      shows.push(show([layer([a, b], { act: b.id, prev: a.id, start: NOW - k * 1000, tr: { t, d: 1 } })], { res: [160, 90] }));
    }
  }
  const res = await p.evaluate(({ shows, pts, A, B, now }) => {
    const { e, gl } = TT.make();
    const same = (q, c) => Math.abs(q[0] - c[0]) <= 3 && Math.abs(q[1] - c[1]) <= 3 && Math.abs(q[2] - c[2]) <= 3;
    return shows.map((S) => {
      e.setState(S);
      e.frame(0, now, null);
      const { p } = TT.pixels(gl);
      let a = 0; let b = 0;
      for (let i = 0; i < p.length; i += 4) {
        const q = [p[i], p[i + 1], p[i + 2]];
        if (same(q, A)) a++; else if (same(q, B)) b++;
      }
      return { a: a / (p.length / 4), b: b / (p.length / 4), at: pts.map(([x, y]) => TT.at(gl, x, y)) };
    });
  }, { shows, pts, A, B, now: NOW });
  for (let t = 1; t < 16; t++) {
    const [r0, r5, r1] = res.slice(3 * (t - 1), 3 * t);
    assert.equal(r0.a, 1, `${t} at 0 is all outgoing`);
    assert.equal(r1.b, 1, `${t} at 1 is all incoming`);
    (P5[t] || []).forEach((want, j) => { if (want) near(r5.at[j], [...want, 255], 3, `${t} at 0.5 point ${j}`); });
    if ([4, 10, 14].includes(t)) {
      // Cells, slats and bands: about half of the picture has changed, with no blending.
      assert.ok(r5.a + r5.b > 0.99, `${t} mixes no colours`);
      assert.ok(r5.b > 0.3 && r5.b < 0.7, `${t} incoming share ${r5.b}`);
    }
  }
});

// Solid pictures cannot show where a transition moves the picture: here the
// outgoing clip is shifted right (it covers only u >= x), so what a point
// shows at progress 0.5 depends on the direction and the scale.
test('transitions that move the picture: direction of "Empujar", scale of "Zoom"', async () => {
  const p = await page();
  const A = bytes(solid(0.05, 0.45));
  const B = bytes(solid(0.55, 0.45));
  const M = bytes(q8(solid(0.05, 0.45).map((v, i) => (v + solid(0.55, 0.45)[i]) / 2)));
  // [transition, shift x of the outgoing clip, point, colour at 0.5]
  const cases = [
    [8, 0.5, [20, 45], A], // left half shows the outgoing picture's right half, pushed left
    [8, 0.5, [60, 45], A],
    [8, 0.5, [140, 45], B], // the incoming picture enters from the right
    [3, 0.3, [36, 45], M], // outgoing grown 1.5 times: its left edge has moved to u = 0.2
    [3, 0.3, [28, 45], null], // left of that edge the outgoing picture is gone
  ];
  const shows = cases.map(([t, x]) => {
    const a = solidClip(0.05, 0.45, { x });
    const b = solidClip(0.55, 0.45);
    return show([layer([a, b], { act: b.id, prev: a.id, start: NOW - 500, tr: { t, d: 1 } })], { res: [160, 90] });
  });
  const got = await p.evaluate(({ shows, pts, now }) => {
    const { e, gl } = TT.make();
    return shows.map((S, i) => { e.setState(S); e.frame(0, now, null); return TT.at(gl, pts[i][0], pts[i][1]); });
  }, { shows, pts: cases.map((c) => c[2]), now: NOW });
  cases.forEach(([t, x, pt, want], i) => {
    const what = `transition ${t}, outgoing at x ${x}, point ${pt}`;
    if (want) near(got[i], [...want, 255], 3, what);
    else assert.ok(Math.abs(got[i][0] - M[0]) + Math.abs(got[i][1] - M[1]) + Math.abs(got[i][2] - M[2]) > 30, `${what}: ${got[i]}`);
  });
});

test('a clip cut wins over the layer fade; a stop fades out to transparency', async () => {
  const p = await page();
  const a = solidClip(0.05, 0.45);
  const b = solidClip(0.55, 0.45, { tr: 0 });
  const base = solidClip(0.3, 0.4);
  const shows = [
    show([layer([a, b], { act: b.id, prev: a.id, start: NOW - 100, tr: { t: 1, d: 1 } })], { res: [16, 9] }),
    show([layer([base]), layer([a], { act: null, prev: a.id, start: NOW - 500, tr: { t: 1, d: 1 } })], { res: [16, 9] }),
  ];
  const { out } = await render(p, shows, [[4, 4]]);
  near(out[0][0], [...bytes(solid(0.55, 0.45)), 255], 2, 'cut');
  near(out[1][0], [...bytes(over(solid(0.3, 0.4), solid(0.05, 0.45), 0.5)), 255], 2, 'half faded out');
});

test('crossfader: sides, position, transition and layers on both sides', async () => {
  const p = await page();
  const [A, B, C] = [solid(0.1, 0.4), solid(0.5, 0.45), solid(0.8, 0.35)];
  const mk = (xfade, xtype, sides = [1, 2]) => show([
    layer([solidClip(0.1, 0.4)], { side: sides[0] }),
    layer([solidClip(0.5, 0.45)], { side: sides[1] }),
    layer([solidClip(0.8, 0.35)], { op: 0.5 }),
  ], { res: [16, 9], xfade, xtype });
  const sideA = over(A, C, 0.5);
  const sideB = over(B, C, 0.5);
  const cases = [
    [mk(0.5, 1), sideA.map((v, i) => (v + sideB[i]) / 2)], // C at full strength, A and B at half each
    [mk(0.5, 0), sideA.map((v, i) => (v + sideB[i]) / 2)], // type 0 mixes as "Fundido"
    [mk(0, 1), sideA],
    [mk(1, 1), sideB],
    [mk(0.25, 1), sideA.map((v, i) => 0.75 * v + 0.25 * sideB[i])],
    [mk(0.5, 1, [0, 0]), over(B, C, 0.5)], // no sides: the fader does nothing
  ];
  const { out } = await render(p, cases.map((c) => c[0]), [[4, 4]]);
  cases.forEach(([, want], i) => near(out[i][0], [...bytes(want), 255], 2, `case ${i}`));
});

test('clip transform: position, scale, turn and fade against the twin', async () => {
  const p = await page();
  const W = 160; const H = 90; const asp = W / H;
  // Degradado at running time t: pal(0.7 (0.6 u + 0.4 v + 0.12 t)).
  const cases = [
    { x: 0.25, y: 0, s: 1, r: 0, al: 1 }, { x: 0, y: -0.2, s: 0.5, r: 0, al: 1 },
    { x: 0, y: 0, s: 1, r: 90, al: 1 }, { x: 0.1, y: 0.1, s: 1.5, r: -35, al: 0.5 },
    { x: 0, y: 0, s: 0, r: 0, al: 1 },
  ];
  const pts = [[20, 20], [80, 45], [140, 70], [100, 10], [30, 80]];
  const shows = cases.map((c) => show([layer([clip('degradado', c)], { tr: { t: 0, d: 0 } })], { res: [W, H] }));
  const { out } = await render(p, shows, pts, { dt: 0.5 });
  cases.forEach((c, i) => {
    pts.forEach(([px, py], j) => {
      const u = (px + 0.5) / W; const v = (py + 0.5) / H;
      let Qx = (u - 0.5 - c.x) * asp; let Qy = v - 0.5 - c.y;
      const rr = c.r * Math.PI / 180;
      [Qx, Qy] = [Qx * Math.cos(rr) - Qy * Math.sin(rr), Qx * Math.sin(rr) + Qy * Math.cos(rr)];
      const sc = Math.max(c.s, 0.001);
      const qx = Qx / asp / sc + 0.5; const qy = Qy / sc + 0.5;
      const inside = c.s > 0.001 && qx >= 0 && qx <= 1 && qy >= 0 && qy <= 1;
      const col = inside ? pal(0.7 * (0.6 * qx + 0.4 * qy + 0.12 * 0.5)).map((k) => k * c.al) : [0, 0, 0];
      near(out[i][j], [...bytes(col), 255], 3, `transform ${JSON.stringify(c)} at ${[px, py]}`);
    });
  });
});
