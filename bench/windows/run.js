#!/usr/bin/env node
// Output windows: the control window's frame time with no other window open
// and with two projector windows and the monitor window open, and the latency
// from a click on a clip to the changed picture in a projector window
// (median, p95). Needs a display:
//   TRELVIX_BIN=build/trelvix xvfb-run -a -s "-screen 0 1920x1080x24" node bench/windows/run.js [clicks]
// Frame times are the page's own animation-frame intervals over 3 s. Click and
// picture change are both read from the pages' clocks (Date.now), which share
// the system clock.
'use strict';
const { launch, reloadWith } = require('../../tests/desktop/lib/program');
const { waitFor } = require('../../tests/desktop/lib/net');
const { base } = require('../../tests/js/lib/hostile');

const CLICKS = Number(process.argv[2]) || 20;

function show() {
  const s = base();
  const L0 = s.L[0];
  const clip = (id, hue) => ({ id, k: 'gen', g: 'color', sp: 1, hue, trg: 0, an: {}, fx: [] });
  const layer = (id, row, act) => Object.assign(JSON.parse(JSON.stringify(L0)), {
    id, name: 'Capa ' + id, act, prev: null, start: 0, group: null, auto: 0, every: 0, to: null, tr: { t: 0, d: 0 }, banks: [row],
  });
  Object.assign(s, { kit: {}, cues: [], fx: [], groups: [], logo: null, res: [1280, 720], cols: 2, banks: [{ name: 'Banco 1' }],
    bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0, looks: [] });
  s.L = [layer('a', [clip('a0', 0), clip('a1', 0.25)], 'a0'), layer('b', [clip('b0', 0.5), clip('b1', 0.75)], null)];
  return s;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: +q(0.5).toFixed(2), p95: +q(0.95).toFixed(2), mean: +(s.reduce((a, b) => a + b, 0) / s.length).toFixed(2) };
};

function frames() {
  return new Promise((ok) => {
    const d = [];
    let last = performance.now();
    const end = last + 3000;
    const tick = (t) => {
      d.push(t - last);
      last = t;
      if (t < end) requestAnimationFrame(tick);
      else ok(d.slice(2));
    };
    requestAnimationFrame(tick);
  });
}

(async () => {
  const app = await launch();
  const s = app.session;
  const ev = (fn, ...a) => s.run(fn, ...a);
  try {
    await reloadWith(s, show());
    const main = (await s.windowHandles())[0];
    const none = stats(await ev(frames));

    const mons = [
      { name: 'A', position: { x: 0, y: 0 }, size: { width: 960, height: 540 }, scaleFactor: 1 },
      { name: 'B', position: { x: 960, y: 0 }, size: { width: 960, height: 540 }, scaleFactor: 1 },
      { name: 'C', position: { x: 0, y: 540 }, size: { width: 960, height: 540 }, scaleFactor: 1 },
    ];
    await ev((m) => {
      QZB.T.window.monitors = async () => m;
      QZB.T.window.currentMonitor = async () => null;
    }, mons);
    // Grid and dialog redraw themselves: an element replaced under the click
    // is looked up again.
    const click = (css) => s.click(css, { retries: 5, pause: 100 });
    await click('#outBtn');
    await waitFor(() => s.execute(() => document.querySelectorAll('#routeModal [data-act="open"]').length === 3), 5000, 'no displays');
    await click('#routeModal .disp[data-n="1"] [data-act="open"]');
    await new Promise((r) => setTimeout(r, 700));
    await click('#routeModal .disp[data-n="2"] [data-act="open"]');
    await ev((m) => new Promise((ok) => {
      QZB.T.window.create('monitor', { url: 'monitor.html', x: m.position.x, y: m.position.y, width: 960, height: 540,
        decorations: false, focus: false }).once('created', ok);
    }), mons[2]);
    await s.execute(() => { document.getElementById('routeModal').hidden = true; });
    const to = async (label) => {
      for (const h of await s.windowHandles()) {
        await s.switchTo(h);
        if ((await s.execute(() => window.__TRELVIX_SHELL__.label)) === label) return true;
      }
      return false;
    };
    await waitFor(async () => (await to('output-disp-1')) && s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 15000, 'projector 1');
    await waitFor(async () => (await to('output-disp-2')) && s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 15000, 'projector 2');
    await s.switchTo(main);
    await new Promise((r) => setTimeout(r, 1000));
    const open3 = stats(await ev(frames));

    // Click latency: alternate the upper layer's two clips; the projector
    // stamps the first frame whose centre changed.
    await ev(() => {
      window.__clicks = [];
      document.getElementById('grid').addEventListener('pointerdown', () => window.__clicks.push(Date.now()), true);
    });
    await to('output-disp-1');
    await ev(() => {
      window.__changes = [];
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 8;
      const g = c.getContext('2d');
      let prev = null;
      const tick = () => {
        requestAnimationFrame(tick);
        g.drawImage(document.getElementById('cv'), 0, 0, 8, 8);
        const d = g.getImageData(4, 4, 1, 1).data;
        const v = [d[0], d[1], d[2]];
        if (prev && Math.abs(v[0] - prev[0]) + Math.abs(v[1] - prev[1]) + Math.abs(v[2] - prev[2]) > 60) window.__changes.push(Date.now());
        prev = v;
      };
      requestAnimationFrame(tick);
    });
    const lat = [];
    for (let i = 0; i < CLICKS; i++) {
      await s.switchTo(main);
      await click(`#grid .cell[data-l="1"][data-c="${i % 2}"]`);
      const t0 = await s.execute(() => window.__clicks.at(-1));
      await to('output-disp-1');
      await waitFor(() => s.execute((t) => window.__changes.some((x) => x >= t), t0), 5000, 'no change in the projector');
      lat.push(await s.execute((t) => window.__changes.find((x) => x >= t) - t, t0));
    }
    console.log(JSON.stringify({ controlFrameMs: { none, twoProjectorsAndMonitor: open3 }, clickToProjectorMs: stats(lat) }, null, 1));
  } finally {
    await app.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
