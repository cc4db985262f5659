// Media tools of the control window. Defines the one global QZMedia.
//
// QZMedia.pdfPages(bytes, onPage)   renders a PDF's pages to JPEG blobs, one at a time
// QZMedia.decks(ctx, QZB)           slide decks: {pickDeck, savePage, importDeck,
//                                   addDeckLayers, slideLayers, slideStep, onKey}
// QZMedia.DECK_ERRORS               messages of the slide export's short codes
var QZMedia = (function (G) {
  'use strict';

  // Pages are fitted inside this box; later pages of a long PDF are left out.
  const BOX_W = 1920;
  const BOX_H = 1080;
  const MAX_PAGES = 200;
  const JPEG_QUALITY = 0.92;
  // Slides per layer and layers per show (the show's column and layer limits).
  const MAX_C = 100;
  const MAX_L = 16;

  // The export runs LibreOffice Impress here, so the messages name it.
  const DECK_ERRORS = {
    sin_powerpoint: 'No encontré LibreOffice Impress en esta computadora. Instálalo, o guarda la presentación como PDF e impórtala.',
    no_se_pudo_abrir: 'LibreOffice Impress no pudo abrir el archivo. Revisa que no esté dañado ni tenga contraseña, o guárdalo como PDF e impórtalo.',
    tardo_demasiado: 'LibreOffice Impress tardó demasiado. Guarda la presentación como PDF e impórtala.',
    sin_diapositivas: 'La presentación no tiene diapositivas visibles.',
  };
  const DECK_FAILED = 'No se pudo importar la presentación. Si tiene contraseña, quítasela.';
  const DECK_FILTER = { name: 'PowerPoint o PDF', extensions: ['pptx', 'ppt', 'ppsx', 'pps', 'pdf'] };

  // Everything PDF.js loads comes from the vendored folder beside the page.
  const vendorBase = () => new URL('vendor/pdfjs/', G.document.baseURI).href;
  let pdfjs = null;
  function loadPdfjs() {
    if (!pdfjs) {
      pdfjs = import(vendorBase() + 'pdf.min.mjs').then((lib) => {
        lib.GlobalWorkerOptions.workerSrc = vendorBase() + 'pdf.worker.min.mjs';
        return lib;
      }, (err) => {
        pdfjs = null;
        throw err;
      });
    }
    return pdfjs;
  }

  function jpeg(canvas) {
    return new Promise((resolve, reject) => {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no se pudo codificar la página'))), 'image/jpeg',
        JPEG_QUALITY);
    });
  }

  // One page at a time, each awaited, so only one page image is ever held.
  async function pdfPages(bytes, onPage) {
    const lib = await loadPdfjs();
    const base = vendorBase();
    const task = lib.getDocument({
      data: bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes),
      isEvalSupported: false,
      cMapUrl: base + 'cmaps/',
      cMapPacked: true,
      standardFontDataUrl: base + 'standard_fonts/',
      wasmUrl: base + 'wasm/',
    });
    let doc = null;
    try {
      doc = await task.promise;
      const total = Math.min(doc.numPages, MAX_PAGES);
      for (let n = 1; n <= total; n++) {
        const page = await doc.getPage(n);
        const natural = page.getViewport({ scale: 1 });
        const viewport = page.getViewport({ scale: Math.min(BOX_W / natural.width, BOX_H / natural.height) });
        const canvas = G.document.createElement('canvas');
        canvas.width = Math.round(viewport.width);
        canvas.height = Math.round(viewport.height);
        const ctx = canvas.getContext('2d');
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, canvas.width, canvas.height);
        await page.render({ canvasContext: ctx, viewport }).promise;
        page.cleanup();
        const blob = await jpeg(canvas);
        canvas.width = 0;
        canvas.height = 0;
        await onPage(blob, n, total);
      }
      return { total, cut: doc.numPages > total };
    } finally {
      await task.destroy();
    }
  }

  // ctx: the control window's shared context (state(), commit, toast, uid,
  // renderAll, trig, model {mkL, normClip}, doc); QZB: the bridge.
  function decks(ctx, QZB) {
    const app = ctx;
    const { mkL, normClip } = ctx.model;
    const doc = ctx.doc || null;
    let importing = false;

    // A page record: {path, src}; in the browser {src} of an object URL.
    async function savePage(deck, n, blob) {
      if (!QZB.desk) return { src: URL.createObjectURL(blob) };
      const path = await QZB.invoke('slide_path', { deck, page: n });
      const body = new Uint8Array(await blob.arrayBuffer());
      await QZB.invoke('write_bytes', body, { headers: { 'x-path': encodeURIComponent(path), 'x-append': '0' } });
      return { path, src: QZB.src(path) };
    }

    function pickDeck() {
      if (QZB.desk) {
        return QZB.T.dialog.open({ multiple: false, filters: [DECK_FILTER] }).then((path) => {
          if (!path || typeof path !== 'string') return null;
          const name = path.split(/[\\/]/).pop();
          const bytes = async () => {
            const r = await fetch(QZB.src(path));
            if (!r.ok) throw new Error('no se pudo leer ' + name);
            return new Uint8Array(await r.arrayBuffer());
          };
          return { path, name, bytes };
        });
      }
      return new Promise((resolve) => {
        const input = doc.createElement('input');
        input.type = 'file';
        input.accept = '.pdf';
        input.addEventListener('change', () => {
          const f = input.files && input.files[0];
          resolve(f ? { name: f.name, bytes: async () => new Uint8Array(await f.arrayBuffer()) } : null);
        });
        input.addEventListener('cancel', () => resolve(null));
        input.click();
      });
    }

    function deckError(err) {
      const text = typeof err === 'string' ? err : err && err.message;
      return Object.prototype.hasOwnProperty.call(DECK_ERRORS, text) ? DECK_ERRORS[text] : DECK_FAILED;
    }

    async function importDeck() {
      if (importing) {
        app.toast('Ya se está importando una presentación.');
        return;
      }
      const file = await pickDeck();
      if (!file) return;
      importing = true;
      try {
        const dot = file.name.lastIndexOf('.');
        const name = (dot > 0 ? file.name.slice(0, dot) : file.name).slice(0, 40);
        const deck = app.uid();
        try {
          let pages;
          if (/\.pdf$/i.test(file.name)) {
            app.toast('Convirtiendo el PDF…');
            pages = [];
            await api.pdfPages(await file.bytes(), async (blob, n, total) => {
              pages.push(await savePage(deck, n, blob));
              app.toast('Convirtiendo página ' + n + ' de ' + total + '…');
            });
          } else {
            app.toast('Abriendo en LibreOffice Impress… puede tardar un momento.');
            const width = Math.max(app.state().res[0], 1280);
            const paths = await QZB.invoke('pptx_export', { source: file.path, deck, width });
            pages = paths.map((path) => ({ path, src: QZB.src(path) }));
          }
          addDeckLayers(name, pages);
        } catch (err) {
          console.error(err);
          app.toast(deckError(err));
        }
      } finally {
        importing = false;
      }
    }

    // New slide layers on top of the show, parts of at most MAX_C pages.
    function addDeckLayers(name, pages) {
      const S = app.state();
      const parts = [];
      for (let i = 0; i < pages.length; i += MAX_C) parts.push(pages.slice(i, i + MAX_C));
      if (S.L.length + parts.length > MAX_L) {
        app.toast('No caben más layers (máximo 16). Elimina alguno e importa de nuevo.');
        return false;
      }
      const longest = parts.reduce((m, p) => Math.max(m, p.length), 0);
      while (S.cols < longest) {
        S.cols++;
        for (const l of S.L) for (const row of l.banks) row.push(null);
      }
      const first = S.L.length;
      parts.forEach((part, n) => {
        const l = mkL(parts.length > 1 ? name + ' (' + (n + 1) + ')' : name, 0, S.banks.length, S.cols);
        l.slides = true;
        part.forEach((page, i) => {
          const c = { id: app.uid(), k: 'image', name: 'Diapositiva ' + (n * MAX_C + i + 1) };
          if (page.path) c.path = page.path;
          c.src = page.src;
          c.fit = 1;
          l.banks[S.bank][i] = normClip(c);
        });
        S.L.push(l);
      });
      S.selL = first;
      S.sel = { li: first, ci: 0 };
      app.renderAll();
      app.commit();
      app.toast(pages.length + ' diapositivas en "' + name + '". Clic en una para proyectarla.');
      return true;
    }

    function slideLayers() {
      const S = app.state();
      const out = [];
      S.L.forEach((l, li) => {
        if (!l.slides) return;
        const row = l.banks[S.bank] || [];
        out.push({ li, name: l.name, total: row.filter(Boolean).length,
          at: l.act ? row.findIndex((c) => c && c.id === l.act) : -1 });
      });
      return out;
    }

    // The next or previous filled cell of a slide layer; never wraps.
    function slideStep(step, li) {
      const S = app.state();
      const decks = slideLayers();
      if (!decks.length) return;
      const isSlides = (i) => Number.isInteger(i) && !!S.L[i] && !!S.L[i].slides;
      const target = isSlides(li) ? li
        : isSlides(S.selL) ? S.selL
          : (decks.find((d) => S.L[d.li].act) || decks[decks.length - 1]).li;
      const l = S.L[target];
      const row = l.banks[S.bank];
      const at = l.act ? row.findIndex((c) => c && c.id === l.act) : -1;
      let next;
      if (at < 0) {
        next = row.findIndex(Boolean);
      } else {
        next = at + step;
        while (next >= 0 && next < row.length && !row[next]) next += step;
      }
      if (next < 0 || next >= row.length) return;
      app.trig(target, next);
      const cell = doc && doc.querySelector
        ? doc.querySelector('#grid .cell[data-l="' + target + '"][data-c="' + next + '"]') : null;
      if (cell && cell.scrollIntoView) cell.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }

    // Page Down / Page Up of a presenter remote: true when the key was used.
    function onKey(e) {
      if (e.key !== 'PageDown' && e.key !== 'PageUp') return false;
      const el = e.target;
      const tag = el && el.tagName;
      if (tag === 'TEXTAREA' || tag === 'SELECT' || (tag === 'INPUT' && !/^(range|checkbox|radio|button|color|file|submit|reset)$/i.test(el.type))) return false;
      if (!app.state().L.some((l) => l.slides)) return false;
      e.preventDefault();
      slideStep(e.key === 'PageDown' ? 1 : -1);
      return true;
    }

    return { pickDeck, savePage, importDeck, addDeckLayers, slideLayers, slideStep, onKey,
      importing: () => importing };
  }

  // ---- Stream output: JPEG frames of the composition and the graphics state ----
  const WEB_KEY = 'trelvix-webout';
  const WEB_BROWSER = 'La salida para transmisión está en la versión de escritorio.';

  // 16 hex characters from 8 crypto bytes.
  function webKey(rand) {
    const b = rand ? rand(8) : G.crypto.getRandomValues(new Uint8Array(8));
    return Array.from(b, (x) => (x & 255).toString(16).padStart(2, '0')).join('');
  }

  // The graphics state text and image map of a show: frames and logos with a
  // local file only, each served by the output as img/o<id>.
  function webState(S) {
    const k = (S && S.kit) || {};
    const images = {};
    const over = [];
    for (const o of Array.isArray(k.over) ? k.over : []) {
      if (!o || typeof o.path !== 'string' || !o.path) continue;
      const name = 'o' + o.id;
      const item = Object.assign({}, o, { src: 'img/' + name });
      delete item.path;
      over.push(item);
      images[name] = o.path;
    }
    return { json: JSON.stringify({ res: S.res, kit: { over, title: k.title, notice: k.notice } }), images };
  }

  // Encodes stream frames off the page's thread. The page reads the scaled
  // picture back from the composition's GL context at once, in the task that
  // drew it (its drawing buffer is cleared once shown), and hands the pixels
  // over; the worker turns the rows upright and encodes the JPEG. The pixel
  // buffer travels back, so two buffers serve every frame. The JPEG comes back
  // as a blob and the page reads its bytes: reading a blob inside the worker
  // waits on the page's thread several times over, which on a busy machine
  // delayed each frame by seconds.
  const WEB_WORKER = `'use strict';
let oc = null;
let img = null;
onmessage = async (e) => {
  const { px, w, h, q } = e.data;
  try {
    if (!oc || oc.width !== w || oc.height !== h) { oc = new OffscreenCanvas(w, h); img = new ImageData(w, h); }
    const src = new Uint8Array(px);
    const row = w * 4;
    for (let y = 0; y < h; y++) img.data.set(src.subarray((h - 1 - y) * row, (h - y) * row), y * row);
    oc.getContext('2d').putImageData(img, 0, 0);
    const blob = await oc.convertToBlob({ type: 'image/jpeg', quality: q });
    postMessage({ blob, px }, [px]);
  } catch (err) {
    postMessage({ error: String(err && err.message ? err.message : err), px }, [px]);
  }
};`;

  // A worker that encodes stream frames, or null where the web view cannot
  // encode in one.
  function webWorker(W) {
    if (!W.Worker || !W.OffscreenCanvas || !W.Blob || !W.URL) return null;
    try {
      const url = W.URL.createObjectURL(new W.Blob([WEB_WORKER], { type: 'text/javascript' }));
      const wk = new W.Worker(url);
      W.URL.revokeObjectURL(url);
      return wk;
    } catch (e) {
      return null;
    }
  }

  // Reads the picture just drawn on `gl`'s canvas, scaled to w x h on the GPU,
  // into `dst` (rows bottom up). The context's bindings are left as found.
  // false when the context cannot be read.
  function readScaled(gl, scaler, w, h, dst) {
    if (!gl || gl.isContextLost()) return false;
    const cw = gl.drawingBufferWidth;
    const ch = gl.drawingBufferHeight;
    const read = gl.getParameter(gl.READ_FRAMEBUFFER_BINDING);
    const drawFb = gl.getParameter(gl.DRAW_FRAMEBUFFER_BINDING);
    const pack = gl.getParameter(gl.PIXEL_PACK_BUFFER_BINDING);
    const rb = gl.getParameter(gl.RENDERBUFFER_BINDING);
    const scissor = gl.isEnabled(gl.SCISSOR_TEST);
    try {
      if (pack) gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
      if (cw !== w || ch !== h) {
        if (!scaler.fb) { scaler.fb = gl.createFramebuffer(); scaler.rb = gl.createRenderbuffer(); }
        if (scaler.w !== w || scaler.h !== h) {
          gl.bindRenderbuffer(gl.RENDERBUFFER, scaler.rb);
          gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA8, w, h);
          scaler.w = w;
          scaler.h = h;
        }
        gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, scaler.fb);
        gl.framebufferRenderbuffer(gl.DRAW_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.RENDERBUFFER, scaler.rb);
        if (scissor) gl.disable(gl.SCISSOR_TEST);
        gl.blitFramebuffer(0, 0, cw, ch, 0, 0, w, h, gl.COLOR_BUFFER_BIT, gl.LINEAR);
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, scaler.fb);
      }
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, dst);
      return gl.getError() === gl.NO_ERROR;
    } finally {
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, read);
      gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, drawFb);
      gl.bindRenderbuffer(gl.RENDERBUFFER, rb);
      if (pack) gl.bindBuffer(gl.PIXEL_PACK_BUFFER, pack);
      if (scissor) gl.enable(gl.SCISSOR_TEST);
    }
  }

  // app: {QZB, storage, doc, win}; rand(n) for tests.
  function webOut(app) {
    const QZB = app.QZB || G.QZB;
    const storage = app.storage !== undefined ? app.storage : (() => { try { return G.localStorage; } catch (e) { return null; } })();
    const cfg = { port: 8788, lan: false, key: webKey(app.rand) };
    try {
      const v = JSON.parse(storage && storage.getItem(WEB_KEY));
      if (v && typeof v === 'object' && !Array.isArray(v)) Object.assign(cfg, v);
    } catch (e) { /* unreadable: defaults */ }
    const W = app.win || G;
    // dropped: frames a viewer would have had while the one before was still
    // being encoded or sent (the newest frame goes next).
    const st = { urls: null, viewers: 0, lastFrame: -Infinity, sending: false, text: null, check: -Infinity, scratch: null,
      worker: null, dropped: 0, missed: -Infinity, spare: null, scaler: {} };
    const save = () => { try { if (storage) storage.setItem(WEB_KEY, JSON.stringify(cfg)); } catch (e) { /* full */ } };
    const portOf = (v) => { const n = Number(v); return n && Number.isFinite(n) ? n : 8788; };

    async function start() {
      if (!QZB.desk) throw new Error(WEB_BROWSER);
      const port = portOf(cfg.port);
      // A port the server cannot take is refused before anything stops.
      if (!Number.isInteger(port) || port < 1 || port > 65535) throw new Error('puerto no válido');
      st.urls = null;
      const r = await QZB.invoke('webout_start', { port, key: String(cfg.key), lan: !!cfg.lan });
      st.urls = { video: r.video, graphics: r.graphics };
      st.text = null;
      st.viewers = 0;
      st.dropped = 0;
      if (!st.worker) st.worker = webWorker(W);
      save();
      return st.urls;
    }
    async function stop() {
      st.urls = null;
      if (st.worker && !st.sending) { st.worker.terminate(); st.worker = null; }
      if (QZB.desk) await QZB.invoke('webout_stop');
    }

    // The scaled JPEG of the canvas, encoded by the worker, or null when the
    // canvas cannot be read here. A worker that fails is dropped and the page
    // encodes from then on.
    function encodeOff(canvas, w, h) {
      const wk = st.worker;
      const gl = canvas.getContext ? canvas.getContext('webgl2') : null;
      const size = w * h * 4;
      const px = st.spare && st.spare.byteLength === size ? new Uint8Array(st.spare) : new Uint8Array(size);
      st.spare = null;
      try {
        if (!readScaled(gl, st.scaler, w, h, px)) { st.scaler = {}; return null; }
      } catch (e) {
        st.scaler = {};
        return null;
      }
      return new Promise((resolve, reject) => {
        const drop = (why) => {
          if (st.worker === wk) { st.worker = null; wk.terminate(); }
          reject(new Error(why || 'no se pudo codificar la imagen'));
        };
        wk.onmessage = (e) => {
          if (e.data.px) st.spare = e.data.px;
          if (e.data.error) drop(e.data.error);
          else resolve(e.data.blob.arrayBuffer());
        };
        wk.onerror = (e) => { if (e && e.preventDefault) e.preventDefault(); drop(e && e.message); };
        wk.postMessage({ px: px.buffer, w, h, q: 0.8 }, [px.buffer]);
      });
    }

    function encodeHere(canvas, w, h) {
      const doc = app.doc || G.document;
      if (!st.scratch) st.scratch = doc.createElement('canvas');
      const c = st.scratch;
      if (c.width !== w || c.height !== h) { c.width = w; c.height = h; }
      c.getContext('2d').drawImage(canvas, 0, 0, w, h);
      return jpegAt(c, 0.8).then((b) => b.arrayBuffer());
    }

    function sendState(S, now) {
      if (!(now - st.check > 100)) return;
      st.check = now;
      const { json, images } = webState(S);
      if (json === st.text) return;
      st.text = json;
      Promise.resolve().then(() => QZB.invoke('webout_state', { json, images })).catch(() => {
        if (st.text === json) st.text = null;
      });
    }

    function frame(canvas, S, now) {
      if (!st.urls) return;
      sendState(S, now);
      if (now - st.lastFrame < (st.viewers > 0 ? 32 : 500)) return;
      if (st.sending) {
        // Counted once per frame a viewer would have had.
        if (st.viewers > 0 && now - st.missed >= 32) { st.dropped++; st.missed = now; }
        return;
      }
      if (!canvas || !canvas.width) return;
      st.lastFrame = now;
      const scale = Math.min(1, 1280 / canvas.width);
      const w = Math.round(canvas.width * scale);
      const h = Math.round(canvas.height * scale);
      st.sending = true;
      Promise.resolve((st.worker && encodeOff(canvas, w, h)) || encodeHere(canvas, w, h))
        .then((buf) => QZB.invoke('webout_frame', new Uint8Array(buf)))
        .then((n) => { if (Number.isFinite(Number(n))) st.viewers = Number(n); }, () => {})
        .then(() => {
          st.sending = false;
          // A stop while this frame was out leaves the worker to end here.
          if (!st.urls && st.worker) { st.worker.terminate(); st.worker = null; }
        });
    }

    // A port out of range is refused here, so a running output never stops for it.
    function set(k, v) {
      if (k === 'port') {
        const n = Math.round(Number(v));
        if (!(n >= 1024 && n <= 65535)) return false;
        v = n;
      }
      cfg[k] = v;
      save();
      return true;
    }
    function newKey() { cfg.key = webKey(app.rand); save(); }

    // The dock's "Salida para transmisión" panel: markup, and one delegated
    // listener that acts on its controls.
    const esc = app.esc || ((x) => String(x).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';'));
    function panel() {
      const u = st.urls;
      const field = (label, v) => `<label>${label}<input readonly value="${esc(v)}" onclick="this.select()"></label>` +
        `<button data-wo="copy" data-v="${esc(v)}">Copiar</button>`;
      return `<div class="btns"><label><input type="checkbox" data-wo="lan"${cfg.lan ? ' checked' : ''}> Permitir otra computadora de la red</label>` +
        `<label>Puerto <input type="number" data-wo="port" min="1024" max="65535" value="${esc(cfg.port)}"></label></div>` +
        `<div class="btns"><button data-wo="start">${u ? 'Reiniciar' : 'Encender'}</button>${u ? '<button data-wo="stop">Apagar</button>' : ''}</div>` +
        (u ? `<h4>Imagen completa</h4>${field('Dirección de la imagen', u.video)}` +
          '<p><small>En OBS: Fuentes → + → Navegador (o Fuente multimedia). No lleva audio.</small></p>' +
          `<h4>Solo avisos, cintillos, marcos y logos, con fondo transparente</h4>${field('Dirección de los gráficos', u.graphics)}` +
          '<p><small>En OBS: Fuentes → + → Navegador, de 1920 × 1080, encima de tu cámara.</small></p>' +
          '<div class="btns"><button data-wo="key">Cambiar la clave de las direcciones</button></div>'
          : '<p><small>Quien tenga la dirección puede ver la imagen. Con otra computadora, úsalo solo en una red de confianza.</small></p>');
    }
    const toast = (t) => { if (app.toast) app.toast(t); };
    const redraw = () => { if (app.render) app.render(); };
    async function run(fn) {
      try { await fn(); } catch (e) {
        toast(e && e.message === WEB_BROWSER ? WEB_BROWSER : 'No se pudo encender. Prueba con otro puerto.');
      }
      redraw();
    }
    const doc0 = app.doc || G.document;
    if (doc0 && doc0.addEventListener) {
      doc0.addEventListener('click', (e) => {
        const b = e.target && e.target.closest ? e.target.closest('button[data-wo]') : null;
        if (!b) return;
        const what = b.getAttribute('data-wo');
        if (what === 'start') run(start);
        else if (what === 'stop') run(stop);
        else if (what === 'key') run(() => { newKey(); return start(); });
        else if (what === 'copy') {
          const nav = G.navigator;
          Promise.resolve().then(() => nav.clipboard.writeText(b.getAttribute('data-v')))
            .then(() => toast('Dirección copiada.'), () => toast('Selecciónala y cópiala.'));
        }
      });
      doc0.addEventListener('change', (e) => {
        const t = e.target;
        const what = t && t.getAttribute ? t.getAttribute('data-wo') : null;
        if (what === 'lan') set('lan', !!t.checked);
        else if (what === 'port' && !set('port', t.value)) t.value = cfg.port;
      });
    }

    return {
      start, stop, frame, set, newKey, panel,
      get urls() { return st.urls; },
      get viewers() { return st.viewers; },
      get dropped() { return st.dropped; },
      get cfg() { return Object.assign({}, cfg); },
    };
  }

  function jpegAt(canvas, q) {
    return new Promise((resolve, reject) => {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('no se pudo codificar la imagen'))), 'image/jpeg', q);
    });
  }

  const api = { pdfPages, decks, DECK_ERRORS, DECK_FAILED, webOut, webState, webKey };
  return api;
})(globalThis);
