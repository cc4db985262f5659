'use strict';
// Opening a big project in steps: the text parsed member by member and the
// show revived a layer at a time give exactly what the one-go parse and
// revive give, refuse what they refuse, and keep the show on air until the
// new one is whole.
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { isDeepStrictEqual } = require('node:util');
const { control } = require('./lib/control');
const { table, mutated, base } = require('./lib/hostile');
const { gridShow } = require('./lib/shows');

// Texts a parse in steps must treat as JSON.parse does.
function texts() {
  const big = JSON.stringify(gridShow(3, 4, 30));
  const show = JSON.stringify(base());
  return [
    ...table().map(([name, text]) => [name, text]),
    ...mutated(40, 7).map((s, i) => ['mutated ' + i, typeof s === 'string' ? s : JSON.stringify(s)]),
    ['a big show', big],
    ['white space everywhere', ' \n\t{ "L" : [ { "id" :"a" , "banks":[ [ null , {"k":"gen","g":"plasma"} ] ] } ] , "x" : [ ] , "y":{ } }\r\n'],
    ['strings holding brackets, quotes and backslashes', '{"L":[{"name":"a]}\\"[{\\\\","banks":[["\\\\",{"t":"\\"}"}]]}],"e":"\\u005d"}'],
    ['keys twice, the last wins in the first place', '{"a":1,"L":[{"x":1,"x":{"y":[2]}}],"a":[3]}'],
    ['own __proto__ keys', '{"__proto__":{"polluted":1},"L":[{"__proto__":[1],"banks":[[{"__proto__":null}]]}]}'],
    ['numbers', '[0,-0,1e5,-1.5E-3,12345678901234567890,[0.1,[2,[3,[4,[5]]]]]]'],
    ['a plain value', ' "texto" '], ['a number', '7'], ['null', 'null'],
    ['a show with one byte-order mark left', '\uFEFF' + show],
    ...['', ' ', '{', '}', '[1,]', '{"a":1,}', '{"a" 1}', '{"a":1 "b":2}', '[1 2]', '{"a":1}x', '{a:1}', '"abc',
      '[1]]', '{"L":[{"banks":[[' + '['.repeat(5000), '{"L":[{"banks":[["\\x"]]}]}', '{"L":[{"banks":[[tru]]}]}',
      '[' + '"a\nb"' + ']', '{"L":[{"banks":[[1,,2]]}]}', show.slice(0, -1), show + ',', '{"":{"":{"":{"":{"":[}}}}}'].map((t) => ['not JSON: ' + t.slice(0, 30), t]),
  ];
}

// The outcome of a parse: its text (keys in their order), or the error's kind.
function outcome(parse) {
  let v;
  try {
    v = parse();
  } catch (e) {
    return 'throws ' + e.constructor.name;
  }
  try {
    return 'value ' + JSON.stringify(v);
  } catch (e) {
    return 'a value too deep to write';
  }
}

test('a text parsed in steps is what JSON.parse makes of it, or refused as JSON.parse refuses it', () => {
  const { ctx } = control();
  const M = ctx.QZModel;
  for (const [name, text] of texts()) {
    const want = outcome(() => JSON.parse(text));
    const got = outcome(() => M.drain(M.parseSteps(text)));
    assert.equal(got.startsWith('throws') ? got.replace(/RangeError/, 'SyntaxError') : got, want, name);
    if (name === 'own __proto__ keys') {
      const v = M.drain(M.parseSteps(text));
      assert.equal(Object.getPrototypeOf(v.L[0]), Object.getPrototypeOf(v), 'no prototype was set');
      assert.equal(Object.getOwnPropertyDescriptor(v.L[0], '__proto__').value.length, 1);
      assert.deepEqual(Object.keys(v.L[0]), ['__proto__', 'banks']);
    }
  }
  // A big show is taken in many steps, each a member of a row's size or less.
  let steps = 0;
  const it = M.parseSteps(JSON.stringify(gridShow(16, 4, 100)));
  while (!it.next().done) steps++;
  assert.ok(steps > 16 * 4, `${steps} steps`);
});

