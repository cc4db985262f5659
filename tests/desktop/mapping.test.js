'use strict';
// The mapping editor in the real program: opened from the top bar, its live
// view drawing the show through the mapper on WebKitGTK's WebGL2, the test
// pattern, the stored configuration, and Escape closing it.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { launch, gridDrawn } = require('./lib/program');
const { waitFor } = require('./lib/net');
const { outputLevel } = require('../browser/lib/output');

test('the mapping editor opens over the control window and draws the show through the mapper', async () => {
  const app = await launch();
  const { session } = app;
  const run = (fn, ...args) => session.run(fn, ...args);
  const click = (css) => session.click(css);
  // Brightness of the live view.
  const liveLevel = () => run(outputLevel, 'mapCv');
  try {
    await gridDrawn(session);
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
    await waitFor(async () => (await liveLevel()).mean > 10, 10000, 'the live view stays black');
    await click('#mapTest');
    assert.equal(await run(() => document.getElementById('mapTest').getAttribute('aria-pressed')), 'true');
    await waitFor(async () => (await liveLevel()).max > 200, 5000, 'no test pattern in the live view');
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
