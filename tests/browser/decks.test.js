'use strict';
// PDF pages rendered by the vendored PDF.js in Chromium: sizes fitted inside
// 1920 x 1080, white under the page, JPEG, at most 200 pages, and nothing
// fetched from outside the program's own folder.
const test = require('node:test');
const assert = require('node:assert/strict');
const { session, serve, launch, watchedPage } = require('./lib/harness');
const { makePdf } = require('./lib/pdf');

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

// Runs pdfPages on the bytes in the page; per page: n, total, type, size and
// two pixels (top-left corner and the given point of the image).
async function render(page, pdf, probe) {
  return page.evaluate(async ({ bytes, probe }) => {
    const seen = [];
    const result = await QZMedia.pdfPages(new Uint8Array(bytes), async (blob, n, total) => {
      const row = { n, total, type: blob.type };
      if (probe || n <= 4) {
        const bmp = await createImageBitmap(blob);
        Object.assign(row, { w: bmp.width, h: bmp.height });
        if (probe) {
          const c = new OffscreenCanvas(bmp.width, bmp.height);
          const g = c.getContext('2d');
          g.drawImage(bmp, 0, 0);
          const px = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
          row.corner = px(1, 1);
          row.inside = px(probe[n - 1][0], probe[n - 1][1]);
        }
        bmp.close();
      }
      seen.push(row);
    });
    return { result, seen };
  }, { bytes: Array.from(pdf), probe });
}

test('pages are fitted inside 1920 x 1080 on white and encoded as JPEG', async () => {
  const page = await s.page(['media-tools.js']);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const pdf = makePdf([
    { w: 595.28, h: 841.89, square: [100, 100, 200], text: ['Diapositiva (1) año'] }, // A4 upright
    { w: 960, h: 540, square: [100, 100, 200] }, // 16:9
    { w: 720, h: 540, square: [100, 100, 200] }, // 4:3
    { w: 2000, h: 500, square: [100, 100, 200] }, // wide
  ]);
  // The square's centre (200, 200) in image pixels: x * scale, (h - 200) * scale.
  const scales = [1080 / 841.89, 2, 2, 0.96];
  const heights = [841.89, 540, 540, 500];
  const probe = scales.map((k, i) => [Math.round(200 * k), Math.round((heights[i] - 200) * k)]);
  const { result, seen } = await render(page, pdf, probe);
  assert.deepEqual(result, { total: 4, cut: false });
  assert.deepEqual(seen.map((r) => [r.n, r.total, r.type, r.w, r.h]), [
    [1, 4, 'image/jpeg', 764, 1080],
    [2, 4, 'image/jpeg', 1920, 1080],
    [3, 4, 'image/jpeg', 1440, 1080],
    [4, 4, 'image/jpeg', 1920, 480],
  ]);
  for (const r of seen) {
    assert.ok(r.corner.every((v) => v > 245), `page ${r.n} corner ${r.corner}`);
    assert.ok(r.inside.every((v) => v < 10), `page ${r.n} square ${r.inside}`);
  }
  const base = new URL(s.url).origin + '/vendor/pdfjs/';
  const outside = requests.filter((u) => !u.startsWith(base) && !u.startsWith('blob:') && !u.startsWith('data:'));
  assert.deepEqual(outside, []);
  assert.ok(requests.some((u) => u === base + 'pdf.worker.min.mjs'), 'the worker comes from vendor/pdfjs');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a 250-page PDF gives its first 200 pages, one at a time', async () => {
  const page = await s.page(['media-tools.js']);
  const pdf = makePdf(Array.from({ length: 250 }, () => ({ w: 200, h: 150 })));
  const { result, seen } = await render(page, pdf, null);
  assert.deepEqual(result, { total: 200, cut: true });
  assert.equal(seen.length, 200);
  assert.deepEqual(seen.map((r) => r.n), Array.from({ length: 200 }, (_, i) => i + 1));
  assert.ok(seen.every((r) => r.total === 200 && r.type === 'image/jpeg'));
  assert.deepEqual([seen[0].w, seen[0].h], [1440, 1080]);
  await page.close();
});

test('damaged, empty and encrypted documents reject', async () => {
  const page = await s.page(['media-tools.js']);
  const good = makePdf([{ w: 200, h: 150 }]);
  // An encryption dictionary whose password is not the empty one.
  const locked = Buffer.from(good.toString('latin1').replace('/Root 1 0 R >>',
    '/Root 1 0 R /Encrypt << /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >> /ID [<00><00>] >>'), 'latin1');
  for (const [name, bytes] of [['damaged', Buffer.from('%PDF-1.4\nnada útil aquí\n')], ['empty', Buffer.alloc(0)],
    ['encrypted', locked]]) {
    const got = await page.evaluate(async (b) => {
      let pages = 0;
      try {
        await QZMedia.pdfPages(new Uint8Array(b), () => { pages++; });
        return 'resolved after ' + pages;
      } catch (e) {
        return 'rejected after ' + pages;
      }
    }, Array.from(bytes));
    assert.equal(got, 'rejected after 0', name);
  }
  await page.close();
});

// The control window's page with a desktop-like bridge (slide clips keep
// their paths only there), its clock paused, and a saved show holding a
// slide layer with slides at columns 0, 1, 3 and 4 of six.
const BRIDGE = `
window.QZB = {
  desk: true,
  T: { dialog: { open: () => Promise.resolve(null) } },
  emit: () => Promise.resolve(),
  listen: () => Promise.resolve(() => {}),
  src: (p) => p,
  invoke: (cmd) => Promise.reject('sin escritorio: ' + cmd),
  label: () => 'main',
};`;

test('Page Down and Page Up in the control window step the slide layer and stop at its ends', async () => {
  const srv = await serve();
  const br = await launch();
  try {
    const page = await watchedPage(br.context);
    await page.route('**/bridge.js', (r) => r.fulfill({ contentType: 'text/javascript', body: BRIDGE }));
    const slide = (n) => ({ id: 's' + n, k: 'image', name: 'Diapositiva ' + n, path: '/vendor/fonts/none' + n + '.jpg', fit: 1 });
    const saved = {
      v: 7, cols: 6, banks: [{ name: 'Banco 1' }], bank: 0, sel: { li: 0, ci: 0 }, selL: 0, snap: 0,
      L: [
        { name: 'Layer 1', banks: [[{ k: 'gen', g: 'plasma' }, null, null, null, null, null]] },
        { name: 'Charla', slides: true, banks: [[slide(1), slide(2), null, slide(3), slide(4), null]] },
      ],
    };
    await page.addInitScript((text) => localStorage.setItem('trelvix-v7', text), JSON.stringify(saved));
    await page.clock.install({ time: Date.UTC(2026, 0, 1, 20) });
    await page.goto(srv.url + '/index.html');
    await page.clock.runFor(50);
    const onAir = () => page.evaluate(() => Array.from(document.querySelectorAll('#grid .cell.act[data-l="1"]'))
      .map((c) => Number(c.dataset.c)));
    assert.deepEqual(await onAir(), []);
    const steps = [['PageDown', [0]], ['PageDown', [1]], ['PageDown', [3]], ['PageDown', [4]], ['PageDown', [4]],
      ['PageUp', [3]], ['PageUp', [1]], ['PageUp', [0]], ['PageUp', [0]]];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      await page.clock.runFor(20);
      assert.deepEqual(await onAir(), want, key);
    }
    // Typing in a field keeps the keys for the field.
    await page.focus('#bpm');
    await page.keyboard.press('PageDown');
    await page.clock.runFor(20);
    assert.deepEqual(await onAir(), [0]);
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await br.close();
    await srv.close();
  }
});