test('a show revived a layer at a time is the show revived at once', () => {
  const { ctx } = control();
  const model = () => {
    let n = 0;
    return ctx.QZModel({ QZ: ctx.QZ, QZB: ctx.QZB, QZTools: ctx.QZTools, uid: () => 'u' + (n++).toString(36), now: () => 1234 });
  };
  for (const [name, text] of [...table(), ...mutated(60, 3).map((s, i) => ['mutated ' + i, JSON.stringify(s)]),
    ['grid', JSON.stringify(gridShow(5, 3, 12))]]) {
    let d1, d2;
    try { d1 = JSON.parse(text); d2 = JSON.parse(text); } catch (e) { continue; }
    const a = model();
    const b = model();
    const once = a.revive(d1);
    const it = b.reviving(d2);
    let r;
    let steps = 0;
    while (!(r = it.next()).done) steps++;
    assert.equal(r.value === null, once === null, name);
    if (once) {
      assert.equal(b.serialize(r.value), a.serialize(once), name);
      assert.ok(steps >= once.L.length, name);
    }
  }
});

test('opening a big project: the show on air stays until the new one is whole, which is the one-go result', async () => {
  // Timers run one at a time by the test, whatever their delay; a clock
  // that moves a millisecond at each look, so the work is cut in slices.
  const start = () => {
    const timers = new Map();
    let id = 0;
    let ms = 0;
    const w = control({ ids: ['toast', 'missModal', 'missTxt'], env: {
      perf: () => ++ms,
      setTimeout: (fn) => { timers.set(++id, fn); return id; },
      clearTimeout: (k) => timers.delete(k),
    } });
    w.QZB.T = { path: { dirname: (p) => p.slice(0, p.lastIndexOf('/')), join: (...a) => a.join('/') }, dialog: {} };
    w.QZB.invoke = async (cmd, args) => (cmd === 'files_exist' ? args.files.map(() => true) : null);
    w.app.start();
    w.next = async () => {
      await new Promise(setImmediate);
      const [k, fn] = timers.entries().next().value || [];
      if (!fn) return false;
      timers.delete(k);
      fn();
      return true;
    };
    return w;
  };
  const show = gridShow(8, 6, 100);
  show.L[3].name = 'Año 🎛';
  const text = JSON.stringify(show);
  assert.ok(text.length > 1 << 18, 'long enough to be read in steps');
  const w = start();
  const toast = w.doc.getElementById('toast');
  const before = w.app.state();
  // Rows of 100 clips turned into text (the undo's and the autosave's).
  const json = vm.runInContext('JSON', w.ctx);
  const stringify = json.stringify;
  let rowTexts = 0;
  json.stringify = (v, ...rest) => {
    if (Array.isArray(v) && v.length === 100) rowTexts++;
    return stringify(v, ...rest);
  };
  const opening = w.app.applyProject(text, '/shows/grande.trelvix');
  let slices = 0;
  for (;;) {
    rowTexts = 0;
    const more = await w.next();
    if (w.app.state() !== before || !more) break;
    slices++;
  }
  json.stringify = stringify;
  assert.ok(slices > 20, `the show on air stayed for ${slices} slices`);
  assert.notEqual(w.app.state(), before);
  // The slice that put the new show on air wrote a slice's worth of its 48
  // rows (the undo's last, the autosave's first), not all of them for the
  // undo history at once.
  assert.ok(rowTexts < 24, `${rowTexts} rows written in the slice of the swap`);
  while (toast.textContent !== 'Proyecto abierto.' && await w.next());
  await opening;
  assert.equal(toast.textContent, 'Proyecto abierto.');
  const once = start();
  assert.equal(once.app.revive(JSON.parse(text)), true);
  assert.equal(w.app.serialize(), once.app.serialize());
  assert.equal(w.storage.map.get('trelvix-v7'), w.app.serialize(), 'the autosave holds it');
  // The history starts from the opened show: an edit undone gives it back,
  // the rows the edit did not touch still the show's own.
  const opened = w.app.serialize();
  const S = w.app.state();
  const untouched = S.L[5].banks[2];
  S.L[0].banks[1][3] = null;
  w.app.commit();
  while (await w.next());
  w.app.mods.edit.undo();
  // (an undone step rebuilds the layers, so their keys may come in another order)
  assert.ok(isDeepStrictEqual(JSON.parse(w.app.serialize()), JSON.parse(opened)), 'the undo gives the opened show back');
  assert.equal(w.app.state().L[5].banks[2], untouched, 'an unchanged row is not read back');
});
