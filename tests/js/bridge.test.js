'use strict';
// The bridge over the shell's page object, and the page object itself with a
// recording stand-in for the requests it makes to the shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { loadScripts, plain, SRC } = require('./lib/scripts');

const PAGE = path.join(__dirname, '..', '..', 'native', 'src', 'shell', 'page.js');
const FILES = 'http://127.0.0.1:40123/0123456789abcdef0123456789abcdef';

// A page with the shell's object for window `label`; `answer(url, init)`
// gives {status, body} for each request.
// `globals`: more of the page's surroundings (frames, clocks, the document).
function desktopPage(label, { allowed = true, answer = () => ({ status: 200, body: 'null' }), globals = {} } = {}) {
  const requests = [];
  const ctx = vm.createContext({ console, setTimeout, Headers, encodeURIComponent, ...globals });
  ctx.window = vm.runInContext('this', ctx);
  ctx.fetch = async (url, init) => {
    requests.push({ url, init });
    const { status, body, type } = answer(url, init);
    return { ok: status >= 200 && status < 300, status, text: async () => body,
      headers: new Headers({ 'content-type': type || 'application/json' }),
      arrayBuffer: async () => new Uint8Array(body).buffer };
  };
  const fill = { '@KEY@': '"k3y"', '@LABEL@': JSON.stringify(label), '@FILES@': JSON.stringify(FILES),
    '@ALLOWED@': String(allowed), '@AUTOMATION@': 'false' };
  const page = fs.readFileSync(PAGE, 'utf8').replace(/@[A-Z]+@/g, (m) => fill[m]);
  vm.runInContext(page, ctx, { filename: PAGE });
  vm.runInContext(fs.readFileSync(path.join(SRC, 'bridge.js'), 'utf8'), ctx);
  return { ctx, QZB: ctx.QZB, requests };
}

test('outside the shell the bridge falls back to plain-browser answers', async () => {
  const { QZB } = loadScripts(['bridge.js']);
  assert.deepEqual(Object.keys(QZB), ['desk', 'T', 'emit', 'listen', 'src', 'invoke', 'label', 'hold']);
  assert.equal(QZB.hold(() => true), undefined);
  assert.equal(QZB.desk, false);
  assert.equal(QZB.T, undefined);
  assert.equal(QZB.label(), 'main');
  assert.equal(QZB.src('/home/a b/x.mp4'), '/home/a b/x.mp4');
  assert.equal(await QZB.emit('qz-hello', { label: 'x' }), undefined);
  const stop = await QZB.listen('qz-state', () => assert.fail('called'));
  assert.equal(typeof stop, 'function');
  stop();
  await assert.rejects(QZB.invoke('read_text', { path: '/x' }));
});

test('in a shell window: desk, label and local-file URLs', () => {
  const { QZB } = desktopPage('output-disp-2');
  assert.equal(QZB.desk, true);
  assert.equal(QZB.label(), 'output-disp-2');
  assert.equal(QZB.T.label, 'output-disp-2');
  const cases = [
    ['/home/a b/ñ.mp4', FILES + '/home/a%20b/%C3%B1.mp4'],
    ['/media/#1 ?x%.png', FILES + '/media/%231%20%3Fx%25.png'],
    ['/a/b/', FILES + '/a/b/'],
  ];
  for (const [p, url] of cases) assert.equal(QZB.src(p), url);
});

test('invoke sends JSON arguments with the key and settles by the answer', async () => {
  const { QZB, requests } = desktopPage('main', {
    answer: (url) => (url.endsWith('/read_text') ? { status: 200, body: '"hola"' } : { status: 500, body: '"Command x y not found"' }),
  });
  assert.equal(await QZB.invoke('read_text', { path: '/tmp/a' }), 'hola');
  await assert.rejects(QZB.invoke('x y'), (e) => e === 'Command x y not found');
  assert.equal(requests[0].url, 'trelvix://app/__cmd/read_text');
  assert.equal(requests[0].init.method, 'POST');
  assert.equal(requests[0].init.headers['x-trelvix-key'], 'k3y');
  assert.equal(requests[0].init.headers['x-trelvix-body'], 'json');
  assert.equal(requests[0].init.body, '{"path":"/tmp/a"}');
  assert.equal(requests[1].url, 'trelvix://app/__cmd/x%20y');
  assert.equal(requests[1].init.body, '{}');
});

