'use strict';
// Run in the control window's page (browser or desktop program), on the
// canvas `id` (the output `cv` by default), read in the next frame right
// after the frame loop drew it.

// Brightness: {max, mean} of the brightest channel, 0..255.
function outputLevel(id = 'cv') {
  return new Promise((ok) => requestAnimationFrame(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(document.getElementById(id), 0, 0, 64, 36);
    const d = g.getImageData(0, 0, 64, 36).data;
    let max = 0, sum = 0;
    for (let i = 0; i < d.length; i += 4) {
      const v = Math.max(d[i], d[i + 1], d[i + 2]);
      max = Math.max(max, v);
      sum += v;
    }
    ok({ max, mean: sum / (d.length / 4) });
  }));
}

// Mean colour: [r, g, b], 0..255.
function outputColour(id = 'cv') {
  return new Promise((ok) => requestAnimationFrame(() => {
    const c = document.createElement('canvas');
    c.width = 32;
    c.height = 18;
    const g = c.getContext('2d');
    g.drawImage(document.getElementById(id), 0, 0, 32, 18);
    const d = g.getImageData(0, 0, 32, 18).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
    ok(sum.map((v) => Math.round(v / (d.length / 4))));
  }));
}

module.exports = { outputLevel, outputColour };
