'use strict';
// Show tools against a started control window (fake document, settable
// clock): actions, capture, moments, macros, kit control ids and switches.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control, T0 } = require('./lib/control');
const { plain } = require('./lib/scripts');

// A started window with every tool switched on; toasts are recorded.
function started(on = { preview: true, notice: true, titles: true, over: true, moments: true, macros: true, stage: true }) {
  const w = control({ ids: ['toast'], storage: { 'trelvix-tools': JSON.stringify({ on, open: true, tab: '' }) } });
  w.app.start();
  const S = w.app.state();
  const tools = w.app.mods.tools;
  const I = tools.internal;
  const toasts = [];
  const el = w.doc.getElementById('toast');
  const last = () => el.textContent;
  const k = S.kit;
  k.titles.push({ id: 't1', name: 'Ana', sub: 'Voz' });
  k.notices.push({ id: 'n1', text: 'Hola', mode: 'corre' });
  k.over.push({ id: 'o1', kind: 'logo', name: 'logo.png', path: '/x/logo.png', src: 'asset:///x/logo.png', pos: 1, size: 0.14, op: 1, on: false });
  const id = (li, ci, b = S.bank) => S.L[li].banks[b][ci].id;
  return Object.assign(w, { S, tools, I, toasts, last, k, id });
}

test('actions run against the show as it is, a missing target does nothing', () => {
  const w = started();
  const { S, I, k, id, clock } = w;
  S.banks.push({ name: 'B2' });
  for (const l of S.L) l.banks.push(l.banks[0].map(() => null));
  S.L[0].banks[1][0] = Object.assign({}, S.L[0].banks[0][3], { id: 'far' });
  clock.t = T0 + 5000;
  const cases = [
    // action, check after running it
    ['clip/' + id(0, 2), () => S.L[0].act === id(0, 2)],
    ['clip/far', () => S.L[0].act === 'far'],
    ['clip/gone', () => S.L[0].act === 'far'],
    ['off/' + S.L[1].id, () => S.L[1].act === null],
    ['off/nolayer', () => S.L[0].act === 'far'],
    ['title/t1', () => k.title.on && k.title.id === 't1' && k.title.name === 'Ana' && k.title.at === T0 + 5000],
    ['title/zz', () => k.title.on && k.title.id === 't1'],
    ['title-off', () => !k.title.on],
    ['notice/n1', () => k.notice.on && k.notice.text === 'Hola' && k.notice.mode === 'corre'],
    ['notice-off', () => !k.notice.on],
    ['over/o1/1', () => k.over[0].on === true],
    ['over/o1/x', () => k.over[0].on === false],
    ['bank/2', () => S.bank === 1],
    ['bank/5', () => S.bank === 1],
    ['bank/0', () => S.bank === 1],
    ['bank/1', () => S.bank === 0],
    ['blackout-on', () => S.black === true],
    ['blackout-on', () => S.black === true],
    ['blackout-off', () => !S.black],
    ['clear', () => S.L.every((l) => l.act === null)],
    ['whatever', () => true],
  ];
  for (const [a, ok] of cases) {
    I.run(a);
    assert.ok(ok(), a);
  }
});

test('action labels name what they act on, or that it is gone', () => {
  const { S, I, id, app } = started();
  const c = S.L[0].banks[0][1];
  const bank = typeof S.banks[0] === 'object' ? S.banks[0].name : S.banks[0];
  const cases = [
    ['clip/' + id(0, 1), S.L[0].name + ': ' + app.clipName(c)],
    ['clip/gone', 'Clip que ya no existe'],
    ['off/' + S.L[1].id, 'Apagar ' + S.L[1].name],
    ['off/gone', 'Apagar layer'],
    ['title/t1', 'Cintillo: Ana'], ['title/gone', 'Cintillo: borrado'], ['title-off', 'Quitar cintillo'],
    ['notice/n1', 'Aviso: Hola'], ['notice/gone', 'Aviso: borrado'], ['notice-off', 'Quitar aviso'],
    ['over/o1/1', 'Mostrar logo.png'], ['over/o1/0', 'Ocultar logo.png'], ['over/gone/1', 'Mostrar imagen'],
    ['bank/1', 'Ir al banco ' + bank], ['bank/9', 'Ir al banco 9'],
    ['clear', 'Apagar todo'], ['blackout-on', 'Blackout'], ['blackout-off', 'Quitar blackout'], ['raro/1', 'raro/1'],
  ];
  for (const [a, want] of cases) assert.equal(I.label(a), want, a);
  const ch = I.choices();
  const texts = ch.map((x) => x[1]);
  assert.ok(texts[0].startsWith('Lanzar ' + S.L[0].name + ': '));
  assert.deepEqual(plain(texts.slice(-3)), ['Apagar todo', 'Blackout', 'Quitar blackout']);
  const order = ['Apagar ' + S.L[0].name, 'Mostrar cintillo: Ana', 'Quitar cintillo', 'Mostrar aviso: Hola', 'Quitar aviso',
    'Mostrar logo.png', 'Ocultar logo.png'].map((t) => texts.indexOf(t));
  assert.ok(order.every((v, i) => v > 0 && (i === 0 || v > order[i - 1])), String(order));
});

