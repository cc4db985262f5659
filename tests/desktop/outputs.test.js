'use strict';
// Output windows in the real program: a projector window opened from the
// routing dialog announces itself, draws the control window's show, follows
// launches and leaves; with a fake list of two monitors each display gets its
// own projector with its route; closing the control window ends them all.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, reloadWith } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');
const { base } = require('../js/lib/hostile');
// Runs in a page: the mean colour of its #cv, read in the next frame.
const { outputColour: probe } = require('../browser/lib/output');

// A saved show of two layers of solid colour: the lower one on air, the upper
// one ready to launch with a cut.
function show({ upperOn = false, lowerTo = null } = {}) {
  const s = base();
  const L0 = s.L[0];
  const layer = (id, hue, act, to) => Object.assign(JSON.parse(JSON.stringify(L0)), {
    id, name: 'Capa ' + id, act, prev: null, start: 0, group: null, auto: 0, every: 0, to, tr: { t: 0, d: 0 },
    banks: [[{ id: 'c' + id, k: 'gen', g: 'color', sp: 1, hue, trg: 0, an: {}, fx: [] }, null]],
  });
  Object.assign(s, { kit: {}, cues: [], fx: [], groups: [], logo: null, res: [640, 360], cols: 2, banks: [{ name: 'Banco 1' }],
    bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0, xfade: 0, looks: [] });
  s.L = [layer('a', 0, 'ca', lowerTo), layer('b', 0.5, upperOn ? 'cb' : null, null)];
  return s;
}

// Same colour up to brightness: the colour generator follows the bass, which
// moves between two probes.
const near = (a, b) => {
  const n = (v) => v.map((x) => x / Math.max(1, ...v));
  const [p, q] = [n(a), n(b)];
  return p.every((v, i) => Math.abs(v - q[i]) <= 0.1);
};

async function start(saved, fakeMonitors) {
  const app = await launch();
  const s = app.session;
  const run = (fn, ...args) => s.run(fn, ...args);
  await reloadWith(s, saved);
  if (fakeMonitors) {
    await run((mons) => {
      QZB.T.window.monitors = async () => mons;
      QZB.T.window.currentMonitor = async () => mons[0];
    }, fakeMonitors);
  }
  const main = (await s.windowHandles())[0];
  // The routing dialog redraws itself when windows come and go: a button
  // replaced under the click is looked up again.
  const click = (css) => s.click(css, { retries: 5 });
  // Switches to the window `label`; false when it is not (yet) there.
  const to = async (label) => {
    for (const h of await s.windowHandles()) {
      await s.switchTo(h);
      if ((await s.execute(() => window.__TRELVIX_SHELL__.label)) === label) return true;
    }
    await s.switchTo(main);
    return false;
  };
  return { app, s, run, main, click, to };
}

test('a projector window announces itself, draws the show, follows a launch and says goodbye', async () => {
  const { app, s, run, main, click, to } = await start(show());
  try {
    await run(() => {
      window.__seen = [];
      QZB.listen('qz-hello', (p) => window.__seen.push(['hello', p]));
      QZB.listen('qz-bye', (p) => window.__seen.push(['bye', p]));
    });
    await click('#outBtn');
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="open"]')), 5000, 'no routing dialog');
    assert.deepEqual(await s.execute(() => [...document.querySelectorAll('#routeModal .disp-head b')].map((b) => b.textContent)),
      ['Display 1']);
    await click('#routeModal [data-act="open"]');
    await waitFor(() => to('output-disp-1'), 10000, 'no projector window');
    await waitFor(() => s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 10000, 'the projector got no show');
    const win = x11.windows().find((w) => w.title === 'Trelvix · Proyector');
    assert.ok(win, JSON.stringify(x11.windows()));
    assert.deepEqual(await s.execute(() => window.__qzOut.route()),
      { hide: [], clean: false, size: [1920, 1080], shape: 'keep', screen: '' });

    // Same picture as the control window.
    const out1 = await run(probe);
    await s.switchTo(main);
    assert.deepEqual(await s.execute(() => window.__seen), [['hello', { label: 'output-disp-1' }]]);
    const ctl1 = await run(probe);
    assert.ok(near(out1, ctl1), `projector ${out1} control ${ctl1}`);
    assert.ok(Math.max(...ctl1) > 60, 'the control window draws nothing: ' + ctl1);
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal .disp.on')), 5000, 'display not marked open');

    // A launch in the control window reaches the projector within two of its
    // frames after the show arrives.
    await to('output-disp-1');
    await run((before) => {
      window.__lag = null;
      let arrived = -1;
      let n = 0;
      QZB.listen('qz-state', (st) => { if (arrived < 0 && st.L[1].act) arrived = n; });
      const c = document.createElement('canvas');
      c.width = 8;
      c.height = 8;
      const g = c.getContext('2d');
      const tick = () => {
        n++;
        g.drawImage(document.getElementById('cv'), 0, 0, 8, 8);
        const d = g.getImageData(4, 4, 1, 1).data;
        if (arrived >= 0 && Math.abs(d[0] - before[0]) + Math.abs(d[1] - before[1]) + Math.abs(d[2] - before[2]) > 60) {
          window.__lag = n - arrived;
          return;
        }
        if (n < 2000) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    }, out1);
    await s.switchTo(main);
    await s.execute(() => { document.getElementById('routeModal').hidden = true; });
    await click('#grid .cell[data-l="1"][data-c="0"]');
    const ctl2 = await run(probe);
    assert.ok(!near(ctl1, ctl2), 'the launch changed nothing in the control window');
    await to('output-disp-1');
    await waitFor(() => s.execute(() => window.__lag !== null), 10000, 'the launch never reached the projector');
    const lag = await s.execute(() => window.__lag);
    assert.ok(lag <= 2, 'frames from the show to the picture: ' + lag);
    const out2 = await run(probe);
    assert.ok(near(out2, ctl2), `projector ${out2} control ${ctl2}`);

    // A reload of the projector page says goodbye and announces it again.
    await to('output-disp-1');
    await s.execute(() => { location.reload(); });
    await s.switchTo(main);
    await waitFor(() => s.execute(() => window.__seen.length >= 3), 10000, 'no goodbye and hello on reload');
    assert.deepEqual(await s.execute(() => window.__seen.slice(1, 3)),
      [['bye', { label: 'output-disp-1' }], ['hello', { label: 'output-disp-1' }]]);

    // Closing from the routing dialog: the page says goodbye, the window goes
    // and the control window stops broadcasting to it.
    await s.execute(() => { window.__seen = []; });
    await click('#outBtn');
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="close"]')), 5000, 'not shown as open');
    await click('#routeModal [data-act="close"]');
    await waitFor(() => !x11.windows().some((w) => w.title === 'Trelvix · Proyector'), 5000, 'the projector stayed');
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="open"]')), 5000, 'still shown as open');
    await waitFor(() => s.execute(() => window.__seen.length > 0), 3000, 'no goodbye from a closed projector');
    assert.deepEqual(await s.execute(() => window.__seen), [['bye', { label: 'output-disp-1' }]]);
  } finally {
    await app.close();
  }
});

