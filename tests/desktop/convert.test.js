'use strict';
// Video conversion in the real program: the converter beside the build is
// found, progress reaches the page as qz-convert, and a conversion still
// running ends with the program.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launch, tempDir } = require('./lib/program');

const FFMPEG = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffmpeg');

function makeAvi(file, seconds, size) {
  execFileSync(FFMPEG, ['-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-c:v', 'mpeg4', '-c:a', 'pcm_s16le', file]);
}

// Children of a process with their command names, from /proc.
function childrenOf(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(rest[1]) === pid) out.push({ pid: Number(d), comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch (e) { /* gone meanwhile */ }
  }
  return out;
}

// Running means present and not a zombie.
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch (e) {
    return false;
  }
}

let app;
let dir;
test.before(async () => {
  dir = tempDir('trelvix-conv-');
  app = await launch();
});
test.after(async () => {
  if (app) await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('the page converts a file and hears its progress through qz-convert', async () => {
  assert.deepEqual(await app.invoke('convert_available', {}), { ok: true, value: true });
  const src = path.join(dir, 'toma uno.avi');
  makeAvi(src, 3, '320x240');
  const r = await app.session.evaluate(async (p) => {
    const events = [];
    const stop = await QZB.listen('qz-convert', (e) => events.push([Object.keys(e), e.id, e.pct]));
    const out = await QZB.invoke('convert_video', { path: p, id: 'prueba01' });
    // Events are delivered in order; the last may still be on its way.
    for (const end = Date.now() + 60000; !(events.length && events[events.length - 1][2] === 100) && Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 20));
    }
    stop();
    return { out, events };
  }, src);
  assert.equal(r.ok, true, JSON.stringify(r));
  const { out, events } = r.value;
  assert.equal(out, path.join(dir, 'toma uno (convertido).mp4'));
  assert.ok(fs.statSync(out).size > 0);
  assert.ok(events.length >= 2, JSON.stringify(events));
  for (const [keys, id] of events) assert.deepEqual([keys, id], [['id', 'pct'], 'prueba01']);
  const pcts = events.map((e) => e[2]);
  assert.equal(pcts[pcts.length - 1], 100);
  for (let i = 1; i < pcts.length; i++) assert.ok(pcts[i] > pcts[i - 1], JSON.stringify(pcts));
});

test('a conversion still running ends when the program is killed', async () => {
  const src = path.join(dir, 'largo.avi');
  makeAvi(src, 20, '640x360');
  // Started without waiting for it; the converter then runs as a child.
  await app.session.evaluate((p) => { QZB.invoke('convert_video', { path: p, id: 'largo001' }).catch(() => {}); return true; }, src);
  const pid = app.proc.pid;
  let conv = null;
  for (const end = Date.now() + 60000; !conv && Date.now() < end;) {
    conv = childrenOf(pid).find((c) => c.comm === 'ffmpeg' && running(c.pid)) || null;
    if (!conv) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(conv, 'no converter process under the program');
  app.proc.kill('SIGKILL');
  await app.exited;
  let alive = true;
  for (const end = Date.now() + 60000; alive && Date.now() < end;) {
    alive = running(conv.pid);
    if (alive) await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(alive, false, 'the converter outlived the program');
  // No partial file is mistaken for a result.
  assert.equal(fs.existsSync(path.join(dir, 'largo (convertido).mp4')), false);
});
