'use strict';
// Drawing through a mapping screen and the mapping-editor copies, with a
// recording stand-in for the mapper module.
const test = require('node:test');
const assert = require('node:assert/strict');
const { clip, layer, show } = require('./lib/show');
const { bytes, solid } = require('./lib/twins');
const { engineSession, near } = require('./lib/engine-page');

// Records each draw call and copies the picture it is given onto the canvas.
const MAPPER = {
  content: `window.QZMap = { calls: [], createMapper(gl) {
    const fb = gl.createFramebuffer();
    return { draw(tex, screen, w, h, o) {
      QZMap.calls.push({ screen: screen.id, w, h, test: o.test, guide: o.guide, layers: Object.keys(o.layers).sort() });
      const src = (o.layers[screen.show] || tex);
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, fb);
      gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, src, 0);
      gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
      gl.blitFramebuffer(0, 0, 16, 9, 0, 0, w, h, gl.COLOR_BUFFER_BIT, gl.NEAREST);
    } };
  } };`,
};

const { page } = engineSession();

test('mapped output: layers named by slices are taken away and handed over alone', async () => {
  const p = await page([MAPPER]);
  const a = layer([clip('color', { hue: 0.1, fx: [{ t: 'bri', a: 0.4, an: {} }] })], { name: 'Fondo' });
  const b = layer([clip('color', { hue: 0.6, fx: [{ t: 'bri', a: 0.4, an: {} }] })], { name: 'Arriba', op: 0.5 });
  const S = show([a, b], { res: [16, 9], master: 0.5 });
  const r = await p.evaluate(({ S, b }) => {
    const scr = (show, slices) => ({ id: 'scr1', show, slices });
    const { e, gl, cv } = TT.make();
    const out = {};
    e.setState(S);
    // Slice by id, slice by name only, slice that keeps its layer in the composition.
    e.setScreen(scr('s1', [{ id: 's1', layer: b.id, layerName: 'x' }, { id: 's2', layer: 'gone', layerName: 'Fondo', only: false }, { id: 's3', layer: '' }]), 40, 30, true, { screen: 'scr1' });
    out.size = [cv.width, cv.height];
    e.frame(0, 100000, null);
    out.alone = TT.at(gl, 5, 5);
    e.setScreen(scr('none', [{ id: 's1', layer: b.id }]), 40, 30, false, { screen: 'other' });
    e.frame(0, 100000, null);
    out.comp = TT.at(gl, 5, 5);
    out.calls = QZMap.calls;
    return out;
  }, { S, b });
  assert.deepEqual(r.size, [40, 30]);
  const half = (c) => bytes(c.map((v) => v * 0.5));
  // Layer b alone over black at its opacity, at output level.
  near(r.alone, half(solid(0.6, 0.4).map((x) => x * 0.5)), 2, 'layer alone');
  // The composition without b: a alone, at output level.
  near(r.comp, half(solid(0.1, 0.4)), 2, 'composition');
  assert.deepEqual(r.calls.map((c) => [c.w, c.h, c.test, !!c.guide, c.layers]), [
    [40, 30, true, true, ['s1', 's2']], [40, 30, false, false, ['s1']],
  ]);
});

test('mapping-editor copies: one canvas per slice layer and the composition without them', async () => {
  const p = await page();
  const a = layer([clip('color', { hue: 0.1 })]);
  const b = layer([clip('color', { hue: 0.6 })]);
  const S = show([a, b], { res: [1280, 720] });
  const r = await p.evaluate(({ S, b }) => {
    const { e } = TT.make();
    e.setState(S);
    e.setTap({ id: 'x', slices: [{ id: 's1', layer: b.id }] });
    e.frame(0, 100000, null);
    const t = e.tap;
    const px = (cv) => Array.from(cv.getContext('2d').getImageData(10, 10, 1, 1).data);
    const out = { keys: Object.keys(t.layers), size: [t.layers.s1.width, t.layers.s1.height], layer: px(t.layers.s1), comp: px(t.comp) };
    e.setTap({ id: 'x', slices: [] });
    e.frame(0, 100000, null);
    out.noneTaken = e.tap.comp;
    e.setTap(null);
    out.cleared = e.tap;
    return out;
  }, { S, b });
  assert.deepEqual(r.keys, ['s1']);
  assert.deepEqual(r.size, [960, 540]);
  near(r.layer, bytes(solid(0.6)), 2, 'layer copy');
  near(r.comp, bytes(solid(0.1)), 2, 'composition copy');
  assert.equal(r.noneTaken, null);
  assert.equal(r.cleared, null);
});
