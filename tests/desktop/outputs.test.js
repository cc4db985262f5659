'use strict';
// Output windows in the real program: a projector window opened from the
// routing dialog announces itself, draws the control window's show, follows
// launches and leaves; with a fake list of two monitors each display gets its
// own projector with its route; closing the control window ends them all; on
// an X server with two real monitors each projector covers its own monitor
// and shows only the layers routed to it.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch, reloadWith, windowSwitcher } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');
const { startMonitors } = require('./lib/vnc');
const { base } = require('../js/lib/hostile');
// Runs in a page: the mean colour of its #cv, read in the next frame.
const { outputColour: probe } = require('../browser/lib/output');

// A saved show of two layers of solid colour: the lower one on air, the upper
// one ready to launch with a cut.
function show({ upperOn = false, lowerTo = null, upperTo = null, lowerHue = 0, upperHue = 0.5 } = {}) {
  const s = base();
  const L0 = s.L[0];
  const layer = (id, hue, act, to) => Object.assign(JSON.parse(JSON.stringify(L0)), {
    id, name: 'Capa ' + id, act, prev: null, start: 0, group: null, auto: 0, every: 0, to, tr: { t: 0, d: 0 },
    banks: [[{ id: 'c' + id, k: 'gen', g: 'color', sp: 1, hue, trg: 0, an: {}, fx: [] }, null]],
  });
  Object.assign(s, { kit: {}, cues: [], fx: [], groups: [], logo: null, res: [640, 360], cols: 2, banks: [{ name: 'Banco 1' }],
    bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0, xfade: 0, looks: [] });
  s.L = [layer('a', lowerHue, 'ca', lowerTo), layer('b', upperHue, upperOn ? 'cb' : null, upperTo)];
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
  const to = windowSwitcher(s, main);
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

    // Same picture as the control window (on a loaded machine the projector's
    // first frames may still be on their way: looked at again until then).
    let out1 = null;
    let ctl1 = null;
    await waitFor(async () => {
      assert.ok(await to('output-disp-1'));
      out1 = await run(probe);
      await s.switchTo(main);
      ctl1 = await run(probe);
      return near(out1, ctl1);
    }, 5000).catch(() => {});
    assert.deepEqual(await s.execute(() => window.__seen), [['hello', { label: 'output-disp-1' }]]);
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

    // Closing from the routing dialog: the window goes and the control window
    // stops broadcasting to it. The page's goodbye is only a courtesy: a page
    // too busy to say it within the closing grace is destroyed without it.
    await s.execute(() => { window.__seen = []; });
    await click('#outBtn');
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="close"]')), 5000, 'not shown as open');
    await click('#routeModal [data-act="close"]');
    await waitFor(() => !x11.windows().some((w) => w.title === 'Trelvix · Proyector'), 5000, 'the projector stayed');
    await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="open"]')), 5000, 'still shown as open');
    const said = await s.execute(() => window.__seen);
    assert.ok(said.every(([what, p]) => what === 'bye' && p.label === 'output-disp-1'), JSON.stringify(said));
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
    for (const [label, hide] of [['output-disp-1', []], ['output-disp-2', ['a']]]) {
      assert.ok(await to(label));
      await waitFor(() => s.execute(() => !!(window.__qzOut && window.__qzOut.ready())), 10000, label + ' got no show');
      // Once seen on a loaded machine: display 2's first look held no hidden
      // layer; the route it must reach is checked below either way.
      let r = null;
      await waitFor(async () => JSON.stringify((r = await s.execute(() => window.__qzOut.route())).hide) === JSON.stringify(hide),
        30000).catch(() => {});
      level[label] = { route: r, mean: await run(probe) };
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
    let end = null;
    app.exited.then((e) => { end = e; });
    await waitFor(() => end !== null, 10000).catch(() => {});
    assert.ok(end, 'the program did not end');
    assert.equal(end.code, 0, end.stderr);
    assert.deepEqual(x11.windows().filter((w) => w.title.startsWith('Trelvix')), []);
  } finally {
    await app.close();
  }
});

// The mean colour of a rectangle of the X screen, read from a screenshot.
function meanColour(x, y, width, height) {
  const px = x11.grabRgb(x, y, width, height);
  const sum = [0, 0, 0];
  for (let i = 0; i < px.length; i += 3) for (let k = 0; k < 3; k++) sum[k] += px[i + k];
  return sum.map((v) => Math.round(v / (px.length / 3)));
}
const red = (m) => m[0] > 60 && m[0] > 2 * Math.max(m[1], m[2]);
const cyan = (m) => Math.min(m[1], m[2]) > 60 && Math.min(m[1], m[2]) > 2 * m[0];

