'use strict';
// The mapping editor in the real program: opened from the top bar, its live
// view drawing the show through the mapper on WebKitGTK's WebGL2, the test
// pattern, the stored configuration, and Escape closing it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'; // W3C web element reference

// Runs in the page: brightness of the live view, read in the next frame.
function liveLevel() {
  return new Promise((ok) => requestAnimationFrame(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(document.getElementById('mapCv'), 0, 0, 64, 36);
    const d = g.getImageData(0, 0, 64, 36).data;
    let max = 0;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) {
      const v = Math.max(d[i], d[i + 1], d[i + 2]);
      max = Math.max(max, v);
      sum += v;
    }
    ok({ max, mean: sum / (d.length / 4) });
  }));
}

test('the mapping editor opens over the control window and draws the show through the mapper', async () => {
  const app = await launch();
  const { session } = app;
  const run = async (fn, ...args) => {
    const r = await session.evaluate(fn, ...args);
    assert.ok(r.ok, r.error);
    return r.value;
  };
  const click = async (css) => {
    const el = await session.cmd('POST', '/element', { using: 'css selector', value: css });
    await session.cmd('POST', `/element/${el[ELEMENT]}/click`, {});
  };
  try {
    await waitFor(() => session.execute(() => document.querySelectorAll('#grid .cell').length > 0), 15000, 'no grid');
    await click('#mapBtn');
    const shown = await run(() => {
      const box = document.getElementById('mapModal');
      return {
        hidden: box.hidden, cls: box.className, z: getComputedStyle(box).zIndex,
        chips: [...document.querySelectorAll('#mapSide [data-screen]')].map((b) => b.textContent),
        hint: document.getElementById('mapHint').textContent,
        handles: document.querySelectorAll('#mapSvg [data-h]').length,
      };
    });
    assert.deepEqual(shown, {
      hidden: false, cls: 'mapmodal', z: '8', chips: ['Pantalla 1'],
      hint: 'Jala una esquina para agrandar sin deformar (Mayús para deformar). Jala un lado para hacerlo más ancho o más alto. Arrastra el centro para moverlo. Las flechas del teclado afinan.',
      handles: 8,
    });
    await waitFor(async () => (await run(liveLevel)).mean > 10, 10000, 'the live view stays black');
    await click('#mapTest');
    assert.equal(await run(() => document.getElementById('mapTest').getAttribute('aria-pressed')), 'true');
    await waitFor(async () => (await run(liveLevel)).max > 200, 5000, 'no test pattern in the live view');
    await click('#mapSide [data-act="addSlice"]');
    await waitFor(async () => {
      const st = await run(() => JSON.parse(localStorage.getItem('trelvix-screens') || 'null'));
      return st && st.screens[0].slices.length === 2 && !('test' in st);
    }, 3000, 'the configuration was not stored');
    await session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
    await waitFor(() => session.execute(() => document.getElementById('mapModal').hidden), 3000, 'Escape did not close the editor');
    assert.equal(await run(() => document.getElementById('mapTest').getAttribute('aria-pressed')), 'false');
  } finally {
    await app.close();
  }
});
