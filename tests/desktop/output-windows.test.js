'use strict';
// What the audience sees of a projector window in the real program, read from
// X screenshots: black from the moment it is mapped until the show's first
// picture, black again and back with the show when its page's process is
// killed, a launch made over OSC reaching it and the stream output going on
// while the control window is minimised, and the show back on it when the
// control window's own page dies.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch, reloadWith } = require('./lib/program');
const { startStreamFromDock, streamParts } = require('./lib/webout');
const { waitFor, freePort } = require('./lib/net');
const { oscFloat, oscSender } = require('./lib/osc');
const x11 = require('./lib/x11');
const { base } = require('../js/lib/hostile');

// Two layers of solid colour: red on air below, cyan ready above; on top, a
// moving gradient routed to display 2 only, so that the projector on display
// 1 never shows it and the stream's pictures change from frame to frame.
function show() {
  const s = base();
  const L0 = s.L[0];
  const layer = (id, hue, act) => Object.assign(JSON.parse(JSON.stringify(L0)), {
    id, name: 'Capa ' + id, act, prev: null, start: 0, group: null, auto: 0, every: 0, to: null, tr: { t: 0, d: 0 },
    banks: [[{ id: 'c' + id, k: 'gen', g: 'color', sp: 1, hue, trg: 0, an: {}, fx: [] }, null]],
  });
  Object.assign(s, { kit: {}, cues: [], fx: [], groups: [], logo: null, res: [640, 360], cols: 2, banks: [{ name: 'Banco 1' }],
    bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0, xfade: 0, looks: [] });
  const moving = Object.assign(layer('c', 0, 'cc'), { to: ['2'] });
  moving.banks[0][0].g = 'degradado';
  s.L = [layer('a', 0, 'ca'), layer('b', 0.5, null), moving];
  return s;
}

// The middle of the screen, where the full-screen projector is.
const AREA = [800, 450, 320, 180];

// What one screenshot shows: how many light-grey-to-white pixels (the empty
// window of the toolkit or the web view), and the mean colour.
function look() {
  const px = x11.grabRgb(...AREA);
  let white = 0;
  const sum = [0, 0, 0];
  for (let i = 0; i < px.length; i += 3) {
    if (px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200) white++;
    for (let k = 0; k < 3; k++) sum[k] += px[i + k];
  }
  const n = px.length / 3;
  return { white, mean: sum.map((v) => Math.round(v / n)) };
}
const dark = (m) => Math.max(...m) < 24;
const red = (m) => m[0] > 60 && m[0] > 2 * Math.max(m[1], m[2]);
const cyan = (m) => Math.min(m[1], m[2]) > 60 && Math.min(m[1], m[2]) > 2 * m[0];

// Screenshots until `done` says the picture is there; every one of them is kept.
async function watch(done, ms, what) {
  const shots = [];
  try {
    await waitFor(() => {
      const l = look();
      shots.push(l);
      return done(l.mean);
    }, ms);
  } catch (e) {
    throw new Error(what + '; last screenshots: ' + JSON.stringify(shots.slice(-3)));
  }
  return shots;
}

// The web processes the program runs now.
function webProcesses(pid) {
  const out = execFileSync('ps', ['--ppid', String(pid), '-o', 'pid=,comm='], { encoding: 'utf8' });
  return out.split('\n').filter((l) => /WebKitWebProc/.test(l)).map((l) => Number(l.trim().split(/\s+/)[0]));
}

// Switches the driver to the page of window `label`; false while that page
// is not there (or is being loaded again).
async function toWindow(s, label) {
  try {
    for (const h of await s.windowHandles()) {
      await s.switchTo(h);
      if ((await s.execute(() => QZB.label()).catch(() => '')) === label) return true;
    }
  } catch { /* a page going or coming meanwhile */ }
  return false;
}