test('a byte answer comes back as bytes, a failed one as its text', async () => {
  const { QZB } = desktopPage('main', {
    answer: (url) => (url.endsWith('/rec_take') ? { status: 200, body: [0, 255, 0x66, 0x74], type: 'application/octet-stream' }
      : { status: 500, body: '"No hay ninguna grabación en curso."' }),
  });
  const got = await QZB.invoke('rec_take');
  assert.equal(got.constructor.name, 'Uint8Array');
  assert.deepEqual([...got], [0, 255, 0x66, 0x74]);
  await assert.rejects(QZB.invoke('rec_stop'), (e) => e === 'No hay ninguna grabación en curso.');
});

test('invoke sends a byte array as the body with only the page headers named', async () => {
  const { ctx, requests } = desktopPage('main');
  await vm.runInContext(`QZB.invoke('write_bytes', new Uint8Array([1, 2, 255]),
    { headers: { 'X-Path': '%2Ftmp%2Fa%20b.mp4', 'x-append': '1', 'x-trelvix-key': 'forged' } })`, ctx);
  const { init } = requests[0];
  assert.deepEqual([...init.body], [1, 2, 255]);
  assert.equal(init.headers['x-trelvix-body'], 'raw');
  assert.equal(init.headers['x-trelvix-key'], 'k3y');
  assert.equal(init.headers['x-path'], '%2Ftmp%2Fa%20b.mp4');
  assert.equal(init.headers['x-trelvix-headers'], 'x-path,x-append');
});

test('listen hands the payload alone, stops on request, and emit checks names', async () => {
  const { QZB, ctx, requests } = desktopPage('stage');
  const got = [];
  const stop = await QZB.listen('qz-state', (p) => got.push(p));
  ctx.__TRELVIX_SHELL__.__deliver('qz-state', { L: [1] });
  ctx.__TRELVIX_SHELL__.__deliver('qz-tick', { bass: 1 });
  stop();
  ctx.__TRELVIX_SHELL__.__deliver('qz-state', { L: [2] });
  assert.deepEqual(plain(got), [{ L: [1] }]);
  await QZB.emit('qz-hello', { label: 'stage' });
  assert.equal(requests[0].url, 'trelvix://app/__shell/event/emit');
  assert.deepEqual(JSON.parse(requests[0].init.body), { event: 'qz-hello', payload: { label: 'stage' } });
  await assert.rejects(QZB.emit('qz hello', 1));
  await assert.rejects(QZB.listen('qz.hello', () => {}));
  assert.equal(requests.length, 1);
});

// A page with a hand-run frame clock: frames run when the test says, the
// timers by their time (the test's own clock, in ms).
function framedPage({ hidden = false } = {}) {
  const frames = [];
  const timers = [];
  let now = 0;
  const page = desktopPage('main', { globals: {
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms) => timers.push({ at: now + ms, fn }),
    performance: { now: () => now },
    document: { visibilityState: hidden ? 'hidden' : 'visible' },
  } });
  const frame = (ms = 16) => {
    now += ms;
    const due = frames.splice(0);
    for (const fn of due) fn(now);
  };
  const wait = (ms) => {
    now += ms;
    for (const t of timers.filter((x) => x.at <= now)) { timers.splice(timers.indexOf(t), 1); t.fn(); }
  };
  return { ...page, frame, wait };
}

