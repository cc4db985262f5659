#!/usr/bin/env node
// Slide decks: PDF import of a PDF.js-rendered document in headless Chromium
// (pages per second, the renderer's memory peak) and pptx_export of a
// presentation through LibreOffice Impress (seconds, slides per second).
//   node bench/decks/run.js [pages=50] [slides=20] [rounds=3]
// Needs the build (BUILD, default "build") for decks_bench and the office
// tools in resources/office (scripts/setup).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { serve, pageWith, TOP } = require('../../tests/browser/lib/harness');
const { makePdf, flatOdp } = require('../../tests/browser/lib/pdf');

const PAGES = Number(process.argv[2]) || 50;
const SLIDES = Number(process.argv[3]) || 20;
const ROUNDS = Number(process.argv[4]) || 3;
const BUILD = process.env.BUILD || 'build';

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];

// Peak and current resident size (KiB) of the renderer processes of the browser profile.
function renderers(profile) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!cmd.includes('--type=renderer') || (profile && !cmd.includes(profile))) continue;
      const st = fs.readFileSync(`/proc/${pid}/status`, 'latin1');
      const kb = (k) => Number((new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(st) || [])[1] || 0);
      out.push({ pid, hwm: kb('VmHWM'), rss: kb('VmRSS') });
    } catch { /* gone */ }
  }
  return out;
}

async function pdfImport() {
  const pdf = makePdf(Array.from({ length: PAGES }, (_, i) => ({
    w: 960, h: 540, square: [600, 80 + (i % 5) * 30, 220], size: 30,
    text: [`Diapositiva ${i + 1}`, 'Visuales en vivo · año 2026', 'Texto de prueba con acentos: canción, pingüino'],
  })));
  // A browser of our own, so that its renderers can be told from any other.
  const srv = await serve({ pages: { '/__blank.html': '<!doctype html><meta charset="utf-8"><body></body>' } });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
  const rows = [];
  try {
    for (let r = 0; r < ROUNDS; r++) {
      const page = await pageWith(context, srv.url, ['media-tools.js']);
      await page.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));
      const before = renderers(profile);
      const got = await page.evaluate(async (bytes) => {
        const pages = [];
        const t0 = performance.now();
        const res = await QZMedia.pdfPages(new Uint8Array(bytes), async (blob) => {
          pages.push({ src: URL.createObjectURL(blob), size: blob.size });
        });
        const ms = performance.now() - t0;
        const bytesOut = pages.reduce((n, p) => n + p.size, 0);
        for (const p of pages) URL.revokeObjectURL(p.src);
        return { ms, total: res.total, bytesOut };
      }, Array.from(pdf));
      const after = renderers(profile);
      const grown = after.map((a) => {
        const b = before.find((x) => x.pid === a.pid);
        return { pid: a.pid, hwm: a.hwm, base: b ? b.rss : 0 };
      }).sort((a, b) => b.hwm - a.hwm)[0];
      rows.push({ ...got, hwm: grown.hwm, base: grown.base });
      console.log(`round ${r + 1}: ${got.total} pages in ${(got.ms / 1000).toFixed(2)} s` +
        ` (${(got.total / got.ms * 1000).toFixed(1)} pages/s), JPEG ${(got.bytesOut / got.total / 1024).toFixed(0)} KiB/page,` +
        ` renderer peak ${(grown.hwm / 1024).toFixed(0)} MiB (resident ${(grown.base / 1024).toFixed(0)} MiB before)`);
      await page.close();
    }
  } finally {
    await context.close();
    await srv.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  return rows;
}

function pptxExport() {
  const bin = path.join(TOP, BUILD, 'bench', 'decks', 'decks_bench');
  execFileSync('cmake', ['--build', path.join(TOP, BUILD), '--target', 'decks_bench'], { stdio: 'ignore' });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'trelvix-bench-decks-'));
  try {
    fs.writeFileSync(path.join(work, 'deck.fodp'),
      flatOdp(Array.from({ length: SLIDES }, (_, i) => ({ text: `Diapositiva ${i + 1} · visuales en vivo` })), { w: 28, h: 15.75 }));
    execFileSync(path.join(TOP, 'resources', 'office', 'soffice'), [
      `-env:UserInstallation=file://${work}/profile`, '--headless', '--convert-to', 'pptx', '--outdir', work,
      path.join(work, 'deck.fodp')], { stdio: 'ignore' });
    const rows = [];
    for (let r = 0; r < ROUNDS; r++) {
      const out = path.join(work, `out${r}`);
      const [secs, count, size] = execFileSync(bin, [path.join(work, 'deck.pptx'), out, '1920'], { encoding: 'utf8' })
        .trim().split(' ');
      rows.push({ secs: Number(secs), count: Number(count), size });
      console.log(`round ${r + 1}: ${count} slides (${size}) in ${Number(secs).toFixed(2)} s`);
    }
    return rows;
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

if (require.main === module) (async () => {
  console.log(`PDF import: ${PAGES} pages of 960 x 540 pt with text, rendered to 1920 x 1080 JPEG`);
  const pdf = await pdfImport();
  console.log(`pptx_export: ${SLIDES} slides, 16:9, width 1920`);
  const px = pptxExport();
  const ms = median(pdf.map((r) => r.ms));
  const secs = median(px.map((r) => r.secs));
  console.log();
  console.log(`PDF import: median ${(PAGES / ms * 1000).toFixed(1)} pages/s (${(ms / 1000).toFixed(2)} s for ${PAGES} pages); ` +
    `renderer memory peak ${(Math.max(...pdf.map((r) => r.hwm)) / 1024).toFixed(0)} MiB`);
  console.log(`pptx_export: median ${secs.toFixed(2)} s for ${px[0].count} slides (${(px[0].count / secs).toFixed(2)} slides/s), ${px[0].size}`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
