'use strict';
// Slide decks on the real show model: new slide layers, stepping through
// them, the deck import's paths and its messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control } = require('./lib/control');
const { loadScripts, plain } = require('./lib/scripts');

// The page's fetch, as each test sets it.
let fetchImpl = () => Promise.reject(new Error('sin red'));
const { QZMedia } = loadScripts(['media-tools.js'], { fetch: (...a) => fetchImpl(...a) });

// A started control window with the deck module made from its shared functions.
function started(opts = {}) {
  const w = control(opts);
  w.app.start();
  w.S = w.app.state();
  w.calls = [];
  w.QZB.invoke = (cmd, args, options) => {
    // The converter check of the start-up is not the decks' business.
    if (cmd === 'convert_available') return Promise.resolve(false);
    w.calls.push([cmd, args, options]);
    return w.answer(cmd, args, options);
  };
  w.answer = () => Promise.reject('sin respuesta');
  w.decks = QZMedia.decks(w.app.ctx, w.QZB);
  w.toast = () => w.doc.getElementById('toast').textContent;
  return w;
}

const pages = (n, from = 1) => Array.from({ length: n }, (_, i) => ({ path: `/d/${String(from + i).padStart(3, '0')}.jpg`,
  src: `asset:///d/${from + i}` }));

test('a deck of 200 pages becomes two slide layers on top and the show grows to 100 columns', () => {
  const w = started();
  const before = w.S.L.length;
  assert.equal(w.decks.addDeckLayers('Tour.2025', pages(200)), true);
  const S = w.app.state();
  assert.equal(S.L.length, before + 2);
  assert.equal(S.cols, 100);
  for (const l of S.L) for (const row of l.banks) assert.equal(row.length, 100);
  const [a, b] = S.L.slice(before);
  assert.deepEqual([a.name, b.name], ['Tour.2025 (1)', 'Tour.2025 (2)']);
  assert.deepEqual([a.slides, b.slides, a.bl, b.bl], [true, true, 0, 0]);
  const c = a.banks[0][0];
  assert.deepEqual(plain({ k: c.k, name: c.name, path: c.path, src: c.src, fit: c.fit, sp: c.sp }),
    { k: 'image', name: 'Diapositiva 1', path: '/d/001.jpg', src: 'asset:///d/1', fit: 1, sp: 1 });
  assert.equal(a.banks[0][99].name, 'Diapositiva 100');
  assert.equal(b.banks[0][0].name, 'Diapositiva 101');
  assert.equal(b.banks[0][99].name, 'Diapositiva 200');
  assert.equal(new Set(S.L.flatMap((l) => l.banks.flat().filter(Boolean).map((x) => x.id))).size,
    S.L.reduce((n, l) => n + l.banks.flat().filter(Boolean).length, 0), 'clip ids stay unique');
  assert.deepEqual(plain([S.selL, S.sel]), [before, { li: before, ci: 0 }]);
  assert.equal(w.toast(), '200 diapositivas en "Tour.2025". Clic en una para proyectarla.');
  assert.equal(w.app.isDirty(), true);
});

test('slides fill the current bank row; other banks of the layer stay empty; 30 slides grow 8 columns to 30', () => {
  const w = started();
  w.app.addBank();
  w.app.addBank();
  w.app.setBank(1);
  w.decks.addDeckLayers('Charla', pages(30));
  const S = w.app.state();
  assert.equal(S.cols, 30);
  for (const l of S.L) {
    assert.equal(l.banks.length, 3);
    for (const row of l.banks) assert.equal(row.length, 30);
  }
  const l = S.L[S.L.length - 1];
  assert.equal(l.name, 'Charla');
  assert.equal(l.banks[1].filter(Boolean).length, 30);
  assert.deepEqual([l.banks[0].some(Boolean), l.banks[2].some(Boolean)], [false, false]);
  // The default show's generators kept their places.
  assert.equal(S.L[0].banks[0][0].g, 'plasma');
});