test('a batch of receiver events counts as taken at the next frame, later while the page holds, a second at most', async () => {
  const taken = [];
  const tick = () => new Promise((r) => setImmediate(r));
  const { ctx, QZB, frame, wait } = framedPage();
  const shell = ctx.__TRELVIX_SHELL__;
  shell.__settled().then(() => taken.push('a'));
  shell.__settled().then(() => taken.push('b'));
  await tick();
  assert.deepEqual(taken, [], 'not before a frame');
  frame();
  await tick();
  assert.deepEqual(taken, ['a', 'b'], 'both batches of one frame at its end');

  // While the page holds, frame after frame; then at the first frame it does not.
  let busy = 3;
  QZB.hold(() => busy > 0);
  shell.__settled().then(() => taken.push('c'));
  for (; busy > 0; busy--) { frame(); await tick(); assert.deepEqual(taken, ['a', 'b'], `held with ${busy} to go`); }
  frame();
  await tick();
  assert.deepEqual(taken, ['a', 'b', 'c']);

  // A page that holds for ever lets the next batch come after a second.
  QZB.hold(() => true);
  shell.__settled().then(() => taken.push('d'));
  for (let i = 0; i < 62; i++) frame();
  await tick();
  assert.deepEqual(taken, ['a', 'b', 'c']);
  frame(40);
  await tick();
  assert.deepEqual(taken, ['a', 'b', 'c', 'd']);
  // A hold that throws holds nothing.
  QZB.hold(() => { throw new Error('x'); });
  shell.__settled().then(() => taken.push('e'));
  frame();
  await tick();
  assert.equal(taken.at(-1), 'e');
  // Without frames (a view that draws none) the timer answers.
  QZB.hold(null);
  shell.__settled().then(() => taken.push('f'));
  wait(249);
  await tick();
  assert.equal(taken.at(-1), 'e');
  wait(1);
  await tick();
  assert.equal(taken.at(-1), 'f');
});

test('a hidden page answers by a timer at the frame rate', async () => {
  const { ctx, wait } = framedPage({ hidden: true });
  let done = false;
  ctx.__TRELVIX_SHELL__.__settled().then(() => { done = true; });
  wait(15);
  await new Promise((r) => setImmediate(r));
  assert.equal(done, false);
  wait(1);
  await new Promise((r) => setImmediate(r));
  assert.equal(done, true);
});

test('path helpers follow POSIX paths', () => {
  const { QZB } = desktopPage('main');
  const { dirname, join } = QZB.T.path;
  const dirs = [['/a/b/show.trelvix', '/a/b'], ['/show.trelvix', '/'], ['/a/b/', '/a'], ['/', '/'], ['show', '.'], ['a/b', 'a']];
  for (const [p, d] of dirs) assert.equal(dirname(p), d, p);
  const joins = [[['/a/b', 'medios/x.mp4'], '/a/b/medios/x.mp4'], [['/a/b/', 'x'], '/a/b/x'], [['/a', '/abs/x'], '/abs/x'],
    [['/a', 'medios', 'x.png'], '/a/medios/x.png'], [['', 'x'], 'x']];
  for (const [parts, j] of joins) assert.equal(join(...parts), j, parts.join(' + '));
});

test('alert and confirm become native boxes; other windows keep the shell closed', async () => {
  const { ctx, requests } = desktopPage('main', {
    answer: (url) => ({ status: 200, body: url.endsWith('/dialog/ask') ? 'true' : 'null' }),
  });
  vm.runInContext('alert("Hola")', ctx);
  assert.equal(await vm.runInContext('confirm("¿Seguro?")', ctx), true);
  assert.deepEqual(requests.map((r) => [r.url, JSON.parse(r.init.body).message]), [
    ['trelvix://app/__shell/dialog/message', 'Hola'],
    ['trelvix://app/__shell/dialog/ask', '¿Seguro?'],
  ]);

  const other = desktopPage('helper', { allowed: false });
  await assert.rejects(other.QZB.T.window.monitors(), /no tiene permiso/);
  await assert.rejects(other.QZB.emit('qz-hello', {}), /no tiene permiso/);
  assert.equal(other.requests.length, 0);
  await other.QZB.invoke('read_text', { path: '/x' });
  assert.equal(other.requests.length, 1);
});

test('window handles report created and error from the creation', async () => {
  const { QZB } = desktopPage('main', {
    answer: (url, init) => (JSON.parse(init.body).label === 'stage' ? { status: 200, body: 'null' } : { status: 500, body: '"no"' }),
  });
  const seen = [];
  const ok = QZB.T.window.create('stage', { url: 'stage.html' });
  ok.once('created', (e) => seen.push(['created', e.label]));
  ok.once('error', () => seen.push(['error']));
  const bad = QZB.T.window.create('x', { url: 'stage.html' });
  bad.once('error', (e) => seen.push(['error', e.payload]));
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(seen, [['created', 'stage'], ['error', 'no']]);
});
