'use strict';
// The dual touch-screen mode in the real program: chosen from the monitor
// chooser it opens the monitor window above and turns the control window into
// the touch surface; leaving closes the monitor window again.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { launch } = require('./lib/program');
const { waitFor } = require('./lib/net');

test('entering the dual mode opens the monitor window; leaving it closes it', async () => {
  const app = await launch();
  const s = app.session;
  const monitorOpen = () => s.run(async () => !!(await QZB.T.window.get('monitor')));
  try {
    await waitFor(() => s.execute(() => document.readyState === 'complete' && !!document.getElementById('dualBtn')), 15000, 'no page');
    assert.equal(await monitorOpen(), false);
    await s.execute(() => document.getElementById('dualBtn').click());
    await waitFor(() => s.execute(() => !!document.querySelector('#outModal [data-mon]')), 5000, 'no monitor chooser');
    assert.equal(await s.execute(() => document.getElementById('omt').textContent), 'Modo 2 pantallas táctiles');
    await s.execute(() => document.querySelector('#outModal [data-mon]').click());
    await waitFor(monitorOpen, 10000, 'no monitor window');
    assert.deepEqual(await s.execute(() => [document.getElementById('dual').hidden, document.getElementById('dual').className,
      document.querySelectorAll('#dgrid .pad').length > 0]), [false, 'bottom-only', true]);
    await s.execute(() => document.querySelector('#dside [data-dexit]').click());
    await waitFor(async () => !(await monitorOpen()), 10000, 'the monitor window stayed');
    assert.equal(await s.execute(() => document.getElementById('dual').hidden), true);
  } finally {
    await app.close();
  }
});