test('with 15 layers a one-part deck fits and a two-part deck is refused whole', () => {
  const w = started();
  while (w.app.state().L.length < 15) w.app.addLayer();
  const S = w.app.state();
  const snapshot = JSON.stringify(S);
  assert.equal(w.decks.addDeckLayers('Grande', pages(101)), false);
  assert.equal(w.toast(), 'No caben más layers (máximo 16). Elimina alguno e importa de nuevo.');
  assert.equal(JSON.stringify(w.app.state()), snapshot);
  assert.equal(w.decks.addDeckLayers('Chica', pages(100)), true);
  assert.equal(w.app.state().L.length, 16);
});

// A slide layer whose row holds slides at the given columns (others empty).
function deckWith(w, name, cols) {
  w.decks.addDeckLayers(name, pages(Math.max(...cols) + 1));
  const S = w.app.state();
  const li = S.L.length - 1;
  const row = S.L[li].banks[S.bank];
  row.forEach((c, i) => { if (!cols.includes(i)) row[i] = null; });
  return li;
}

test('Page Down and Page Up step through a deck, skip empty cells and never wrap', () => {
  const w = started();
  const li = deckWith(w, 'Deck', [0, 1, 3, 6]);
  const S = w.app.state();
  const at = () => S.L[li].banks[S.bank].findIndex((c) => c && c.id === S.L[li].act);
  // step, column on air afterwards
  const steps = [
    [1, 0], // nothing on air: the first filled cell
    [1, 1], [1, 3], [1, 6],
    [1, 6], // past the end: nothing
    [-1, 3], [-1, 1], [-1, 0],
    [-1, 0], // before the start: nothing
  ];
  for (const [step, want] of steps) {
    w.decks.slideStep(step);
    assert.equal(at(), want, `step ${step}`);
  }
  assert.deepEqual(plain(S.sel), { li, ci: 0 });
  w.app.stopL(li);
  w.decks.slideStep(-1);
  assert.equal(at(), 0, 'Page Up with nothing on air also starts at the first slide');
});

test('the stepped layer: the given one, else the selected slide layer, else the first on air, else the top one', () => {
  const w = started();
  const a = deckWith(w, 'A', [0, 1, 2]);
  const b = deckWith(w, 'B', [0, 1, 2]);
  const S = w.app.state();
  const col = (li) => S.L[li].banks[S.bank].findIndex((c) => c && c.id === S.L[li].act);
  S.selL = 0; // not a slide layer
  w.decks.slideStep(1);
  assert.deepEqual([col(a), col(b)], [-1, 0], 'nothing on air: the topmost');
  w.decks.slideStep(1, a);
  assert.deepEqual([col(a), col(b)], [0, 0], 'the given layer');
  S.selL = 0;
  w.decks.slideStep(1);
  assert.deepEqual([col(a), col(b)], [1, 0], 'the first on air from the bottom');
  S.selL = b;
  w.decks.slideStep(1);
  assert.deepEqual([col(a), col(b)], [1, 1], 'the selected slide layer');
  assert.deepEqual(plain(w.decks.slideLayers()), [{ li: a, name: 'A', total: 3, at: 1 }, { li: b, name: 'B', total: 3, at: 1 }]);
});

test('page keys act only with slide layers and outside text fields', () => {
  const w = started();
  const key = (k, target) => {
    const e = { key: k, target, prevented: false, preventDefault() { this.prevented = true; } };
    return [w.decks.onKey(e), e.prevented];
  };
  assert.deepEqual(key('PageDown', { tagName: 'BODY' }), [false, false], 'no slide layer');
  const li = deckWith(w, 'D', [0, 1]);
  for (const target of [{ tagName: 'INPUT', type: 'text' }, { tagName: 'TEXTAREA' }, { tagName: 'SELECT' }]) {
    assert.deepEqual(key('PageDown', target), [false, false], target.tagName);
  }
  assert.deepEqual(key('ArrowDown', { tagName: 'BODY' }), [false, false]);
  assert.deepEqual(key('PageDown', { tagName: 'INPUT', type: 'range' }), [true, true]);
  assert.deepEqual(key('PageDown', { tagName: 'BUTTON' }), [true, true]);
  assert.equal(w.S.L[li].act, w.S.L[li].banks[0][1].id);
  assert.deepEqual(key('PageUp', { tagName: 'BODY' }), [true, true]);
  assert.equal(w.S.L[li].act, w.S.L[li].banks[0][0].id);
});

