'use strict';
// Recording in the real program, end to end: the default show at a 1280 x 720
// composition, recorded for N seconds from the record button to a file (the
// save dialog answered by the bench). The machine may be shared, so the
// configurations are interleaved in rounds:
//   off    not recording;
//   jpeg   recording with JPEG frames encoded by the converter (the way
//          where the web view has no VideoEncoder: the bench hides it);
//   h264   recording with the picture encoded by the web view's VideoEncoder
//          and only muxed by the converter.
// Reported per configuration: the control window's frame time (mean, p95)
// and its ratio to "off" in the same rounds; while recording, the frames the
// window drew (at most 30 a second count), the pictures handed to the native
// side, the video packets in the file, the file's duration and codec.
//   node bench/record/e2e.js [seconds = 6] [rounds = 3]   (under xvfb-run, TRELVIX_BIN set)
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, tempDir } = require('../../tests/desktop/lib/program');
const { waitFor } = require('../../tests/desktop/lib/net');

const SECONDS = Number(process.argv[2] || 6);
const ROUNDS = Number(process.argv[3] || 3);
const FFPROBE = path.join(__dirname, '..', '..', 'resources', 'ffmpeg', 'ffprobe');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function stats(xs) {
  if (!xs.length) return { n: 0, mean: 0, p95: 0 };
  const s = xs.slice().sort((a, b) => a - b);
  return { n: s.length, mean: s.reduce((a, b) => a + b, 0) / s.length, p95: s[Math.min(s.length - 1, Math.floor(0.95 * s.length))] };
}
const ms = (v) => v.toFixed(1) + ' ms';

// Frames drawn, counting at most one per 1/30 s.
function drawnAt30(gaps) {
  let n = 0, acc = 1000;
  for (const g of gaps) { acc += g; if (acc >= 1000 / 30 - 4) { n++; acc = 0; } }
  return n;
}

async function main() {
  const app = await launch();
  try {
    await app.session.setTimeouts({ script: 120000 });
    await waitFor(() => app.session.execute(() => document.querySelectorAll('#grid .cell').length > 0), 20000, 'no grid');
    const page = async (fn, ...a) => {
      const r = await app.session.evaluate(fn, ...a);
      if (!r || !r.ok) throw new Error(r && r.error);
      return r.value;
    };
    const dir = tempDir('trelvix-recbench-');
    const res = await page(() => {
      const sel = document.getElementById('res');
      sel.value = '1280x720';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
      const w = window.__bench = { gaps: [], frames: 0, units: 0 };
      let t = performance.now();
      const loop = (n) => { w.gaps.push(n - t); t = n; requestAnimationFrame(loop); };
      requestAnimationFrame((n) => { t = n; requestAnimationFrame(loop); });
      // Pictures handed to the native side, counted on their way.
      const invoke = QZB.invoke;
      QZB.invoke = (c, a, o) => {
        if (c === 'rec_frame') w.frames++;
        if (c === 'rec_unit') w.units += String(o.headers['x-len']).split(',').length;
        return invoke(c, a, o);
      };
      window.__VE = window.VideoEncoder;
      const cv = document.getElementById('cv');
      return [cv.width, cv.height];
    });
    const take = () => page(() => { const w = window.__bench; const r = { gaps: w.gaps, frames: w.frames, units: w.units };
      w.gaps = []; w.frames = 0; w.units = 0; return r; });
    await sleep(3000);
    console.log(`recording end to end: default show, composition ${res[0]} x ${res[1]}, ${ROUNDS} rounds of ${SECONDS} s per configuration`);
    console.log(`  load when measured: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()} (${require('node:os').cpus().length} cores)`);

    const configs = [{ name: 'off' }, { name: 'jpeg', rec: true, encoder: false }, { name: 'h264', rec: true, encoder: true }];
    for (const c of configs) c.runs = [];
    let k = 0;
    for (let r = 0; r < ROUNDS; r++) {
      for (const c of configs) {
        if (!c.rec) {
          await take();
          await sleep(SECONDS * 1000);
          c.runs.push({ gaps: (await take()).gaps });
          continue;
        }
        const file = path.join(dir, `r${k++}.mp4`);
        await page((p, enc) => {
          if (enc) window.VideoEncoder = window.__VE; else delete window.VideoEncoder;
          QZB.T.dialog.save = async () => p;
          document.getElementById('toast').textContent = '';
          document.getElementById('recBtn').click();
          return true;
        }, file, c.encoder);
        await waitFor(() => app.session.execute(() => document.getElementById('recBtn').classList.contains('on')), 30000, 'not recording');
        await take();
        await sleep(SECONDS * 1000);
        const got = await take();
        await page(() => { document.getElementById('recBtn').click(); return true; });
        await waitFor(() => app.session.execute(() => document.getElementById('toast').textContent === 'Grabación guardada.'), 60000,
          'the recording was not saved');
        const probe = JSON.parse(execFileSync(FFPROBE, ['-v', 'error', '-count_packets', '-select_streams', 'v',
          '-show_entries', 'format=duration:stream=codec_name,nb_read_packets', '-of', 'json', file]).toString());
        c.runs.push({ gaps: got.gaps, drawn: drawnAt30(got.gaps), handed: got.frames + got.units,
          packets: Number(probe.streams[0].nb_read_packets), duration: Number(probe.format.duration), codec: probe.streams[0].codec_name });
        fs.rmSync(file, { force: true });
        await sleep(500);
      }
    }
    await page(() => { window.VideoEncoder = window.__VE; return true; });

    const off = stats(configs[0].runs.flatMap((m) => m.gaps));
    for (const c of configs) {
      const g = stats(c.runs.flatMap((m) => m.gaps));
      let line = `  ${c.name.padEnd(5)}: frame time mean ${ms(g.mean)} (x${(g.mean / off.mean).toFixed(2)} of off), p95 ${ms(g.p95)} (${g.n} frames)`;
      if (c.rec) {
        const sum = (k) => c.runs.reduce((a, m) => a + m[k], 0);
        line += `; drawn (at most 30/s) ${sum('drawn')}, handed over ${sum('handed')} (${(100 * sum('handed') / sum('drawn')).toFixed(0)} %),` +
          ` packets in the files ${sum('packets')}, durations ${c.runs.map((m) => m.duration.toFixed(1)).join('/')} s` +
          ` for ${SECONDS} s recorded (${c.runs[0].codec})`;
      }
      console.log(line);
    }
    console.log(`  load after: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  } finally {
    await app.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
