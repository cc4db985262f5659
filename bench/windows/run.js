#!/usr/bin/env node
// Output windows: the control window's frame time with no other window open
// and with two projector windows and the monitor window open; each
// projector's time from its creation to its first picture, split into its
// stages (the control window's call, the window and its web process, the
// page's scripts, the control window's answer, the first frame); the latency
// from a click on a clip to the changed picture in each projector window
// (median, p95), split into its stages (click to the control window's
// qz-state, on to the projector's receipt, on to its changed picture) and
// counted in control window frames; and projector 1's frame rate with the
// control window visible, covered by another window and hidden (unmapped, as
// minimised).
// Needs a display:
//   TRELVIX_BIN=build/trelvix xvfb-run -a -s "-screen 0 1920x1080x24" node bench/windows/run.js [clicks]
// Frame times are the page's own animation-frame intervals over 3 s. Click and
// picture change are both read from the pages' clocks (Date.now), which share
// the system clock.
'use strict';
const { launch, reloadWith } = require('../../tests/desktop/lib/program');
const { waitFor } = require('../../tests/desktop/lib/net');
const { base } = require('../../tests/js/lib/hostile');
const x11 = require('../../tests/desktop/lib/x11');
const { execFileSync } = require('node:child_process');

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
    // The control window's own call to create each window, stamped.
    await ev(() => {
      window.__created = {};
      const create = QZB.T.window.create;
      QZB.T.window.create = (label, o) => { window.__created[label] = Date.now(); return create(label, o); };
    });
    const asked = {};
    asked['output-disp-1'] = Date.now();
    await click('#routeModal .disp[data-n="1"] [data-act="open"]');
    await new Promise((r) => setTimeout(r, 700));
    asked['output-disp-2'] = Date.now();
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
    const firstPicture = {};
    const firstPictureStages = {};
    await s.switchTo(main);
    const created = await s.execute(() => window.__created);
    for (const label of ['output-disp-1', 'output-disp-2']) {
      await to(label);
      await waitFor(() => s.execute(() => window.__qzOut.times().picture > 0), 30000, label + ' drew nothing');
      const t = await s.execute(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const at = (ms) => Math.round(performance.timeOrigin + ms);
        return { ...window.__qzOut.times(), navigation: Math.round(performance.timeOrigin), document: at(nav.responseEnd),
          scripts: at(Math.max(0, ...performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'script').map((r) => r.responseEnd))) };
      });
      firstPicture[label] = t.picture - asked[label];
      // Where the time goes: the click until the control window asks the
      // shell for the window, the window and its web process until the page is
      // asked for, the page and its scripts in, the scripts run until the page
      // announces itself, the control window's answer, the first frame.
      firstPictureStages[label] = { toCreateCall: created[label] - asked[label], toNavigation: t.navigation - created[label],
        toScriptsIn: t.scripts - t.navigation,
        toHello: t.hello - t.scripts, toFirstShow: t.state - t.hello, toPicture: t.picture - t.state };
    }
    await s.switchTo(main);
    await new Promise((r) => setTimeout(r, 1000));
    const open3 = stats(await ev(frames));
    // Each figure as soon as it is measured, so a slow machine still shows some.
    console.error(JSON.stringify({ controlFrameMs: { none, twoProjectorsAndMonitor: open3 }, creationToFirstPictureMs: firstPicture, firstPictureStages }));

    // Click latency: alternate the upper layer's two clips; each projector
    // stamps the qz-state that carries the launch and the first frame whose
    // centre changed; the control window stamps the click and its qz-state.
    await ev(() => {
      window.__clicks = [];
      window.__sent = [];
      document.getElementById('grid').addEventListener('pointerdown', () => window.__clicks.push(Date.now()), true);
      const emit = QZB.emit;
      QZB.emit = (name, p) => { if (name === 'qz-state') window.__sent.push(Date.now()); return emit(name, p); };
    });
    const outsLabels = ['output-disp-1', 'output-disp-2'];
    for (const label of outsLabels) {
      await to(label);
      await ev(() => {
        window.__changes = [];
        window.__got = [];
        QZB.listen('qz-state', () => window.__got.push(Date.now()));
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
    }
    const lat = Object.fromEntries(outsLabels.map((l) => [l, { total: [], toSend: [], toArrive: [], toPicture: [], fromSend: [] }]));
    for (let i = 0; i < CLICKS; i++) {
      await s.switchTo(main);
      await click(`#grid .cell[data-l="1"][data-c="${i % 2}"]`);
      const t0 = await s.execute(() => window.__clicks.at(-1));
      await waitFor(() => s.execute((t) => window.__sent.some((x) => x >= t), t0), 5000, 'no qz-state after the click');
      const sent = await s.execute((t) => window.__sent.find((x) => x >= t), t0);
      for (const label of outsLabels) {
        await to(label);
        await waitFor(() => s.execute((t) => window.__changes.some((x) => x >= t), t0), 10000, 'no change in ' + label);
        const [got, changed] = await s.execute((t, u) => [window.__got.find((x) => x >= u), window.__changes.find((x) => x >= t)], t0, sent);
        const m = lat[label];
        m.total.push(changed - t0);
        m.toSend.push(sent - t0);
        m.toArrive.push(got - sent);
        m.toPicture.push(changed - got);
        m.fromSend.push(changed - sent);
      }
    }
    const controlFrame = open3.median;
    const latency = Object.fromEntries(outsLabels.map((l) => {
      const m = lat[l];
      // From the control window's frame that sent the launch, which is when
      // the control window shows it: the audience's lag behind the operator.
      return [l, { clickToPictureMs: stats(m.total), controlFrames: stats(m.total.map((x) => x / controlFrame)),
        launchFrameToPictureFrames: stats(m.fromSend.map((x) => x / controlFrame)),
        clickToStateSentMs: stats(m.toSend), stateSentToArrivedMs: stats(m.toArrive), arrivedToPictureMs: stats(m.toPicture) }];
    }));

    console.error(JSON.stringify({ launch: latency }));
    // Projector 1's frame rate while the control window is shown, covered by
    // another window, and hidden.
    await s.switchTo(main);
    const ctlWin = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
    const rate = async () => { await to('output-disp-1'); const f = stats(await ev(frames)); await s.switchTo(main); return +(1000 / f.median).toFixed(1); };
    const projectorFps = { visible: await rate() };
    await ev((r) => new Promise((ok) => {
      QZB.T.window.create('cover', { url: 'identify.html?n=0', x: r.x, y: r.y, width: r.width, height: r.height, decorations: false, focus: false })
        .once('created', ok);
    }), ctlWin);
    await new Promise((r) => setTimeout(r, 1500));
    projectorFps.controlCovered = await rate();
    await ev(() => QZB.T.window.get('cover').then((w) => w && w.close()));
    execFileSync('xdotool', ['windowunmap', '--sync', String(ctlWin.id)]);
    await new Promise((r) => setTimeout(r, 1000));
    projectorFps.controlHidden = await rate();
    const hiddenControlFps = await ev(() => new Promise((ok) => {
      const n0 = Number(document.getElementById('fps').textContent);
      setTimeout(() => ok([document.visibilityState, n0, Number(document.getElementById('fps').textContent)]), 1500);
    }));
    execFileSync('xdotool', ['windowmap', '--sync', String(ctlWin.id)]);
    console.log(JSON.stringify({ controlFrameMs: { none, twoProjectorsAndMonitor: open3 }, creationToFirstPictureMs: firstPicture, firstPictureStages,
      launch: latency, projectorFps, controlWhileHidden: { visibility: hiddenControlFps[0], fps: hiddenControlFps[2] } }, null, 1));
  } catch (e) {
    // Pages the program loaded again after their process ended say so here.
    console.error(app.stderr().split('\n').filter((l) => /^trelvix:/.test(l)).join('\n'));
    throw e;
  } finally {
    await app.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