test('a projector is black until the show and comes back when its page dies; OSC and the stream go on while the control window is minimised; the show comes back after the control window\'s page dies', async () => {
  await x11.withWindowManager(async () => {
    const app = await launch();
    let s = app.session;
    const run = (fn, ...args) => s.run(fn, ...args);
    const port = await freePort();
    const sock = await oscSender(port);
    try {
      await reloadWith(s, show());
      // The OSC receiver the Control dialog switches on.
      await run((p) => QZB.invoke('osc_start', { port: p, lan: false }), port);
      const before = webProcesses(app.proc.pid);
      assert.equal(before.length, 1, 'web processes before any output window: ' + before);
      // The stream output, started from its dock panel as an operator does.
      const video = await run(startStreamFromDock, await freePort());
      assert.ok(video, 'the stream output did not start');

      // "Proyectar": from the moment the window is mapped, black until the
      // show's picture.
      await s.click('#outBtn', { retries: 5 });
      await waitFor(() => s.execute(() => !!document.querySelector('#routeModal [data-act="open"]')), 5000, 'no routing dialog');
      await s.click('#routeModal [data-act="open"]', { retries: 5 });
      let win = null;
      await waitFor(() => {
        win = x11.windows().find((w) => w.title === 'Trelvix · Proyector');
        return win && x11.viewable(win.id);
      }, 15000, 'the projector was not mapped');
      const opening = await watch(red, 60000, 'the projector never showed the show');
      assert.deepEqual(opening.filter((l) => l.white > 0).map((l) => l.mean), [], 'light pixels before the first picture');
      await s.execute(() => { document.getElementById('routeModal').hidden = true; });

      // Its page's process killed: the dead page's picture goes, the show
      // comes back, and the control window is told. The process is stopped
      // first and the show changed meanwhile (cyan on air), so that the show
      // coming back is told from the dead page's red, however fast it comes.
      const [page] = webProcesses(app.proc.pid).filter((p) => !before.includes(p));
      assert.ok(page, 'no web process of its own for the projector');
      await run(() => { window.__hello = 0; QZB.listen('qz-hello', () => { window.__hello++; }); });
      process.kill(page, 'SIGSTOP');
      await s.click('#grid .cell[data-l="1"][data-c="0"]', { retries: 5 });
      process.kill(page, 'SIGKILL');
      const again = await watch(cyan, 60000, 'the projector did not come back with the show');
      assert.deepEqual(again.filter((l) => l.white > 0).map((l) => l.mean), [], 'light pixels after the crash');
      // The driver drops its session when any page of the program dies.
      s = await app.reattach();
      await waitFor(() => toWindow(s, 'main'), 5000, 'no control window after the crash');
      assert.match(await s.execute(() => document.getElementById('toast').textContent), /Display 1 falló; se está abriendo de nuevo/);
      await waitFor(() => s.execute(() => window.__hello === 1), 5000, 'the reloaded projector did not announce itself');
      // The upper layer off again ("Apagar layer"): red, for the launch below.
      await s.click('#grid [data-stop="1"]', { retries: 5 });
      await watch(red, 30000, 'the layer switched off did not reach the projector');

      // The control window minimised: its frames go on, the stream output
      // keeps sending new pictures, and a launch over OSC reaches the
      // projector.
      const main = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440);
      execFileSync('xdotool', ['windowminimize', '--sync', String(main.id)]);
      await waitFor(() => s.execute(() => document.visibilityState === 'hidden'), 5000, 'the control window is not hidden');
      const frames = await run(() => new Promise((ok) => {
        let n = 0;
        const fps = document.getElementById('fps');
        const watcher = new MutationObserver(() => { n++; });
        watcher.observe(fps, { childList: true, characterData: true, subtree: true });
        setTimeout(() => { watcher.disconnect(); ok([n, fps.textContent]); }, 1500);
      }));
      assert.ok(frames[0] >= 2 && Number(frames[1]) > 0, 'frames while minimised: ' + frames);
      // A picture that differs from the one before is a new frame: without
      // one, the stream only sends the last picture again.
      let fresh = 0;
      let last = null;
      const viewer = streamParts(video, (jpeg) => {
        if (last && !last.equals(jpeg)) fresh++;
        last = jpeg;
      });
      try {
        await waitFor(() => fresh >= 5, 10000, 'the stream output stopped while the control window was minimised');
      } finally {
        viewer.close();
      }
      assert.equal(await s.execute(() => document.visibilityState), 'hidden');
      await sock.send(oscFloat('/qz/layer/2/clip/1', 1));
      await sock.send(oscFloat('/qz/layer/2/clip/1', 0));
      await watch(cyan, 30000, 'the OSC launch did not reach the projector');
      assert.equal(await s.execute(() => document.visibilityState), 'hidden');

      // The control window's own page dies (still minimised, so that the
      // projector stays in view): it is loaded again from its autosave, the
      // projector announces itself to it and takes its show.
      await waitFor(() => s.execute(() => {
        const saved = JSON.parse(localStorage.getItem('trelvix-v7') || 'null');
        return !!saved && saved.L[1].act === 'cb';
      }), 5000, 'the launch was not kept in the autosave');
      process.kill(before[0], 'SIGKILL');
      await waitFor(() => /window `main` ended/.test(app.stderr()), 5000, 'the program did not notice');
      s = await app.reattach();
      await waitFor(async () => (await toWindow(s, 'main')) && s.execute(() => document.readyState === 'complete' &&
        document.querySelectorAll('#grid .cell').length > 0).catch(() => false), 30000, 'the control window did not come back');
      await s.click('#outBtn', { retries: 5 });
      await waitFor(() => s.execute(() => !!document.querySelector('#routeModal .disp[data-n="1"] [data-act="close"]')), 10000,
        'the reloaded control window does not know the projector');
      assert.ok(cyan(look().mean), 'the projector lost the show: ' + look().mean);
      // The new control window drives it: "Apagar todo" reaches its pixels.
      await s.execute(() => { document.getElementById('routeModal').hidden = true; });
      await s.click('#clrAll', { retries: 5 });
      await watch(dark, 30000, '"Apagar todo" from the reloaded control window did not reach the projector');

      // The projector closed without a goodbye (a page too busy to say it):
      // the shell's report is enough for the control window, which holds no
      // handle of a window opened before it was loaded.
      await waitFor(() => toWindow(s, 'output-disp-1'), 5000, 'no projector page');
      await s.execute(() => {
        const emit = QZB.emit;
        QZB.emit = (name, p) => (name === 'qz-bye' ? Promise.resolve() : emit(name, p));
      });
      assert.ok(await toWindow(s, 'main'));
      await run(() => QZB.T.window.get('output-disp-1').then((h) => h.close()));
      await waitFor(() => !x11.windows().some((w) => w.title === 'Trelvix · Proyector'), 5000, 'the projector stayed');
      await s.click('#outBtn', { retries: 5 });
      await waitFor(() => s.execute(() => !!document.querySelector('#routeModal .disp[data-n="1"] [data-act="open"]')), 5000,
        'a projector closed without a goodbye is still shown as open');
    } catch (e) {
      e.message += '\nprogram: ' + app.stderr().split('\n').filter((l) => /trelvix/.test(l)).join('\n');
      if (process.env.DEBUG41) try {
        for (const h of await s.windowHandles()) {
          await s.switchTo(h);
          e.message += '\n' + JSON.stringify(await s.execute(() => [QZB.label(), document.visibilityState, window.__qzOut && window.__qzOut.ready(), (() => { const c = document.createElement('canvas'); c.width = 4; c.height = 4; const g = c.getContext('2d'); g.drawImage(document.getElementById('cv'), 0, 0, 4, 4); return Array.from(g.getImageData(2, 2, 1, 1).data); })(), innerWidth, innerHeight, document.getElementById('fps') && document.getElementById('fps').textContent]).catch((x) => String(x)));
        }
        e.message += '\n' + JSON.stringify(x11.windows().filter((w) => /Trelvix/.test(w.title)));
      } catch (x) { e.message += '\n' + x; }
      throw e;
    } finally {
      sock.close();
      await app.close();
    }
  });
});
