// Library pane, add-clip dialog, file drops and media import of the control
// window.
//
// QZLibrary.media(ctx, newVol) -> {VEXT, CONV, IEXT, extOf, mediaFromPath,
//   mediaFromFile, readyPaths, putMedia, pickMedia, placeFile}
//   ctx: the control window's shared context (state, toast, uid, model, QZB,
//   canConvert, convertVideo, forget, placeAt, trig, renderAll, redraw,
//   commit, doc, win); newVol() the volume of a new video clip.
// QZLibrary(ctx, media) -> {renderLib, openAdd, closeAdd, askScreen}
//   wires the library pane, the add-clip dialog and the shell's file drops.
// QZLibrary.dropTarget(doc, position, ratio) -> {li, ci} (ci null for a
//   layer header) or null: where a drop at a physical position lands.
// QZLibrary.screenName(label): the clip name for a captured track's label.
(function (g) {
  'use strict';

  const VEXT = ['mp4', 'webm', 'mov', 'm4v', 'ogv'];
  const CONV = ['mkv', 'avi', 'wmv', 'flv', 'mpg', 'mpeg', 'ts', 'mts', 'm2ts', '3gp', 'mxf', 'vob'];
  const IEXT = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

  // A name without a dot yields the whole name, so it matches no list
  // unless the name itself is one of the extensions.
  const extOf = (name) => {
    const s = String(name);
    return s.slice(s.lastIndexOf('.') + 1).toLowerCase();
  };

  // The last component of a path; a trailing separator does not count.
  const baseName = (p) => {
    const parts = String(p).split(/[\\/]/);
    while (parts.length > 1 && parts[parts.length - 1] === '') parts.pop();
    return parts[parts.length - 1];
  };

  function media(ctx, newVol) {
    const S = () => ctx.state();
    const vol = () => (typeof newVol === 'function' ? newVol() : 1);
    const clip = (k, fields) => ctx.model.normClip(Object.assign({ id: ctx.uid(), k }, fields, k === 'video' ? { vol: vol() } : {}));

    function mediaFromPath(path) {
      const p = String(path);
      const name = baseName(p);
      const ext = extOf(name);
      const k = VEXT.includes(ext) ? 'video' : IEXT.includes(ext) ? 'image' : null;
      if (!k) {
        ctx.toast(CONV.includes(ext)
          ? '"' + name + '" no se abre directamente. Conviértelo a MP4 o WebM.'
          : '"' + name + '" no es un video o imagen compatible.');
        return null;
      }
      return clip(k, { path: p, src: ctx.QZB.src(p), name });
    }

    function mediaFromFile(file) {
      const name = String(file && file.name != null ? file.name : '');
      const type = String((file && file.type) || '');
      const k = type.startsWith('video/') ? 'video' : type.startsWith('image/') ? 'image' : null;
      if (!k) {
        ctx.toast('"' + name + '" no es un video o imagen.');
        return null;
      }
      const U = (ctx.win && ctx.win.URL) || g.URL;
      return clip(k, { src: U.createObjectURL(file), name });
    }

    // Convertible videos are converted one after the other; a failed one is
    // left out.
    async function readyPaths(paths) {
      const out = [];
      for (const p of paths) {
        if (CONV.includes(extOf(baseName(p))) && ctx.canConvert()) {
          const done = await ctx.convertVideo(p);
          if (done) out.push(done);
        } else {
          out.push(p);
        }
      }
      return out;
    }

    // Clips into a layer's row of the current bank: the first at column ci
    // (when given), every other into the first free cell. A full row stops
    // the batch, but what was placed is still drawn and kept.
    function putMedia(items, li, ci) {
      const s = S();
      const l = s.L[li];
      if (!l) return;
      const row = l.banks[s.bank];
      let placed = 0;
      let at = null;
      let full = false;
      for (const c of items) {
        if (!c) continue;
        const col = placed === 0 && ci != null ? ci : row.findIndex((x) => !x);
        if (col < 0 || col >= row.length) {
          full = true;
          break;
        }
        ctx.forget(l, row[col]);
        row[col] = c;
        if (placed === 0 && ci != null) at = col;
        placed++;
      }
      if (placed) {
        if (at != null) {
          ctx.redraw('renderDeck');
          ctx.trig(li, at);
        } else {
          ctx.renderAll();
          ctx.commit();
          if (!full) ctx.toast(placed + ' archivo(s) agregado(s) a ' + l.name + '.');
        }
      }
      if (full) ctx.toast(l.name + ' está lleno; quita clips para agregar más.');
    }

    // Page file input (browser): the target of the last pick.
    let want = null;
    const input = ctx.doc && ctx.doc.getElementById ? ctx.doc.getElementById('fileIn') : null;
    if (input && input.addEventListener) {
      input.addEventListener('change', () => {
        const files = Array.from(input.files || []);
        const to = want;
        input.value = '';
        if (!files.length || !to) return;
        putMedia(files.map(mediaFromFile), to.li, to.ci);
      });
    }

    async function pickMedia(li, ci) {
      const B = ctx.QZB;
      if (!B.desk) {
        want = { li, ci };
        if (input) input.click();
        return;
      }
      const extensions = VEXT.concat(ctx.canConvert() ? CONV : [], IEXT);
      let got;
      try {
        got = await B.T.dialog.open({ multiple: true, filters: [{ name: 'Videos e imágenes', extensions }] });
      } catch (e) {
        ctx.toast(String(e));
        return;
      }
      if (!got) return;
      const paths = (Array.isArray(got) ? got : [got]).map(String);
      putMedia((await readyPaths(paths)).map(mediaFromPath), li, ci);
    }

    // A file on this machine into a cell (launched), or into the layer's
    // first free cell when no column is given.
    async function placeFile(li, ci, path) {
      const [p] = await readyPaths([String(path)]);
      if (!p) return;
      const c = mediaFromPath(p);
      if (!c || !S().L[li]) return;
      if (ci == null) putMedia([c], li, null);
      else ctx.placeAt(li, ci, c);
    }

    return { VEXT, CONV, IEXT, extOf, mediaFromPath, mediaFromFile, readyPaths, putMedia, pickMedia, placeFile };
  }

  // A track label that is a real window or screen title, or "Pantalla".
  function screenName(label) {
    const s = String(label || '');
    if (!s || s.length >= 60) return 'Pantalla';
    if (/^(screen|window|web-contents):/i.test(s)) return 'Pantalla';
    if (/^[A-Za-z0-9_+/=-]{30,}$/.test(s)) return 'Pantalla';
    return s;
  }

  // Grid cell, dual pad or layer header under a drop given in physical pixels.
  function dropTarget(doc, pos, ratio) {
    const r = Number(ratio) > 0 ? Number(ratio) : 1;
    const x = Number(pos && pos.x) / r;
    const y = Number(pos && pos.y) / r;
    if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
    const el = doc.elementFromPoint(x, y);
    const t = el && el.closest ? el.closest('#grid .cell, .pad[data-dl], #grid .lc[data-lh]') : null;
    if (!t) return null;
    if (t.dataset.dl !== undefined) return { li: Number(t.dataset.dl), ci: Number(t.dataset.dc) };
    if (t.dataset.lh !== undefined) return { li: Number(t.dataset.lh), ci: null };
    return { li: Number(t.dataset.l), ci: Number(t.dataset.c) };
  }

  function create(ctx, m) {
    const doc = ctx.doc;
    const win = ctx.win || g;
    const $ = (id) => doc.getElementById(id);
    const S = () => ctx.state();
    const esc = ctx.esc;
    const QZ = g.QZ;
    const top = () => S().L.length - 1;
    let tab = 'g';
    let fxTo = 'l';
    let at = { li: 0, ci: 0 };
    let shown = null; // the pane's last written text

    const tile = (key) => {
      const th = ctx.thumb({ k: 'gen', g: key });
      const bg = th ? ` style="background-image:url('${esc(th)}')"` : '';
      return `<button type="button" data-g="${esc(key)}"${bg} title="Arrastra a una celda o haz clic para ponerlo en la celda seleccionada"><span>${esc(QZ.GENS[key].n)}</span></button>`;
    };
    const tiles = () => Object.keys(QZ.GENS).map(tile).join('');

    function renderLib() {
      const box = $('lib');
      if (!box) return;
      for (const b of doc.querySelectorAll('.pane.lib [data-tab]')) b.setAttribute('aria-selected', String(b.dataset.tab === tab));
      let h = '';
      if (tab === 'g') {
        h = `<div class="lib-g">${tiles()}</div>`
          + '<p class="note">Arrastra un generador a cualquier celda, o haz clic para colocarlo en la celda seleccionada.</p>';
      } else if (tab === 'fx') {
        const to = [['c', 'Clip'], ['l', 'Layer'], ['g', 'Composición']]
          .map(([k, n]) => `<button type="button" data-to="${k}" aria-pressed="${k === fxTo}">${n}</button>`).join('');
        const list = Object.keys(QZ.FX).filter((k) => k !== 'none')
          .map((k) => `<button type="button" data-fx="${esc(k)}">${esc(QZ.FX[k].n)}<small>${esc(QZ.FX[k].d || '')}</small></button>`).join('');
        h = `<div class="fxto" role="group" aria-label="Agregar efecto a">Agregar a: ${to}</div>`
          + `<div class="lib-l">${list}</div>`
          + '<p class="note">Haz clic en un efecto para agregarlo. También puedes arrastrarlo a un clip o a un layer.</p>';
      } else {
        const l = S().L[top()];
        const note = ctx.QZB.desk
          ? 'Los proyectos guardan la ruta de cada archivo; si mueves un video de carpeta, vuelve a cargarlo.'
          : 'En la versión web los videos no se guardan al cerrar. En la versión de escritorio sí.';
        h = '<button type="button" id="impBtn" class="pri">Importar videos o imágenes</button>'
          + `<div id="dz" class="drop">Suelta aquí tus archivos. Se acomodan en "${esc(l ? l.name : '')}" en las celdas libres.</div>`
          + `<p class="note">${note} Formatos: MP4 (H.264) o WebM, PNG y JPG.</p>`
          + '<div id="browser"></div>';
      }
      // The generator and effect lists do not follow the show, and writing
      // them again makes the browser decode every tile's picture again: a
      // long frame after each undo at a big show. They are written when they
      // change (a tab, a target, a thumbnail that came).
      if (tab !== 'f' && h === shown) return;
      shown = h;
      box.innerHTML = h;
      if (tab === 'f' && ctx.QZB.desk && ctx.mods.browser) ctx.mods.browser.mount($('browser'));
    }

    // ---- library pane ----
    const pane = doc.querySelector('.pane.lib');
    if (pane) {
      pane.addEventListener('click', (e) => {
        const b = e.target.closest('button');
        if (!b || !pane.contains(b)) return;
        const d = b.dataset;
        if (d.tab !== undefined) {
          tab = d.tab;
          renderLib();
        } else if (d.g !== undefined) {
          const s = S();
          ctx.placeGen(s.sel.li, s.sel.ci, d.g);
        } else if (d.to !== undefined) {
          fxTo = d.to;
          renderLib();
        } else if (d.fx !== undefined) {
          ctx.addFx(fxTo, d.fx);
        } else if (b.id === 'impBtn') {
          m.pickMedia(top(), null);
        }
      });
      pane.addEventListener('dragover', (e) => {
        if (e.target.closest('#dz')) e.preventDefault();
      });
      pane.addEventListener('drop', (e) => {
        if (!e.target.closest('#dz')) return;
        e.preventDefault();
        const files = Array.from((e.dataTransfer && e.dataTransfer.files) || []);
        if (files.length) m.putMedia(files.map(m.mediaFromFile), top(), null);
      });
    }

    // ---- add-clip dialog ----
    const modal = $('modal');
    const open = () => modal && !modal.hidden;
    function closeAdd() {
      if (!modal) return;
      modal.hidden = true;
      $('camList').innerHTML = '';
    }
    function openAdd(li, ci) {
      const l = S().L[li];
      if (!modal || !l) return;
      at = { li, ci };
      $('ms').textContent = l.name + ' · columna ' + (ci + 1) + '. Elige un generador, un texto o carga tu propio archivo.';
      modal.hidden = false;
      $('addFile').focus();
    }

    async function askScreen() {
      const md = win.navigator && win.navigator.mediaDevices;
      try {
        if (!md || !md.getDisplayMedia) throw new Error('no display capture');
        return await md.getDisplayMedia({ video: { frameRate: 30 }, audio: false });
      } catch (e) {
        ctx.toast(e && e.name === 'NotAllowedError' ? 'No se eligió qué capturar.' : 'No se pudo capturar la pantalla en este equipo.');
        return null;
      }
    }

    async function listCams() {
      const md = win.navigator && win.navigator.mediaDevices;
      try {
        const st = await md.getUserMedia({ video: true });
        for (const t of st.getTracks()) t.stop();
        const devs = (await md.enumerateDevices()).filter((d) => d.kind === 'videoinput');
        if (!devs.length) return ctx.toast('No se encontró ninguna cámara.');
        $('camList').innerHTML = devs.map((d, i) => `<button type="button" data-cam="${esc(d.deviceId)}">${esc(d.label || 'Cámara ' + (i + 1))}</button>`).join('');
      } catch (e) {
        ctx.toast('No se pudo usar la cámara. Revisa que esté conectada y los permisos.');
      }
      return undefined;
    }

    async function addScreen(li, ci) {
      const st = await askScreen();
      if (!st) return;
      const v = st.getVideoTracks ? st.getVideoTracks()[0] : null;
      const c = ctx.model.screenClip(screenName(v && v.label));
      ctx.placeAt(li, ci, c);
      const E = ctx.engine();
      if (E && E.setStream) E.setStream(c.id, st);
    }

    if (modal) {
      const gens = $('gens');
      if (gens) gens.innerHTML = tiles();
      modal.addEventListener('click', (e) => {
        if (e.target === modal) return closeAdd();
        const b = e.target.closest('button');
        if (!b) return undefined;
        const { li, ci } = at;
        const M = ctx.model;
        switch (b.id) {
          case 'mClose': return closeAdd();
          case 'addFile': closeAdd(); return m.pickMedia(li, ci);
          case 'addText': closeAdd(); return ctx.placeAt(li, ci, M.txt('TEXTO', '#ffffff'));
          case 'addCount': {
            closeAdd();
            const c = M.txt('', '#ffffff');
            c.mode = 'count';
            return ctx.placeAt(li, ci, M.normClip(c));
          }
          case 'addCam': return listCams();
          case 'addScreen': closeAdd(); return addScreen(li, ci);
          case 'addDeck': closeAdd(); return ctx.importDeck ? ctx.importDeck() : undefined;
          default: break;
        }
        if (b.dataset.cam !== undefined) {
          const name = b.textContent;
          closeAdd();
          return ctx.placeAt(li, ci, M.camClip(b.dataset.cam, name));
        }
        if (b.dataset.g !== undefined) {
          closeAdd();
          return ctx.placeGen(li, ci, b.dataset.g);
        }
        return undefined;
      });
      doc.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && open()) closeAdd();
      });
    }

    // ---- files dropped from other programs (desktop) ----
    const T = ctx.QZB.T;
    if (ctx.QZB.desk && T && T.webview && typeof T.webview.onDragDrop === 'function') {
      T.webview.onDragDrop(async (e) => {
        if (!e || e.type !== 'drop' || !Array.isArray(e.paths) || !e.paths.length) return;
        const to = dropTarget(doc, e.position, win.devicePixelRatio) || { li: top(), ci: null };
        const items = (await readyAll(e.paths)).map(m.mediaFromPath);
        m.putMedia(items, to.li, to.ci);
      });
    }
    const readyAll = (paths) => m.readyPaths(paths.map(String));

    return { renderLib, openAdd, closeAdd, askScreen };
  }

  g.QZLibrary = Object.assign(create, { media, dropTarget, screenName, extOf, VEXT, CONV, IEXT });
})(globalThis);