test('capture follows the switches: titles, notices, frames and logos only when on', () => {
  const cases = [
    [{ titles: true, notice: true, over: true }, (S) => [...S.L.map((l) => (l.act ? 'clip/' + l.act : 'off/' + l.id)), 'title/t1', 'notice-off', 'over/o1/1', 'blackout-off']],
    [{ titles: true }, (S) => [...S.L.map((l) => (l.act ? 'clip/' + l.act : 'off/' + l.id)), 'title-off', 'blackout-off']],
    [{ notice: true }, (S) => [...S.L.map((l) => (l.act ? 'clip/' + l.act : 'off/' + l.id)), 'notice-off', 'blackout-off']],
    [{}, (S) => [...S.L.map((l) => (l.act ? 'clip/' + l.act : 'off/' + l.id)), 'blackout-off']],
  ];
  for (const [on, want] of cases) {
    const { S, I, k } = started(Object.assign({ preview: true }, on));
    S.L[1].act = null;
    k.over[0].on = true;
    if (on.titles) I.showTitle('t1');
    const got = plain(I.capture());
    // With the titles tool off nothing showed: `title-off` only when it is on but hidden.
    if (on.titles && !on.notice) { I.hideTitle(); assert.deepEqual(plain(I.capture()), want(S)); continue; }
    assert.deepEqual(got, want(S), JSON.stringify(on));
    assert.ok(got.includes('off/' + S.L[1].id));
  }
});

test('moments: next, previous and numbered steps, with the messages at the ends', () => {
  const { S, I, k, tools, last, id } = started();
  tools.exec(['moment', 'next']);
  assert.equal(last(), 'Todavía no hay pasos.');
  assert.equal(k.moment, -1);
  k.moments.push({ id: 'm1', name: 'Uno', actions: ['clip/' + id(0, 1), 'notice/n1'] },
    { id: 'm2', name: 'Dos', actions: ['clip/' + id(0, 3), 'notice-off', 'title/t1'] });
  const steps = [
    // control id words, moment after, check
    [['moment', 'prev'], -1, 'No hay más pasos.'],
    [['moment', 'next'], 0, () => S.L[0].act === id(0, 1) && k.notice.on],
    [['moment', 'next'], 1, () => S.L[0].act === id(0, 3) && !k.notice.on && k.title.on],
    [['moment', 'next'], 1, 'No hay más pasos.'],
    [['moment', 'prev'], 0, () => S.L[0].act === id(0, 1)],
    [['moment', '2'], 1, () => S.L[0].act === id(0, 3)],
    [['moment', '3'], 1, 'No hay más pasos.'],
    [['moment', 'x'], 1, null],
  ];
  for (const [parts, at, check] of steps) {
    w_reset();
    tools.exec(parts);
    assert.equal(k.moment, at, parts.join('/'));
    if (typeof check === 'string') assert.equal(last(), check, parts.join('/'));
    else if (check) assert.ok(check(), parts.join('/'));
  }
  function w_reset() { /* toasts are read from the last message */ }
  // Switched off: the moment ids do nothing.
  tools.internal.prefs.on.moments = false;
  tools.exec(['moment', '1']);
  assert.equal(k.moment, 1);
});

test('a moment captured with notices on clears a notice; captured with frames off leaves them', () => {
  const w = started({ preview: true, notice: true, moments: true });
  const { I, k, tools } = w;
  k.moments.push({ id: 'm', name: 'A', actions: I.capture() });
  k.over[0].on = true;
  I.showNotice(k.notices[0]);
  assert.ok(k.notice.on);
  tools.exec(['moment', '1']);
  assert.equal(k.notice.on, false);
  assert.equal(k.over[0].on, true);
});

