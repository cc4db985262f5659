'use strict';
// Starts the real program under automation and drives it through WebKitWebDriver.
// The test spawns the program itself (the driver attaches to its inspector
// port), so it sees the exit code and the error output.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { WebDriver } = require('./webdriver');
const { freePort, canConnect, waitFor } = require('./net');

const BIN = path.resolve(process.env.TRELVIX_BIN || path.join(__dirname, '..', '..', '..', 'build', 'trelvix'));

// Every program this file started, for `pageCrashes`, and the launches still
// open, for `reattachAfterCrash`.
const started = [];
const open = new Set();
const CRASH = /the page of window `([^`]+)` ended \(crash\)/g;
const crashLines = (text) => [...text.matchAll(CRASH)].map((m) => m[1]);

// A mark to count page crashes from.
function crashMark() {
  return started.map((p) => crashLines(p.stderr()).length);
}

// The windows whose pages the web engine lost since `mark`, in any program.
function pageCrashes(mark) {
  return started.flatMap((p, i) => crashLines(p.stderr()).slice(mark[i] || 0));
}

// A launch still open whose control page was lost since `mark` gets a new
// session on the page the program loaded again.
async function reattachAfterCrash(mark) {
  for (const app of open) {
    const i = started.indexOf(app.program);
    if (!crashLines(app.program.stderr()).slice(mark[i] || 0).length) continue;
    const s = await app.reattach();
    await waitFor(() => s.execute(() => document.readyState === 'complete' && document.querySelectorAll('#grid .cell').length > 0)
      .catch(() => false), 30000, 'the page did not come back');
  }
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Runs the program (`bin`, the built one by default); resolves once it exits
// with {code, signal, stderr}.
function spawnProgram({ args = ['--automation'], env = {}, dataHome, bin = BIN } = {}) {
  const home = dataHome || tempDir('trelvix-data-');
  const proc = spawn(bin, args, {
    env: { ...process.env, XDG_DATA_HOME: home, GST_AUDIO_SINK: 'fakesink', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  proc.stdout.resume();
  const exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => resolve({ code, signal, stderr }));
  });
  const program = { proc, exited, dataHome: home, stderr: () => stderr };
  started.push(program);
  return program;
}

// The program with a WebDriver session on its control window.
async function launch(options = {}) {
  const inspector = await freePort();
  const program = spawnProgram({ ...options, env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...options.env } });
  let gone = false;
  program.exited.then(() => { gone = true; });
  let driver = null;
  let session = null;
  const attach = async () => {
    const next = await driver.newSession({ 'webkitgtk:browserOptions': { targetAddress: `127.0.0.1:${inspector}` } });
    // In-page waits may take a busy machine's time.
    await next.setTimeouts({ script: 90000 });
    return next;
  };
  try {
    await waitFor(async () => gone || canConnect(inspector), 20000, 'the program did not open its inspector port');
    if (gone) throw new Error('the program ended at start: ' + program.stderr());
    driver = await WebDriver.start();
    session = await attach();
    await waitFor(() => session.execute(() => document.readyState === 'complete'), 10000, 'the page did not load');
  } catch (e) {
    // A start that fails leaves nothing running to keep the test file alive.
    if (session) await session.delete().catch(() => {});
    if (driver) driver.stop();
    if (program.proc.exitCode === null && program.proc.signalCode === null) program.proc.kill('SIGKILL');
    await program.exited;
    throw e;
  }
  const app = {
    ...program,
    program,
    driver,
    get session() { return session; },
    // A new session on the running program, for when the driver drops one
    // (it does when any of the program's pages dies).
    async reattach() {
      await session.delete().catch(() => {});
      session = await attach();
      return session;
    },
    // A native command through the page's bridge.
    invoke: (cmd, args, options) => session.evaluate((c, a, o) => QZB.invoke(c, a, o), cmd, args, options),
    // Ends everything this launch started, whatever state it is in. A program
    // that ended by itself or lost a page tells what it printed, so that the
    // log of a run that failed that way shows why.
    async close() {
      open.delete(app);
      await session.delete().catch(() => {});
      driver.stop();
      const ended = gone;
      if (program.proc.exitCode === null && program.proc.signalCode === null) program.proc.kill('SIGKILL');
      const { code, signal } = await program.exited;
      if (ended || /the page of window .* ended/.test(program.stderr()))
        console.error(`the program ${ended ? `ended by itself (code ${code}, signal ${signal})` : 'lost a page'}; ` +
          `what it printed, last part:\n${program.stderr().slice(-4000)}`);
    },
  };
  open.add(app);
  return app;
}

// Resolves once the control window on `session` shows its grid: `cells`
// cells, or any when 0.
function gridDrawn(session, { cells = 0, ms = 15000 } = {}) {
  return waitFor(() => session.execute((n) => {
    const k = document.querySelectorAll('#grid .cell').length;
    return n ? k === n : k > 0;
  }, cells), ms, 'no grid');
}

// The control window started again on `saved` as its autosave.
async function reloadWith(session, saved) {
  // In one go, and the old page writes nothing after it: its own autosave,
  // still under way after a start on a loaded machine, would otherwise put
  // its show back before the reload. Marked, so that the old page, still
  // complete for a moment, is not taken for the new one.
  await session.run((text) => {
    Storage.prototype.setItem.call(localStorage, 'trelvix-v7', text);
    Storage.prototype.setItem = () => {};
    window.__beforeReload = true;
    location.reload();
  }, JSON.stringify(saved));
  await waitFor(() => session.execute(() => !window.__beforeReload && document.readyState === 'complete' &&
    document.querySelectorAll('#grid .cell').length > 0).catch(() => false),
    15000, 'no grid after reload');
}

// A function that switches the session to the window `label` (true), or back
// to `main` when no window has that label yet (false).
function windowSwitcher(s, main) {
  return async (label) => {
    for (const h of await s.windowHandles()) {
      await s.switchTo(h);
      if ((await s.execute(() => window.__TRELVIX_SHELL__.label)) === label) return true;
    }
    await s.switchTo(main);
    return false;
  };
}

module.exports = { BIN, launch, spawnProgram, tempDir, gridDrawn, reloadWith, windowSwitcher, crashMark, pageCrashes, reattachAfterCrash };