test('two real monitors: both listed by number, a projector covers display 2 exactly and shows only what is routed there', async () => {
  // A 1920 × 1080 monitor with a 1280 × 720 one on its right.
  const vnc = await startMonitors(3200, 1080, [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1280, height: 720 }]);
  const display = process.env.DISPLAY;
  process.env.DISPLAY = vnc.display;
  try {
    await x11.withWindowManager(async () => {
      // Cyan below goes to display 1 only, red above to display 2 only: red
      // leaking onto display 1 would cover the cyan there.
      const { app, s, main, click, to } = await start(show({ upperOn: true, lowerHue: 0.5, lowerTo: ['1'], upperHue: 0, upperTo: ['2'] }));
      try {
        const mons = await s.evaluate(() => QZB.T.window.monitors());
        assert.deepEqual(mons.value.map((m) => [m.name, m.position.x, m.position.y, m.size.width, m.size.height, m.scaleFactor]),
          [['VNC-0', 0, 0, 1920, 1080, 1], ['VNC-1', 1920, 0, 1280, 720, 1]]);
        await click('#outBtn');
        await waitFor(() => s.execute(() => document.querySelectorAll('#routeModal .disp [data-act="open"]').length === 2), 5000,
          'two displays not listed');
        assert.deepEqual(await s.execute(() => [...document.querySelectorAll('#routeModal .disp-head > div')].map((d) => d.innerText.replace(/\s+/g, ' '))),
          ['Display 1 1920 × 1080 · aquí está el programa', 'Display 2 1280 × 720']);
        assert.deepEqual(await s.execute(() => [...document.querySelectorAll('#routeTable th')].map((t) => t.textContent).slice(-2)),
          ['Display 1', 'Display 2']);

        // "Proyectar" on display 2: an undecorated full-screen window exactly
        // over the second monitor.
        await click('#routeModal .disp[data-n="2"] [data-act="open"]');
        let win = null;
        await waitFor(() => {
          win = x11.windows().find((w) => w.title === 'Trelvix · Proyector');
          if (!win || !x11.viewable(win.id)) return false;
          return /_NET_WM_STATE_FULLSCREEN/.test(execFileSync('xprop', ['-id', String(win.id), '_NET_WM_STATE'], { encoding: 'utf8' }));
        }, 15000, 'no full-screen projector');
        const id = win.id;
        await waitFor(() => {
          win = x11.windows().find((w) => w.id === id);
          return win && win.x === 1920 && win.y === 0 && win.width === 1280 && win.height === 720;
        }, 5000, 'the projector is not over display 2').catch((e) => {
          e.message += ': ' + JSON.stringify(x11.windows().filter((w) => /Trelvix/.test(w.title)));
          throw e;
        });
        // Motif hints: flags 2 (decorations given), decorations 0.
        assert.match(execFileSync('xprop', ['-id', String(win.id), '_MOTIF_WM_HINTS'], { encoding: 'utf8' }), /= 0x2, 0x0, 0x0\b/);
        assert.ok(await to('output-disp-2'));
        assert.deepEqual(await s.execute(() => [innerWidth, innerHeight, devicePixelRatio]), [1280, 720, 1]);

        // Display 1 too; each monitor shows only its own layer.
        await s.switchTo(main);
        await click('#routeModal .disp[data-n="1"] [data-act="open"]');
        await waitFor(() => x11.windows().filter((w) => w.title === 'Trelvix · Proyector' && w.x === 0 && w.y === 0 &&
          w.width === 1920 && w.height === 1080).length === 1, 15000, 'no projector over display 1');
        // The control window out of the way (it straddles both monitors and
        // comes up with each click): the projectors alone on the screens.
        const ctl = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
        if (ctl) execFileSync('xdotool', ['windowminimize', '--sync', String(ctl.id)]);
        let one = null;
        let two = null;
        await waitFor(() => {
          one = meanColour(640, 360, 640, 360);
          two = meanColour(1920 + 320, 180, 640, 360);
          return cyan(one) && red(two);
        }, 30000, 'display 1 not cyan only or display 2 not red only').catch((e) => {
          e.message += `: display 1 ${one}, display 2 ${two}`;
          throw e;
        });
      } finally {
        await app.close();
      }
    });
  } finally {
    process.env.DISPLAY = display;
    await vnc.close();
  }
});
