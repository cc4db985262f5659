'use strict';
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');
const x11 = require('./lib/x11');
const { execFileSync } = require('node:child_process');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Opens a window through the bridge from the current page; resolves when the
// shell reports it created, rejects with the shell's text.
function open(session, label, options) {
  return session.evaluate((l, o) => new Promise((resolve, reject) => {
    const w = QZB.T.window.create(l, o);
    w.once('created', () => resolve(l));
    w.once('error', (e) => reject(e.payload));
  }), label, options);
}

async function handleOf(session, label) {
  for (const h of await session.windowHandles()) {
    await session.switchTo(h);
    if ((await session.execute(() => window.__TRELVIX_SHELL__.label)) === label) return h;
  }
  throw new Error('no window ' + label);
}

test('events reach every other window; native emits from a worker thread reach all', async () => {
  const app = await launch();
  const s = app.session;
  try {
    assert.deepEqual(await open(s, 'stage', { url: 'stage.html', width: 480, height: 270 }), { ok: true, value: 'stage' });
    const main = await handleOf(s, 'main');
    const stage = await handleOf(s, 'stage');
    const listen = () => {
      window.__got = [];
      return Promise.all(['test-ping', 'qz-native'].map((n) => QZB.listen(n, (p) => window.__got.push([n, p]))));
    };
    await s.evaluate(listen);
    await s.switchTo(main);
    await s.evaluate(listen);
    const payload = { n: 1, s: 'ñ · "x"', list: [1, 2, { deep: null }] };
    assert.equal((await s.evaluate((p) => QZB.emit('test-ping', p), payload)).ok, true);
    assert.equal((await s.evaluate(() => QZB.T.automation.emitFromThread('qz-native', { from: 'worker' }))).ok, true);
    await s.switchTo(stage);
    await waitFor(async () => (await s.execute(() => window.__got.length)) === 2, 5000, 'stage got nothing');
    assert.deepEqual(await s.execute(() => window.__got), [['test-ping', payload], ['qz-native', { from: 'worker' }]]);
    await s.switchTo(main);
    await waitFor(async () => (await s.execute(() => window.__got.length)) === 1, 5000, 'main got nothing');
    assert.deepEqual(await s.execute(() => window.__got), [['qz-native', { from: 'worker' }]]);
    // Names outside letters, digits and - / : _ are refused.
    const bad = await s.evaluate(() => QZB.emit('qz ping', 1));
    assert.equal(bad.ok, false);
  } finally {
    await app.close();
  }
});

test('a stage window opens with the title rule, reports destroyed and closes', async () => {
  const app = await launch();
  const s = app.session;
  try {
    const opened = await open(s, 'stage', { url: 'stage.html', x: 100, y: 50, width: 640, height: 360, decorations: false, focus: false });
    assert.equal(opened.ok, true, JSON.stringify(opened));
    const win = x11.windows().find((w) => w.title.includes('Escenario'));
    assert.ok(win, JSON.stringify(x11.windows()));
    assert.equal(win.title, 'Trelvix · Escenario');
    assert.deepEqual([win.x, win.y, win.width, win.height], [100, 50, 640, 360]);
    // A second window with the same label is refused.
    assert.equal((await open(s, 'stage', { url: 'stage.html' })).ok, false);
    const gone = await s.evaluate(() => QZB.T.window.get('stage').then((w) => new Promise((resolve) => {
      w.once('destroyed', () => resolve('destroyed'));
      w.close();
    })));
    assert.deepEqual(gone, { ok: true, value: 'destroyed' });
    assert.deepEqual(await s.evaluate(() => QZB.T.window.get('stage')), { ok: true, value: null });
    assert.equal(x11.windows().some((w) => w.title.includes('Escenario')), false);
  } finally {
    await app.close();
  }
});