test('a presentation goes through pptx_export at the composition width, at least 1280', async () => {
  for (const [res, width] of [[[1280, 720], 1280], [[960, 540], 1280], [[1920, 1080], 1920]]) {
    const w = started();
    w.app.state().res = res;
    w.QZB.T = { dialog: { open: async () => '/show/Charla final.v2.PPTX' } };
    w.answer = async (cmd) => ['/data/pdf/x/001.png', '/data/pdf/x/002.png'];
    await w.decks.importDeck();
    assert.equal(w.calls.length, 1);
    const [cmd, args] = w.calls[0];
    assert.equal(cmd, 'pptx_export');
    assert.deepEqual(plain(args), { source: '/show/Charla final.v2.PPTX', deck: args.deck, width });
    assert.match(args.deck, /^[0-9a-z]{1,8}$/);
    const S = w.app.state();
    const l = S.L[S.L.length - 1];
    assert.equal(l.name, 'Charla final.v2');
    assert.deepEqual(plain(l.banks[0].filter(Boolean).map((c) => [c.name, c.path, c.src])), [
      ['Diapositiva 1', '/data/pdf/x/001.png', 'asset:///data/pdf/x/001.png'],
      ['Diapositiva 2', '/data/pdf/x/002.png', 'asset:///data/pdf/x/002.png'],
    ]);
  }
});

test('export failures show their message and leave the show unchanged', async () => {
  const cases = [
    ['sin_powerpoint', QZMedia.DECK_ERRORS.sin_powerpoint],
    ['no_se_pudo_abrir', QZMedia.DECK_ERRORS.no_se_pudo_abrir],
    ['tardo_demasiado', QZMedia.DECK_ERRORS.tardo_demasiado],
    ['sin_diapositivas', 'La presentación no tiene diapositivas visibles.'],
    ['nombre no válido', 'No se pudo importar la presentación. Si tiene contraseña, quítasela.'],
    ['toString', 'No se pudo importar la presentación. Si tiene contraseña, quítasela.'],
  ];
  for (const [code, message] of cases) {
    const w = started();
    w.QZB.T = { dialog: { open: async () => '/show/deck.pptx' } };
    w.answer = () => Promise.reject(code);
    const before = JSON.stringify(w.app.state());
    const errors = [];
    const log = console.error;
    console.error = (e) => errors.push(e);
    try {
      await w.decks.importDeck();
    } finally {
      console.error = log;
    }
    assert.equal(w.toast(), message, code);
    assert.deepEqual(errors, [code]);
    assert.equal(JSON.stringify(w.app.state()), before);
    assert.equal(w.decks.importing(), false);
  }
  for (const text of Object.values(QZMedia.DECK_ERRORS)) assert.doesNotMatch(text, /PowerPoint/);
});

test('one import at a time; a cancelled choice does nothing', async () => {
  const w = started();
  let finish;
  w.QZB.T = { dialog: { open: async () => '/show/deck.pptx' } };
  w.answer = () => new Promise((ok) => { finish = ok; });
  const first = w.decks.importDeck();
  await new Promise((ok) => setImmediate(ok));
  assert.equal(w.decks.importing(), true);
  await w.decks.importDeck();
  assert.equal(w.toast(), 'Ya se está importando una presentación.');
  assert.equal(w.calls.length, 1);
  finish(['/d/001.png']);
  await first;
  assert.equal(w.decks.importing(), false);
  const layers = w.app.state().L.length;
  w.QZB.T = { dialog: { open: async () => null } };
  await w.decks.importDeck();
  assert.equal(w.app.state().L.length, layers);
  assert.equal(w.calls.length, 1);
});

test('a PDF page is saved through slide_path and write_bytes, replacing the file', async () => {
  const w = started();
  w.answer = async (cmd) => (cmd === 'slide_path' ? '/home/ana/datos/pdf/k3x9q0ab/007.jpg' : null);
  const blob = { arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer };
  const page = await w.decks.savePage('k3x9q0ab', 7, blob);
  assert.deepEqual(plain(page), { path: '/home/ana/datos/pdf/k3x9q0ab/007.jpg',
    src: 'asset:///home/ana/datos/pdf/k3x9q0ab/007.jpg' });
  assert.deepEqual(plain(w.calls[0].slice(0, 2)), ['slide_path', { deck: 'k3x9q0ab', page: 7 }]);
  const [cmd, body, options] = w.calls[1];
  assert.equal(cmd, 'write_bytes');
  assert.deepEqual(Array.from(body), [1, 2, 3]);
  assert.deepEqual(plain(options), { headers: { 'x-path': '%2Fhome%2Fana%2Fdatos%2Fpdf%2Fk3x9q0ab%2F007.jpg',
    'x-append': '0' } });
});

