// Background removal: the person in a video or camera frame over
// transparency, from the selfie-segmentation model shipped under
// vendor/selfie/ (never fetched from a network). One model per window, one
// frame in flight per window; every cutter keeps its own latest cut-out.
// QZCutout(onError) -> {canvas, update(video) -> version}.
var QZCutout = (function () {
  'use strict';

  const DIR = 'vendor/selfie/';
  const MAX_W = 1280;
  const FAIL = 'No se pudo preparar el recorte de fondo en esta computadora.';

  // Window-wide: the load, the model, the frame in flight and who gets it.
  let loading = null;
  let model = null;
  let busy = false;
  let receiver = null;
  // Cutters turned away while a frame was in flight, with the count of asks
  // when they last asked. The cutter that sent last lets one of them go
  // first, or the cutter asked first in every engine frame would always win
  // and the others never move on. Counted in asks, not time: on a slow
  // machine a frame takes long, and a cutter still asking must not look gone.
  const waiting = new Map();
  let asks = 0;
  // A cutter that has not asked while the others asked this often is gone.
  const STALE_ASKS = 16;

  function script(src) {
    return new Promise((ok, bad) => {
      const s = document.createElement('script');
      s.src = src;
      s.onload = ok;
      s.onerror = () => bad(new Error('no se cargó ' + src));
      document.head.appendChild(s);
    });
  }

  function load(onError) {
    loading = (async () => {
      await script(DIR + 'selfie_segmentation.js');
      const seg = new window.SelfieSegmentation({ locateFile: (f) => DIR + f });
      seg.setOptions({ modelSelection: 1 });
      seg.onResults(paint);
      await seg.initialize();
      model = seg;
    })().catch(() => {
      model = null;
      if (onError) {
        try { onError(FAIL); } catch (e) { /* the caller's problem */ }
      }
    });
  }

  function paint(r) {
    const c = receiver;
    const img = r && r.image;
    if (!c || !img || !img.width || !img.height) return;
    const cv = c.canvas;
    if (cv.width !== img.width || cv.height !== img.height) {
      cv.width = img.width;
      cv.height = img.height;
    }
    const g = c.g;
    g.save();
    g.clearRect(0, 0, cv.width, cv.height);
    g.filter = 'blur(2px)';
    g.drawImage(r.segmentationMask, 0, 0, cv.width, cv.height);
    g.filter = 'none';
    g.globalCompositeOperation = 'source-in';
    g.drawImage(img, 0, 0, cv.width, cv.height);
    g.restore();
    c.version++;
  }

  return function QZCutout(onError) {
    if (!loading) load(onError);
    const canvas = document.createElement('canvas');
    const input = document.createElement('canvas');
    const me = { canvas, g: canvas.getContext('2d'), version: 0 };
    const ig = input.getContext('2d');
    let time = -1;

    function others() {
      for (const [c, at] of waiting) {
        if (asks - at > STALE_ASKS) waiting.delete(c);
        else if (c !== me) return true;
      }
      return false;
    }

    function update(video) {
      if (!model || !video || video.readyState < 2 || video.currentTime === time) return me.version;
      asks++;
      if (busy) {
        waiting.set(me, asks);
        return me.version;
      }
      if (receiver === me && others()) return me.version;
      const vw = video.videoWidth;
      const vh = video.videoHeight;
      if (!vw || !vh) return me.version;
      busy = true;
      time = video.currentTime;
      receiver = me;
      waiting.delete(me);
      const sc = Math.min(1, MAX_W / vw);
      const w = Math.round(vw * sc);
      const h = Math.round(vh * sc);
      if (input.width !== w || input.height !== h) {
        input.width = w;
        input.height = h;
      }
      ig.drawImage(video, 0, 0, w, h);
      Promise.resolve()
        .then(() => model.send({ image: input }))
        .catch(() => {})
        .then(() => { busy = false; });
      return me.version;
    }

    return {
      canvas,
      update,
      get version() { return me.version; },
    };
  };
})();