test('closing stage, Main or main2 keeps the program; closing main ends it with 0', async () => {
  const app = await launch();
  const s = app.session;
  try {
    for (const label of ['stage', 'Main', 'main2', 'output-disp-1']) {
      assert.equal((await open(s, label, { url: 'output.html', width: 320, height: 200 })).ok, true, label);
    }
    const main = await handleOf(s, 'main');
    for (const label of ['stage', 'Main', 'main2']) {
      await handleOf(s, label);
      await s.closeWindow();
      await s.switchTo(main);
      assert.equal(await s.execute(() => QZB.label()), 'main');
      assert.equal(app.proc.exitCode, null, `closing ${label} ended the program`);
    }
    // output-disp-1 is still open when main goes.
    await s.closeWindow().catch(() => {});
    const end = await app.exited;
    assert.equal(end.code, 0, end.stderr);
  } finally {
    await app.close();
  }
});

test('the monitor list under Xvfb is its one screen, in physical pixels', async () => {
  const app = await launch();
  const s = app.session;
  try {
    const one = { name: 'screen', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 };
    assert.deepEqual(await s.evaluate(() => QZB.T.window.monitors()), { ok: true, value: [one] });
    assert.deepEqual(await s.evaluate(() => QZB.T.window.currentMonitor()), { ok: true, value: one });
  } finally {
    await app.close();
  }
});

test('full screen is switched and reported for this window and for a window by label', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    const state = (label) => s.evaluate((l) => QZB.T.window.get(l).then((w) => w.isFullscreen()), label);
    const size = () => s.execute(() => [innerWidth, innerHeight]);
    try {
      assert.deepEqual(await state('main'), { ok: true, value: false });
      // The answer comes once the switch is done: the state reads right at once.
      await s.evaluate(() => QZB.T.window.current().setFullscreen(true));
      assert.deepEqual(await state('main'), { ok: true, value: true });
      await waitFor(async () => (await size())[0] === 1920, 5000, 'the page did not grow');
      assert.deepEqual(await size(), [1920, 1080]);
      await s.evaluate(() => QZB.T.window.current().setFullscreen(false));
      assert.deepEqual(await state('main'), { ok: true, value: false });
      const mainId = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440).id;
      execFileSync('xdotool', ['windowactivate', '--sync', String(mainId)]);
      // The way projector windows are opened: placed on the monitor, then full screen.
      const opened = await s.evaluate(() => new Promise((resolve, reject) => {
        const w = QZB.T.window.create('output-disp-1', { url: 'output.html', x: 0, y: 0, width: 1920, height: 1080, decorations: false, focus: false });
        w.once('created', () => w.setFullscreen(true).then(() => resolve(true), reject));
        w.once('error', (e) => reject(e.payload));
      }));
      assert.equal(opened.ok, true, JSON.stringify(opened));
      assert.deepEqual(await state('output-disp-1'), { ok: true, value: true });
      // Opened without focus, it stays without: the keyboard is the control window's.
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(execFileSync('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim(), String(mainId));
      assert.equal(await s.execute(() => document.hasFocus()), true);
    } finally {
      await app.close();
    }
  });
});

test('windows outside the permitted labels may call commands but not the shell', async () => {
  const app = await launch();
  const s = app.session;
  try {
    assert.equal((await open(s, 'helper', { url: 'index.html', width: 320, height: 200 })).ok, true);
    await handleOf(s, 'helper');
    const shell = await s.evaluate(() => QZB.T.window.monitors());
    assert.equal(shell.ok, false);
    assert.match(shell.error, /no tiene permiso/);
    assert.equal((await s.evaluate(() => QZB.emit('test-ping', 1))).ok, false);
    const cmd = await s.evaluate(() => QZB.invoke('read_text', { path: '/nonexistent/x' }));
    assert.match(cmd.error, /\(os error 2\)$/);
  } finally {
    await app.close();
  }
});

