'use strict';
// Runs in the control window's page (browser or desktop program): brightness
// of the output canvas `cv`, read in the next frame, right after the frame
// loop drew it. Resolves to {max, mean} of the brightest channel, 0..255.
function outputLevel() {
  return new Promise((ok) => requestAnimationFrame(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(document.getElementById('cv'), 0, 0, 64, 36);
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

module.exports = { outputLevel };