// A PDF renderer stand-in: `count` pages (at most 200 handed on, as the real
// one does), failing at page `failAt` when given.
function fakePdf(count, failAt) {
  return async (bytes, onPage) => {
    const total = Math.min(count, 200);
    for (let n = 1; n <= total; n++) {
      if (n === failAt) throw new Error('página dañada');
      await onPage({ arrayBuffer: async () => new Uint8Array([n & 255]).buffer }, n, total);
    }
    return { total, cut: count > total };
  };
}

test('a 250-page PDF chosen on the desktop becomes 200 saved pages in two slide layers', async (t) => {
  const real = QZMedia.pdfPages;
  t.after(() => { QZMedia.pdfPages = real; });
  QZMedia.pdfPages = fakePdf(250);
  const w = started();
  const toasts = [];
  const el = w.doc.getElementById('toast');
  Object.defineProperty(el, 'textContent', { set: (v) => toasts.push(v), get: () => toasts[toasts.length - 1] });
  w.QZB.T = { dialog: { open: async (o) => { w.dialog = o; return '/show/Tour.2025.pdf'; } } };
  w.QZB.src = (p) => 'asset://' + p;
  fetchImpl = async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(8) });
  w.answer = async (cmd, args) => (cmd === 'slide_path' ? `/data/pdf/${args.deck}/${String(args.page).padStart(3, '0')}.jpg` : null);
  const before = w.app.state().L.length;
  await w.decks.importDeck();
  assert.deepEqual(plain(w.dialog), { multiple: false, filters: [{ name: 'PowerPoint o PDF', extensions: ['pptx', 'ppt', 'ppsx', 'pps', 'pdf'] }] });
  const S = w.app.state();
  assert.equal(S.L.length, before + 2);
  assert.deepEqual(plain(S.L.slice(before).map((l) => [l.name, l.banks[0].filter(Boolean).length])), [['Tour.2025 (1)', 100], ['Tour.2025 (2)', 100]]);
  const writes = w.calls.filter((c) => c[0] === 'write_bytes');
  assert.equal(writes.length, 200);
  const deck = w.calls[0][1].deck;
  assert.equal(S.L[before + 1].banks[0][99].path, `/data/pdf/${deck}/200.jpg`);
  assert.equal(S.L[before + 1].banks[0][99].src, `asset:///data/pdf/${deck}/200.jpg`);
  assert.deepEqual([toasts[0], toasts[1], toasts[200]], ['Convirtiendo el PDF…', 'Convirtiendo página 1 de 200…',
    'Convirtiendo página 200 de 200…']);
  assert.equal(toasts.at(-1), '200 diapositivas en "Tour.2025". Clic en una para proyectarla.');
});

test('a PDF that fails part way keeps its saved pages on disk and the show as it was', async (t) => {
  const real = QZMedia.pdfPages;
  t.after(() => { QZMedia.pdfPages = real; });
  QZMedia.pdfPages = fakePdf(10, 4);
  const w = started();
  w.QZB.T = { dialog: { open: async () => '/show/roto.PDF' } };
  fetchImpl = async () => ({ ok: true, arrayBuffer: async () => new ArrayBuffer(8) });
  w.answer = async (cmd, args) => (cmd === 'slide_path' ? `/data/pdf/${args.deck}/${args.page}.jpg` : null);
  const before = JSON.stringify(w.app.state());
  const log = console.error;
  console.error = () => {};
  try {
    await w.decks.importDeck();
  } finally {
    console.error = log;
  }
  assert.equal(w.calls.filter((c) => c[0] === 'write_bytes').length, 3);
  assert.equal(JSON.stringify(w.app.state()), before);
  assert.equal(w.toast(), 'No se pudo importar la presentación. Si tiene contraseña, quítasela.');
});
