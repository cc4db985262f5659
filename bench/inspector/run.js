#!/usr/bin/env node
// Inspector timings in headless Chromium on the real control window: one
// rendering of the pane for a clip with 12 effects and every row animated
// (renderMs; selectMs: the whole selection click that rebuilds it),
// and, with that pane open while the show plays (autopilot on every layer,
// launches from the grid), the script time per frame and the elements the
// pane gains per frame (expected 0: nothing is rebuilt per frame).
//   node bench/inspector/run.js [renders=40] [frames=120]
'use strict';
const { session } = require('../../tests/browser/lib/harness');

const RENDERS = Number(process.argv[2]) || 40;
const FRAMES = Number(process.argv[3]) || 120;

(async () => {
  const s = await session();
  try {
    const page = await s.context.newPage();
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.goto(`${s.url}/index.html`);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 32);
    // Twelve effects with every parameter animated on the selected clip,
    // autopilot every beat on the first two layers.
    await page.click('#grid .cell[data-l="0"][data-c="0"]');
    await page.waitForFunction(() => localStorage.getItem('trelvix-v7'));
    await page.evaluate(() => {
      const d = JSON.parse(localStorage.getItem('trelvix-v7'));
      const keys = ['cont', 'kal', 'mir', 'pix', 'rgb', 'inv', 'strobe', 'zoom', 'wave', 'glow', 'bn', 'bri'];
      const c = d.L[0].banks[0][0];
      const anim = (o, ks) => { o.an = {}; ks.forEach((k, i) => { o.an[k] = { m: 1 + (i % 16), b: 4, to: 1 }; }); };
      c.fx = keys.map((t) => {
        const e = { t, a: 0.5 };
        anim(e, ['a', ...((QZ.FX[t].p || []).map((p) => p[0]))]);
        return e;
      });
      anim(c, ['x', 'y', 's', 'r', 'al', 'hue']);
      anim(d.L[0], ['op']);
      d.L[0].auto = 1; d.L[0].every = 4; d.L[1].auto = 3; d.L[1].every = 4;
      d.bpm = 240;
      localStorage.setItem('trelvix-v7', JSON.stringify(d));
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length === 32);
    await page.click('#grid .cell[data-l="0"][data-c="0"]');
    const rows = await page.$$eval('#props [data-p]', (e) => e.length);

    // Rendering: a change of selection back and forth rebuilds the pane.
    const render = await page.evaluate(async (n) => {
      const other = document.querySelector('#grid .cell[data-l="1"][data-c="0"]');
      const mine = document.querySelector('#grid .cell[data-l="0"][data-c="0"]');
      const ts = [];
      for (let i = 0; i < n; i++) {
        other.click();
        const t0 = performance.now();
        mine.click();
        ts.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(r));
      }
      ts.sort((a, b) => a - b);
      // The pane alone: its open tab drawn again.
      const tab = document.querySelector('#inspTabs [data-itab="sel"]');
      const tt = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        tab.click();
        tt.push(performance.now() - t0);
      }
      tt.sort((a, b) => a - b);
      return { median: ts[Math.floor(ts.length / 2)], pane: tt[Math.floor(tt.length / 2)], nodes: document.querySelectorAll('#props *').length };
    }, RENDERS);

    // Playing: frames with the pane open; elements added to the pane counted.
    const play = await page.evaluate(async (n) => {
      const box = document.getElementById('props');
      let added = 0;
      const mo = new MutationObserver((ms) => { for (const m of ms) for (const a of m.addedNodes) if (a.nodeType === 1) added++; });
      mo.observe(box, { childList: true, subtree: true });
      const ts = [];
      let last = performance.now();
      for (let i = 0; i < n; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const t = performance.now();
        ts.push(t - last);
        last = t;
      }
      await new Promise((r) => setTimeout(r, 0));
      mo.disconnect();
      ts.sort((a, b) => a - b);
      return { frameMs: ts[Math.floor(ts.length / 2)], addedPerFrame: added / n };
    }, FRAMES);

    // The same frames while a launch from the grid repaints everything once a frame.
    const launches = await page.evaluate(async (n) => {
      const box = document.getElementById('props');
      const cell = document.querySelector('#grid .cell[data-l="0"][data-c="0"]');
      let added = 0;
      const mo = new MutationObserver((ms) => { for (const m of ms) for (const a of m.addedNodes) if (a.nodeType === 1) added++; });
      mo.observe(box, { childList: true, subtree: true });
      const ts = [];
      for (let i = 0; i < n; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        const t0 = performance.now();
        cell.click();
        ts.push(performance.now() - t0);
      }
      await new Promise((r) => setTimeout(r, 0));
      mo.disconnect();
      ts.sort((a, b) => a - b);
      return { launchMs: ts[Math.floor(ts.length / 2)], addedPerLaunch: added / n };
    }, Math.min(FRAMES, 40));

    console.log(JSON.stringify({
      rows, paneElements: render.nodes, selectMs: +render.median.toFixed(2), renderMs: +render.pane.toFixed(2),
      playFrameMs: +play.frameMs.toFixed(2), playAddedPerFrame: play.addedPerFrame,
      relaunchMs: +launches.launchMs.toFixed(2), relaunchAdded: launches.addedPerLaunch,
      renders: RENDERS, frames: FRAMES,
    }));
  } finally {
    await s.close();
  }
})();
