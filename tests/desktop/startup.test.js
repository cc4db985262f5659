'use strict';
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { launch, spawnProgram } = require('./lib/program');
const x11 = require('./lib/x11');
const { waitFor } = require('./lib/net');
const { execFileSync } = require('node:child_process');

test('the control window loads index.html from the program, 1440 x 900, centred, titled Trelvix', async () => {
  // A parent process's browser switches must not stop the start.
  const app = await launch({ env: { WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '--disable-gpu --bogus' } });
  try {
    assert.equal(await app.session.title(), 'Trelvix');
    const page = await app.session.execute(() => ({
      href: location.href,
      w: innerWidth,
      h: innerHeight,
      desk: QZB.desk,
      label: QZB.label(),
      x: screenX,
      y: screenY,
      sw: screen.width,
      sh: screen.height,
    }));
    assert.equal(page.href, 'trelvix://app/index.html');
    assert.deepEqual([page.w, page.h], [1440, 900]);
    assert.equal(page.desk, true);
    assert.equal(page.label, 'main');
    assert.deepEqual([page.x, page.y], [(page.sw - 1440) / 2, (page.sh - 900) / 2]);
    assert.equal(app.stderr().includes('WEBVIEW2'), false);
    const win = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
    assert.deepEqual(x11.iconSizes(win.id).slice(0, 6), ['16x16', '24x24', '32x32', '48x48', '64x64', '128x128']);
    // It cannot be made smaller than 1024 x 640.
    execFileSync('xdotool', ['windowsize', '--sync', String(win.id), '800', '500']);
    // The page sees the new size once the window system has handed it over.
    await waitFor(async () => (await app.session.execute(() => innerWidth)) < 1440, 5000).catch(() => {});
    assert.deepEqual(await app.session.execute(() => [innerWidth, innerHeight]), [1024, 640]);
  } finally {
    await app.close();
  }
});

test('destroying the control window ends the program with exit code 0', async () => {
  const app = await launch();
  try {
    await app.session.closeWindow().catch(() => {});
    const end = await app.exited;
    assert.equal(end.code, 0, end.stderr);
  } finally {
    await app.close();
  }
});

test('without a display the start fails with its message and a non-zero code', async () => {
  const run = spawnProgram({ env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  const end = await run.exited;
  assert.notEqual(end.code, 0);
  assert.match(end.stderr, /^no se pudo iniciar Trelvix: /m);
});

test('the inspector variables open no door unless the inspector setting asks for one', async () => {
  const { freePort, canConnect, waitFor } = require('./lib/net');
  const start = async (env) => {
    const ports = [await freePort(), await freePort()];
    const run = spawnProgram({
      args: [],
      env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${ports[0]}`, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${ports[1]}`, ...env },
    });
    try {
      await waitFor(() => x11.windows().some((w) => w.title === 'Trelvix' && w.width === 1440) || run.proc.exitCode !== null,
        20000, 'no control window');
      // The engine opens its inspector servers when the context is made, before the window shows.
      await new Promise((r) => setTimeout(r, 500));
      return [await canConnect(ports[0]), await canConnect(ports[1])];
    } finally {
      run.proc.kill('SIGKILL');
      await run.exited;
    }
  };
  assert.deepEqual(await start({}), [false, false]);
  // The inspector setting keeps them (and so shows this check can see a door).
  assert.equal((await start({ TRELVIX_DEVTOOLS: '1' }))[1], true);
});
