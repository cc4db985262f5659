'use strict';
// What one small change of the control window's document in every frame
// costs its frame time, in the real program at the default show: nothing
// changed, then one change per frame of each kind below, interleaved in
// rounds (the machine may be shared). Tells which on-screen updates the page
// can make every frame (those that only repaint or recomposite) and which
// cost the browser a pass over the whole page (those that need a layout).
//   node bench/frame/dom.js [rounds = 3] [seconds = 3]   (under xvfb-run, TRELVIX_BIN set)
const { launch } = require('../../tests/desktop/lib/program');

const ROUNDS = Number(process.argv[2] || 3);
const SECONDS = Number(process.argv[3] || 3);
const KINDS = {
  none: 'nothing changed',
  text: 'the master readout\'s text (a layout)',
  range: 'the master fader\'s value (a layout)',
  left: 'the readout moved by relative position (a layout)',
  colour: 'the readout\'s colour (a repaint)',
  transform: 'the readout moved by a transform (compositing only)',
  page: 'the whole page\'s background colour (a repaint of everything)',
};

// Runs in the page: the mean time between animation frames while `kind`
// changes once per frame.
async function sample(kind, ms) {
  const out = document.getElementById('masterO');
  const fader = document.getElementById('master');
  const change = {
    none: () => {},
    text: (k) => { out.textContent = (k % 5 + 1) * 10 + '%'; },
    range: (k) => { fader.value = (k % 5 + 1) / 10; },
    left: (k) => { out.style.position = 'relative'; out.style.left = (k % 5) + 'px'; },
    colour: (k) => { out.style.color = k % 2 ? '#fff' : '#ddd'; },
    transform: (k) => { out.style.transform = 'translateX(' + (k % 5) + 'px)'; },
    page: (k) => { document.body.style.backgroundColor = k % 2 ? '#101010' : '#141414'; },
  }[kind];
  const gaps = [];
  let last = null;
  let k = 0;
  const end = performance.now() + ms;
  await new Promise((done) => {
    const frame = (t) => {
      if (last !== null) gaps.push(t - last);
      last = t;
      change(++k);
      if (t < end) requestAnimationFrame(frame);
      else done();
    };
    requestAnimationFrame(frame);
  });
  for (const p of ['position', 'left', 'color', 'transform']) out.style.removeProperty(p);
  document.body.style.removeProperty('background-color');
  return gaps.reduce((a, b) => a + b, 0) / gaps.length;
}

(async () => {
  const app = await launch({ bin: process.env.TRELVIX_BIN });
  const times = Object.fromEntries(Object.keys(KINDS).map((k) => [k, []]));
  try {
    for (let r = 0; r < ROUNDS; r++) {
      for (const kind of Object.keys(KINDS)) times[kind].push(await app.session.run(sample, kind, SECONDS * 1000));
    }
  } finally {
    await app.close();
  }
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const base = mean(times.none);
  console.log(`one change per frame, ${ROUNDS} rounds of ${SECONDS} s each; frame time mean (and its cost against nothing changed)`);
  for (const [kind, what] of Object.entries(KINDS)) {
    const m = mean(times[kind]);
    console.log(`  ${kind.padEnd(9)}: ${m.toFixed(1)} ms (${kind === 'none' ? 'base' : (m - base >= 0 ? '+' : '') + (m - base).toFixed(1) + ' ms'}), ${what}`);
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
