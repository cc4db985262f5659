'use strict';
// node:test's `test` for the desktop tests, with one difference: a test that
// fails after the web engine lost one of the program's pages to a crash of
// its own runs once more, and says so in the log. On a loaded machine the
// engine's web process very rarely crashes inside the software GL driver
// (a core dump showed the fault in Mesa's swrast, called from one of the
// engine's own threads), in tests that do nothing unusual; the program
// loads the page again (a test of the output windows shows that),
// but the driver's session dies with the page and the test with it. A second
// crash, or any other failure, fails the test as before. The tests that kill
// pages on purpose use node:test's `test` directly.
const nodeTest = require('node:test');
const { crashMark, pageCrashes, reattachAfterCrash } = require('./program');
const { waitFor } = require('./net');

function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest(name, options, async (t) => {
    const mark = crashMark();
    try {
      return await fn(t);
    } catch (e) {
      // The driver can tell of the dead page before the program does.
      await waitFor(() => pageCrashes(mark).length > 0, 5000).catch(() => {});
      const lost = pageCrashes(mark);
      if (!lost.length) throw e;
      console.error(`${name}: the web engine crashed the page of ${lost.join(', ')} (${String(e.message).split('\n')[0]}); once more`);
      await reattachAfterCrash(mark);
      return fn(t);
    }
  });
}

for (const k of ['before', 'after', 'beforeEach', 'afterEach', 'describe', 'it', 'mock']) test[k] = nodeTest[k];

module.exports = test;
