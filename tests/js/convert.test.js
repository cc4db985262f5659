'use strict';
// Video conversion from the control window: whether the converter is there,
// one conversion at a time, throttled progress and the operator's messages.
const test = require('node:test');
const assert = require('node:assert/strict');
const { control } = require('./lib/control');

const tick = () => new Promise((r) => setImmediate(r));

// A control window whose bridge answers convert_available with `available`
// (a value, or an Error for a rejection) and lets the test settle convert_video.
async function started(opts = {}, available = true) {
  const w = control(opts);
  w.calls = [];
  w.listens = [];
  w.unlistened = 0;
  w.pending = [];
  w.QZB.invoke = (cmd, args) => {
    w.calls.push([cmd, JSON.parse(JSON.stringify(args))]);
    if (cmd === 'convert_available') return available instanceof Error ? Promise.reject(available.message) : Promise.resolve(available);
    return new Promise((resolve, reject) => w.pending.push({ resolve, reject }));
  };
  w.QZB.listen = (name, fn) => {
    w.listens.push(name);
    w.QZB.handlers[name] = fn;
    return Promise.resolve(() => { w.unlistened++; delete w.QZB.handlers[name]; });
  };
  w.app.start();
  await tick();
  w.toast = () => w.doc.getElementById('toast').textContent;
  w.event = (payload) => w.QZB.handlers['qz-convert'](payload);
  return w;
}

test('the converter is asked for once at start; only a true answer enables conversion', async () => {
  for (const [answer, can] of [[true, true], [false, false], ['true', false], [new Error('Command x not found'), false]]) {
    const w = await started({}, answer);
    assert.deepEqual(w.calls, [['convert_available', {}]]);
    assert.equal(w.app.canConvert(), can, String(answer));
    assert.equal(w.app.ctx.canConvert(), can);
  }
  const web = await started({ desk: false });
  assert.deepEqual(web.calls, []);
  assert.equal(web.app.canConvert(), false);
});

test('a conversion shows its start, throttled progress of its own id and the result', async () => {
  const w = await started();
  const done = w.app.convertVideo('C:\\Videos\\fiesta final.avi');
  await tick();
  assert.deepEqual(w.listens.filter((n) => n === 'qz-convert'), ['qz-convert']);
  assert.equal(w.toast(), 'Convirtiendo "fiesta final.avi"… puede tardar unos minutos. Puedes seguir trabajando.');
  const [cmd, args] = w.calls[1];
  assert.equal(cmd, 'convert_video');
  assert.deepEqual(Object.keys(args), ['path', 'id']);
  assert.equal(args.path, 'C:\\Videos\\fiesta final.avi');
  assert.match(args.id, /^[0-9a-z]{8}$/);

  const steps = [
    // [perf ms, payload, toast afterwards]
    [1000, { id: 'otro1234', pct: 50 }, 'Convirtiendo "fiesta final.avi"… puede tardar unos minutos. Puedes seguir trabajando.'],
    [1000, { id: args.id, pct: 3 }, 'Convirtiendo "fiesta final.avi"… 3 %'],
    [1800, { id: args.id, pct: 9 }, 'Convirtiendo "fiesta final.avi"… 3 %'],
    [1801, { id: args.id, pct: 42.5 }, 'Convirtiendo "fiesta final.avi"… 43 %'],
    [2500, { id: args.id, pct: 60 }, 'Convirtiendo "fiesta final.avi"… 43 %'],
    [2700, { id: args.id, pct: 100 }, 'Convirtiendo "fiesta final.avi"… 100 %'],
  ];
  for (const [perf, payload, shown] of steps) {
    w.clock.perf = perf;
    w.event(payload);
    assert.equal(w.toast(), shown, JSON.stringify(payload));
  }
  w.pending[0].resolve('/home/ana/Videos/fiesta final (convertido).mp4');
  assert.equal(await done, '/home/ana/Videos/fiesta final (convertido).mp4');
  assert.equal(w.toast(), 'Listo: "fiesta final (convertido).mp4"');
  assert.equal(w.unlistened, 1);

  // The flag is down again: the next conversion is accepted.
  const next = w.app.convertVideo('/v/b.mkv');
  await tick();
  assert.equal(w.calls.length, 3);
  w.pending[1].resolve('/v/b (convertido).mp4');
  assert.equal(await next, '/v/b (convertido).mp4');
});

test('a second conversion while one runs is refused and leaves the first alone', async () => {
  const w = await started();
  const first = w.app.convertVideo('/v/a.avi');
  await tick();
  assert.equal(await w.app.convertVideo('/v/b.avi'), null);
  assert.equal(w.toast(), 'Ya se está convirtiendo otro video. Espera a que termine.');
  assert.equal(w.calls.filter(([c]) => c === 'convert_video').length, 1);
  assert.equal(w.listens.filter((n) => n === 'qz-convert').length, 1);
  w.pending[0].resolve('/v/a (convertido).mp4');
  assert.equal(await first, '/v/a (convertido).mp4');
});

test('a failed conversion shows the first 180 characters of its text and gives nothing', async () => {
  const w = await started();
  const long = 'No se pudo convertir el video. libx264: ' + 'línea de error ñ 🎞 | '.repeat(20);
  for (const text of [long, 'No se encontró el archivo.']) {
    const p = w.app.convertVideo('/v/a.avi');
    await tick();
    w.pending.shift().reject(text);
    assert.equal(await p, null);
    assert.equal(w.toast(), Array.from(text).slice(0, 180).join(''));
  }
  assert.equal(Array.from(w.toast()).length <= 180, true);
  assert.equal(w.unlistened, 2);
  // Not stuck busy after failures.
  const again = w.app.convertVideo('/v/c.avi');
  await tick();
  w.pending.shift().resolve('/v/c (convertido).mp4');
  assert.equal(await again, '/v/c (convertido).mp4');
});

test('in the browser conversion is refused with its message', async () => {
  const w = await started({ desk: false });
  assert.equal(await w.app.convertVideo('/v/a.avi'), null);
  assert.equal(w.toast(), 'Convertir videos funciona en la versión de escritorio.');
  assert.deepEqual(w.calls, []);
});