test('panel fields keep to their ranges; "Bajar" on the last step changes nothing', async () => {
  const { I, k } = started();
  const field = (f, value, id) => ({ dataset: id ? { f, id } : { f }, value });
  const cases = [
    ['osize', '0.9', 'o1', () => k.over[0].size, 0.6],
    ['osize', '0.6', 'o1', () => k.over[0].size, 0.6],
    ['smin', '0', null, () => k.stage.secs, 60],
    ['smin', '601', null, () => k.stage.secs, 36000],
    ['smin', '600', null, () => k.stage.secs, 36000],
  ];
  for (const [f, value, id, read, want] of cases) {
    I.write(field(f, value, id));
    assert.equal(read(), want, f + ' ' + value);
  }
  k.moments.push({ id: 'm1', name: 'Uno', actions: [] }, { id: 'm2', name: 'Dos', actions: [] });
  k.moment = 1;
  await I.op({ dataset: { t: 'mdown', id: 'm2' } });
  assert.deepEqual(plain(k.moments).map((m) => m && m.id), ['m1', 'm2']);
  assert.equal(k.moment, 1);
  await I.op({ dataset: { t: 'mdown', id: 'm1' } });
  assert.deepEqual(plain(k.moments).map((m) => m.id), ['m2', 'm1']);
});

test('a macro runs its steps in order, skips a deleted clip and reports past the end', () => {
  const { S, I, k, tools, last, id } = started();
  k.macros.push({ id: 'x1', name: 'Todo', actions: ['clip/' + id(0, 1), 'clip/borrado', 'bank/1', 'clip/' + id(0, 4), 'title/t1', 'blackout-on'] });
  assert.equal(k.macros[0].actions.map(I.label)[1], 'Clip que ya no existe');
  tools.exec(['macro', '1']);
  assert.equal(S.L[0].act, id(0, 4), 'the later clip action wins');
  assert.ok(k.title.on && S.black);
  tools.exec(['macro', '2']);
  tools.internal.prefs.on.macros = false;
  S.black = false;
  tools.exec(['macro', '1']);
  assert.equal(S.black, false, 'switched off: nothing runs');
  tools.internal.prefs.on.moments = true;
  k.moments.push({ id: 'm', name: 'A', actions: [] });
  tools.exec(['moment', 'next']);
  tools.exec(['moment', 'next']);
  assert.equal(last(), 'No hay más pasos.');
});

test('notices and titles: blank text refused, shown again restarts, hiding only when on', () => {
  const { I, k, tools, last, clock } = started();
  k.notice.text = '   ';
  assert.equal(I.showNotice(), false);
  assert.equal(last(), 'Escribe el texto del aviso.');
  assert.equal(k.notice.on, false);
  k.notice.text = 'Bienvenidos';
  clock.t = T0 + 1000;
  I.showNotice();
  clock.t = T0 + 2000;
  I.showNotice();
  assert.deepEqual([k.notice.on, k.notice.at], [true, T0 + 2000]);
  clock.t = T0 + 3000;
  tools.exec(['notice-off']);
  clock.t = T0 + 4000;
  tools.exec(['notice-off']);
  assert.deepEqual([k.notice.on, k.notice.at], [false, T0 + 3000]);
  // notice-off works whatever the switches.
  I.showNotice();
  tools.internal.prefs.on = { preview: true };
  tools.exec(['notice-off']);
  assert.equal(k.notice.on, false);
  k.titleStyle = 'neon';
  I.showTitle('t1');
  assert.equal(k.title.style, 'neon');
  I.showTitle('nope');
  assert.equal(k.title.id, 't1');
});

test('switching tools off takes their graphics off air and keeps their data; preview reaches the engine', () => {
  const w = started();
  const { I, k, tools, engine } = w;
  const calls = [];
  engine.setPreview = (on) => calls.push(on);
  I.showTitle('t1');
  I.showNotice(k.notices[0]);
  k.over[0].on = true;
  Object.assign(tools.internal.prefs.on, { titles: false, notice: false, over: false, preview: false });
  tools.apply();
  assert.deepEqual([k.title.on, k.notice.on, k.over[0].on], [false, false, false]);
  assert.equal(k.titles.length, 1);
  tools.internal.prefs.on.titles = true;
  tools.apply();
  assert.equal(k.title.on, false, 'switching on again does not bring it back');
  assert.deepEqual(calls, [false, false]);
});

test('stored switches: only a value with `on` counts, merged over the defaults', () => {
  const cases = [
    [null, { on: { preview: true }, open: true, tab: '' }],
    ['{bad', { on: { preview: true }, open: true, tab: '' }],
    ['{"open":false}', { on: { preview: true }, open: true, tab: '' }],
    ['{"on":{"notice":true},"open":false}', { on: { preview: true, notice: true }, open: false, tab: '' }],
    ['{"on":{"preview":false,"x":true},"tab":"notice"}', { on: { preview: false }, open: true, tab: '' }],
  ];
  for (const [text, want] of cases) {
    const w = control({ ids: ['toast'], storage: text === null ? {} : { 'trelvix-tools': text } });
    w.app.start();
    const p = plain(w.app.mods.tools.internal.prefs);
    // The open tab falls back to one of the switched-on panels.
    assert.deepEqual(p, want.tab === '' && p.on.notice ? Object.assign(want, { tab: 'notice' }) : want, String(text));
  }
});
