'use strict';
// What the audience sees of a projector window in the real program, read from
// X screenshots: black from the moment it is mapped until the show's first
// picture, black again and back with the show when its page's process is
// killed, and a launch made over OSC reaching it while the control window is
// minimised.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { launch, reloadWith } = require('./lib/program');
const { waitFor, freePort } = require('./lib/net');
const { oscFloat, oscSender } = require('./lib/osc');
const x11 = require('./lib/x11');
const { base } = require('../js/lib/hostile');

// Two layers of solid colour: red on air below, cyan ready above.
function show() {
  const s = base();
  const L0 = s.L[0];
  const layer = (id, hue, act) => Object.assign(JSON.parse(JSON.stringify(L0)), {
    id, name: 'Capa ' + id, act, prev: null, start: 0, group: null, auto: 0, every: 0, to: null, tr: { t: 0, d: 0 },
    banks: [[{ id: 'c' + id, k: 'gen', g: 'color', sp: 1, hue, trg: 0, an: {}, fx: [] }, null]],
  });
  Object.assign(s, { kit: {}, cues: [], fx: [], groups: [], logo: null, res: [640, 360], cols: 2, banks: [{ name: 'Banco 1' }],
    bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0, xfade: 0, looks: [] });
  s.L = [layer('a', 0, 'ca'), layer('b', 0.5, null)];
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

test('a projector is black until the show, comes back black and then with the show when its page dies, and follows OSC while the control window is minimised', async () => {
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

      // Its page's process killed: black at once, then the show again, and
      // the control window is told.
      const [page] = webProcesses(app.proc.pid).filter((p) => !before.includes(p));
      assert.ok(page, 'no web process of its own for the projector');
      await run(() => { window.__hello = 0; QZB.listen('qz-hello', () => { window.__hello++; }); });
      process.kill(page, 'SIGKILL');
      const back = await watch((m) => !red(m), 5000, 'the dead page kept its picture');
      const again = await watch(red, 60000, 'the projector did not come back with the show');
      assert.deepEqual([...back, ...again].filter((l) => l.white > 0).map((l) => l.mean), [], 'light pixels after the crash');
      // The driver drops its session when any page of the program dies.
      s = await app.reattach();
      await waitFor(async () => {
        for (const h of await s.windowHandles()) {
          await s.switchTo(h);
          if ((await s.execute(() => QZB.label()).catch(() => '')) === 'main') return true;
        }
        return false;
      }, 5000, 'no control window after the crash');
      assert.match(await s.execute(() => document.getElementById('toast').textContent), /Display 1 falló; se está abriendo de nuevo/);
      await waitFor(() => s.execute(() => window.__hello === 1), 5000, 'the reloaded projector did not announce itself');

      // The control window minimised: its frames go on, and a launch over
      // OSC reaches the projector.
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
      await sock.send(oscFloat('/qz/layer/2/clip/1', 1));
      await sock.send(oscFloat('/qz/layer/2/clip/1', 0));
      await watch(cyan, 30000, 'the OSC launch did not reach the projector');
      assert.equal(await s.execute(() => document.visibilityState), 'hidden');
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