test('local storage is shared by the windows and survives a restart', async () => {
  let app = await launch();
  const home = app.dataHome;
  try {
    await app.session.execute(() => localStorage.setItem('trelvix-probe', 'uno'));
    await open(app.session, 'stage', { url: 'stage.html', width: 320, height: 200 });
    await handleOf(app.session, 'stage');
    assert.equal(await app.session.execute(() => localStorage.getItem('trelvix-probe')), 'uno');
    await handleOf(app.session, 'main');
    await app.session.closeWindow().catch(() => {});
    assert.equal((await app.exited).code, 0);
  } finally {
    await app.close();
  }
  app = await launch({ dataHome: home });
  try {
    assert.equal(await app.session.execute(() => localStorage.getItem('trelvix-probe')), 'uno');
  } finally {
    await app.close();
  }
});

test('navigation to another origin is refused in our windows', async () => {
  const app = await launch();
  const s = app.session;
  try {
    await s.execute(() => { location.href = 'http://127.0.0.1:9/elsewhere'; });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await s.execute(() => location.href), 'trelvix://app/index.html');
    const refused = await open(s, 'x', { url: 'https://example.invalid/' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /only pages of the program/);
    // window.open gets nothing either.
    assert.equal(await s.execute(() => window.open('trelvix://app/index.html')), null);
  } finally {
    await app.close();
  }
});

test('a right-click shows no engine menu and no key reloads or navigates, in any window', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    const s = app.session;
    try {
      // Some history first, so that Back would have somewhere to go.
      await s.execute(() => { location.href = 'index.html?again'; });
      await waitFor(async () => (await s.execute(() => location.search + document.readyState).catch(() => '')) === '?againcomplete',
        10000, 'the second page did not load');
      assert.equal((await open(s, 'stage', { url: 'stage.html', x: 1300, y: 560, width: 480, height: 360 })).ok, true);
      const handles = { main: await handleOf(s, 'main'), stage: await handleOf(s, 'stage') };
      const wins = x11.windows();
      const at = {
        main: wins.find((w) => w.title === 'Trelvix' && w.width === 1440),
        stage: wins.find((w) => w.title === 'Trelvix · Escenario'),
      };
      for (const label of ['main', 'stage']) {
        await s.switchTo(handles[label]);
        // A still black cover, so that anything drawn over it shows; the
        // page's own contextmenu listeners must still hear the click.
        await s.execute(() => {
          window.__probe = 'kept';
          window.__menus = 0;
          const cover = document.createElement('div');
          cover.style.cssText = 'position:fixed;inset:0;background:#000;z-index:2147483647;cursor:none';
          document.body.appendChild(cover);
          addEventListener('contextmenu', () => { window.__menus++; });
        });
        const win = at[label];
        execFileSync('xdotool', ['windowactivate', '--sync', String(win.id)]);
        const x = win.x + 60;
        const y = win.y + 60;
        execFileSync('xdotool', ['mousemove', String(x), String(y), 'sleep', '0.2', 'click', '3']);
        await sleep(600);
        // The engine's menu would be a light box right below the pointer.
        assert.equal(x11.grabGray(x, y, 240, 200).filter((v) => v > 96).length, 0, `${label}: a menu was drawn`);
        assert.equal(await s.execute(() => window.__menus), 1, label);
        execFileSync('xdotool', ['key', 'Escape']);
        execFileSync('xdotool', ['key', '--delay', '20', 'F5', 'ctrl+r', 'ctrl+shift+r', 'ctrl+F5', 'alt+Left', 'alt+Home',
          'BackSpace', 'XF86Back', 'XF86Reload']);
        execFileSync('xdotool', ['click', '8']);
        await sleep(800);
        assert.deepEqual(await s.execute(() => [window.__probe, location.href]),
          ['kept', label === 'main' ? 'trelvix://app/index.html?again' : 'trelvix://app/stage.html'], label);
      }
    } finally {
      await app.close();
    }
  });
});