test('two fake monitors: a projector per display with its route; closing the control window ends every window', async () => {
  const mons = [
    { name: 'HDMI-1', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
    { name: 'DP-1', position: { x: 960, y: 270 }, size: { width: 1440, height: 810 }, scaleFactor: 1.5 },
  ];
  // The lower layer goes to display 1 only; the upper one is off, so display 2
  // shows black.
  const { app, s, run, main, click, to } = await start(show({ lowerTo: ['1'] }), mons);
  try {
    await run(() => {
      window.__made = [];
      const create = QZB.T.window.create;
      QZB.T.window.create = (label, o) => { window.__made.push([label, o]); return create(label, o); };
    });
    await click('#outBtn');
    await waitFor(() => s.execute(() => document.querySelectorAll('#routeModal .disp [data-act="open"]').length === 2), 5000,
      'two displays not listed');
    // Display 1 is where the program is: "Proyectar en todas" opens only 2.
    await click('#routeAll');
    await waitFor(() => to('output-disp-2'), 10000, 'no projector on display 2');
    await s.switchTo(main);
    await click('#routeModal .disp[data-n="1"] [data-act="open"]');
    await waitFor(() => to('output-disp-1'), 10000, 'no projector on display 1');
    await s.switchTo(main);
    const made = await s.execute(() => window.__made.map(([l, o]) => [l, o.url, o.x, o.y, o.width, o.height, o.decorations, o.focus]));
    assert.deepEqual(made, [
      ['output-disp-2', 'output.html', 640, 180, 960, 540, false, false],
      ['output-disp-1', 'output.html', 0, 0, 1920, 1080, false, false],
    ]);
    const level = {};
    for (const label of ['output-disp-1', 'output-disp-2']) {
      assert.ok(await to(label));
      await waitFor(() => s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 10000, label + ' got no show');
      level[label] = { route: await s.execute(() => window.__qzOut.route()), mean: await run(probe) };
    }
    assert.deepEqual(level['output-disp-1'].route.hide, []);
    assert.deepEqual(level['output-disp-2'].route.hide, ['a']);
    assert.deepEqual(level['output-disp-2'].route.size, [1440, 810]);
    assert.ok(Math.max(...level['output-disp-1'].mean) > 60, 'display 1 is dark: ' + level['output-disp-1'].mean);
    assert.ok(Math.max(...level['output-disp-2'].mean) < 8, 'display 2 shows the hidden layer: ' + level['output-disp-2'].mean);

    // Stage and monitor windows too, then the control window goes.
    await s.switchTo(main);
    for (const label of ['stage', 'monitor']) {
      await run((l) => new Promise((ok) => {
        QZB.T.window.create(l, { url: l + '.html', width: 480, height: 270, focus: false }).once('created', () => ok(l));
      }), label);
    }
    await waitFor(() => x11.windows().filter((w) => w.title.startsWith('Trelvix ·')).length >= 4, 5000, JSON.stringify(x11.windows()));
    const mainWin = x11.windows().find((w) => w.title === 'Trelvix');
    assert.ok(mainWin);
    // The reply may not come: the window goes with it.
    await s.execute(() => { setTimeout(() => QZB.T.window.current().close(), 50); }).catch(() => {});
    const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 10000))]);
    assert.ok(end, 'the program did not end');
    assert.equal(end.code, 0, end.stderr);
    assert.deepEqual(x11.windows().filter((w) => w.title.startsWith('Trelvix')), []);
  } finally {
    await app.close();
  }
});
