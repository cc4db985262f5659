// Output windows of the control window: opening and placing them, the output
// dialog and output-pane controls (`QZOutputs.windows`), and the displays,
// their settings, the routing dialog, layer destinations and looks
// (`QZOutputs(app)`). Defines the one global QZOutputs.
var QZOutputs = (function () {
  'use strict';

  const KEY = 'trelvix-outputs';
  const DEFAULTS = { res: 'monitor', w: 1920, h: 1080, shape: 'keep', clean: false, screen: '' };
  const RES = ['monitor', 'comp', '1280x720', '1920x1080', '3840x1080', '1080x1920', 'custom'];
  const SHAPES = ['keep', 'fill', 'stretch'];
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // A side of a picture: even, 64..7680; anything unreadable is the minimum.
  function side(v) {
    const n = Math.round(Number(v) / 2) * 2;
    return Number.isFinite(n) ? Math.max(64, Math.min(7680, n)) : 64;
  }

  // Logical placement covering a monitor given in physical pixels.
  function place(mon) {
    const sf = Number(mon && mon.scaleFactor) || 1;
    const p = (mon && mon.position) || { x: 0, y: 0 };
    const s = (mon && mon.size) || { width: 1280, height: 720 };
    return { x: Math.round(p.x / sf), y: Math.round(p.y / sf), width: Math.round(s.width / sf), height: Math.round(s.height / sf) };
  }

  const samePlace = (a, b) => !!(a && b && a.position && b.position && a.position.x === b.position.x &&
    a.position.y === b.position.y);

  // Display records from the shell's monitors. A name ending in DISPLAY<digits>
  // gives that number; others (X11 connector names such as "HDMI-1") their
  // place in the list. Taken numbers get "-2" until free; sorted by the
  // leading integer, keeping the shell's order among equals.
  function number(mons, cur) {
    const taken = new Set();
    const out = (Array.isArray(mons) ? mons : []).map((m, i) => {
      const hit = /DISPLAY(\d+)$/i.exec(String((m && m.name) || ''));
      let n = hit ? String(Number(hit[1])) : String(i + 1);
      while (taken.has(n)) n += '-2';
      taken.add(n);
      const size = (m && m.size) || { width: 0, height: 0 };
      return { n, m, w: size.width, h: size.height, here: samePlace(m, cur), i };
    });
    out.sort((a, b) => (parseInt(a.n, 10) - parseInt(b.n, 10)) || (a.i - b.i));
    return out.map(({ i, ...d }) => d);
  }

  // One display's settings with defaults for anything missing or out of range.
  function conf(all, n) {
    const r = isObj(all) && isObj(all[n]) ? all[n] : {};
    return {
      res: RES.includes(r.res) ? r.res : DEFAULTS.res,
      w: r.w == null ? DEFAULTS.w : side(r.w),
      h: r.h == null ? DEFAULTS.h : side(r.h),
      shape: SHAPES.includes(r.shape) ? r.shape : DEFAULTS.shape,
      clean: r.clean === true,
      screen: typeof r.screen === 'string' ? r.screen : '',
    };
  }

  // The route of display n: which layers it hides and how it renders.
  function route(S, c, d, n) {
    let size = null;
    if (c.res === 'monitor') size = d ? [d.w, d.h] : null;
    else if (c.res === 'custom') size = [c.w, c.h];
    else if (c.res !== 'comp') size = c.res.split('x').map(Number);
    const hide = S.L.filter((l) => Array.isArray(l.to) && !l.to.includes(n)).map((l) => l.id);
    return { hide, clean: !!c.clean, size, shape: c.shape, screen: c.screen };
  }

  // Identify windows: the number stays whole in the label, so "1-2" and "12"
  // stay apart.
  const idLabel = (n) => 'output-id-' + String(n).replace(/[^\w-]/g, '');

  const monName = (m, i) => (m && m.name) || 'Monitor ' + (i + 1);

  // How the operator knows a window by its label.
  function crashName(label) {
    const d = /^output-disp-(.+)$/.exec(label);
    if (d) return 'La ventana del Display ' + d[1];
    if (label === 'stage') return 'La pantalla de escenario';
    if (label === 'monitor') return 'La ventana de monitores';
    return 'La ventana ' + label;
  }

  // ---- Window set, output dialog and output-pane controls ----
  // w: {QZB, QZ, doc, win, state, commit, toast, esc, outs, view, redraw,
  //     stopAll, renderAll, onGone(label), routing()}
  function windows(w) {
    const QZB = w.QZB;
    const doc = w.doc;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => w.state();
    const wait = (ms) => new Promise((r) => w.setTimeout(r, ms));

    const titleOf = (label) => (label.startsWith('output') ? 'Trelvix · Proyector'
      : label === 'stage' ? 'Trelvix · Escenario' : 'Trelvix · Monitores');

    // Closes the window `label` when open; resolves once the shell reports it
    // gone (or after a while, so a lost report never blocks a new window).
    async function dropWin(label) {
      let h = null;
      try { h = await QZB.T.window.get(label); } catch (e) { h = null; }
      if (!h) return;
      await Promise.race([
        new Promise((resolve) => {
          h.once('destroyed', resolve);
          Promise.resolve(h.close()).catch(resolve);
        }),
        wait(2000),
      ]);
    }

    // Every window openWin asked for that the shell has not reported gone,
    // announced or not: closing all outputs must reach those still loading.
    const opened = new Set();

    async function openWin(label, url, mon, extra) {
      if (!QZB.desk) return;
      await dropWin(label);
      const opts = Object.assign({ url, title: titleOf(label) }, place(mon), { decorations: false, focus: false }, extra || {});
      let h;
      try {
        h = QZB.T.window.create(label, opts);
      } catch (e) {
        w.toast('No se pudo abrir la ventana: ' + (e && e.message ? e.message : String(e || '')));
        return;
      }
      if (!(extra && extra.noFullscreen)) h.once('created', () => { Promise.resolve(h.setFullscreen(true)).catch(() => {}); });
      h.once('error', (e) => w.toast('No se pudo abrir la ventana: ' + ((e && e.payload) || '')));
      opened.add(label);
      h.once('error', () => opened.delete(label));
    }

    // The shell's report that a window went is what counts, whoever closed
    // it: a page's goodbye is lost when its window is destroyed before the
    // page gets to say it (a busy page past the closing grace), and a window
    // opened before this page was loaded has no handle here.
    function destroyed(note) {
      const label = String((note && note.label) || '');
      if (!label) return;
      opened.delete(label);
      w.outs.delete(label);
      if (w.onGone) w.onGone(label);
    }

    // A window's page failed: the shell loads it again (it announces itself
    // anew and gets the show) or, when it keeps failing, leaves it black.
    function crashed(note) {
      const label = String((note && note.label) || '');
      if (!label) return;
      w.outs.delete(label);
      if (w.onGone) w.onGone(label);
      const who = crashName(label);
      w.toast(note.reloading ? who + ' falló; se está abriendo de nuevo con el show.'
        : who + ' falló ' + (note.count || 3) + ' veces en un minuto y se queda en negro. Ciérrala y vuelve a abrirla.');
    }
    if (QZB.desk && QZB.T && QZB.T.event) {
      QZB.T.event.listen('trelvix:window-crashed', (e) => crashed(e.payload));
      QZB.T.event.listen('trelvix:window-destroyed', (e) => destroyed(e.payload));
    }

    async function closeWin(label) {
      w.outs.delete(label);
      if (!QZB.desk) return;
      try {
        const h = await QZB.T.window.get(label);
        if (h) await h.close();
      } catch (e) { /* already gone */ }
      w.outs.delete(label);
    }

    function hideModal(id) { const m = $(id); if (m) m.hidden = true; }

    async function readMonitors() {
      try {
        const W = QZB.T.window;
        const [mons, cur] = await Promise.all([W.monitors(), W.currentMonitor()]);
        return { mons: Array.isArray(mons) ? mons : [], cur: cur || null };
      } catch (e) {
        return { mons: [], cur: null };
      }
    }

    async function openOutModal(kind) {
      const box = $('outModal');
      if (!box) return;
      const { mons, cur } = QZB.desk ? await readMonitors() : { mons: [], cur: null };
      const dual = kind === 'dual';
      const rows = mons.map((m, i) => '<div class="mon-row"><div><b>' + w.esc(monName(m, i)) + '</b><br>' +
        m.size.width + ' × ' + m.size.height + (samePlace(m, cur) ? ' · esta ventana está aquí' : '') +
        '</div><button class="pri" data-mon="' + i + '">' + (dual ? 'Usar arriba' : 'Escenario aquí') + '</button></div>').join('');
      box.innerHTML = '<div class="mbox" role="dialog" aria-modal="true" aria-labelledby="omt">' +
        '<div id="omt" class="ph">' + (dual ? 'Modo 2 pantallas táctiles' : 'Pantalla de escenario') + '</div>' +
        '<div class="in"><p id="oms">' + (dual
          ? 'Elige el monitor de arriba (Preview y Escena). Esta ventana se vuelve la superficie táctil en el monitor donde está ahora.'
          : 'Elige el monitor que ve quien está en el escenario.') + '</p>' +
        '<div id="mons" class="mons">' + (rows || '<p class="empty">No se detectaron monitores.</p>') + '</div>' +
        '<div class="btns"><button id="omX">Listo</button></div></div></div>';
      box.hidden = false;
      box.onclick = (e) => {
        if (e.target === box || e.target.id === 'omX') return hideModal('outModal');
        const b = e.target.closest && e.target.closest('[data-mon]');
        if (!b) return undefined;
        const mon = mons[Number(b.dataset.mon)];
        hideModal('outModal');
        if (dual) {
          if (w.startDual) w.startDual(mon);
        } else {
          openWin('stage', 'stage.html', mon);
          w.toast('Escenario abierto. Doble clic en él para salir de pantalla completa.');
        }
        return undefined;
      };
    }

    // Blackout; with `want` given it only acts when the state differs.
    function blk(want) {
      const s = S();
      if (want !== undefined && !!s.black === !!want) return;
      s.black = !s.black;
      const b = $('blk');
      if (b) b.classList.toggle('on', !!s.black);
      w.commit();
      if (w.view.dual) w.redraw('renderDual');
    }

    function fs() {
      if (!doc) return;
      if (doc.fullscreenElement) {
        Promise.resolve(doc.exitFullscreen()).catch(() => {});
        return;
      }
      const cv = $('cv');
      const el = cv && cv.parentElement;
      const no = () => w.toast('Pantalla completa no disponible aquí.');
      try {
        if (!el || !el.requestFullscreen) return no();
        Promise.resolve(el.requestFullscreen()).catch(no);
      } catch (e) { no(); }
      return undefined;
    }

    // Browser only: a plain window playing a capture of the output canvas.
    function outWindow() {
      const blocked = () => w.toast('Tu navegador bloqueó la ventana. Mueve esta ventana al proyector y usa Salida a pantalla completa (F).');
      try {
        const cv = $('cv');
        const stream = cv.captureStream(60);
        const o = w.win.open('', 'trelvix_salida', 'width=960,height=540');
        if (!o) return blocked();
        o.document.title = 'Trelvix · Salida';
        o.document.body.style.cssText = 'margin:0;background:#000;overflow:hidden;cursor:none';
        const v = o.document.createElement('video');
        v.style.cssText = 'width:100vw;height:100vh;object-fit:contain;cursor:none';
        v.muted = true;
        v.autoplay = true;
        v.srcObject = stream;
        v.ondblclick = () => { if (v.requestFullscreen) v.requestFullscreen(); };
        o.document.body.replaceChildren(v);
        v.play().catch(() => {});
      } catch (e) { blocked(); }
      return undefined;
    }

    // ---- Composition size ----
    function showRes() {
      const sel = $('res');
      const [rw, rh] = S().res;
      const val = rw + 'x' + rh;
      if (sel) {
        if (!Array.from(sel.options).some((o) => o.value === val)) {
          const o = doc.createElement('option');
          o.value = val;
          o.textContent = rw + ' × ' + rh;
          sel.insertBefore(o, sel.querySelector('option[value="monitor"]'));
        }
        sel.value = val;
      }
      const info = $('outInfo');
      if (info) info.textContent = rw + ' × ' + rh;
    }

    function setResolution(rw, rh) {
      S().res = [side(rw), side(rh)];
      showRes();
      const box = $('resBox');
      if (box) box.hidden = true;
      w.commit();
    }

    async function chooseRes(v) {
      const box = $('resBox');
      if (v === 'custom') {
        showRes();
        const [rw, rh] = S().res;
        box.innerHTML = '<div class="f2"><label>Ancho <input type="number" id="resW" min="64" max="7680" value="' + rw +
          '"></label><label>Alto <input type="number" id="resH" min="64" max="7680" value="' + rh +
          '"></label></div><button id="resGo" class="pri">Aplicar</button>';
        box.hidden = false;
        $('resGo').onclick = () => {
          const a = Number($('resW').value);
          const b = Number($('resH').value);
          if (a >= 64 && b >= 64) setResolution(a, b);
          else w.toast('Escribe un ancho y alto de al menos 64.');
        };
      } else if (v === 'monitor') {
        showRes();
        if (!QZB.desk) return w.toast('Detectar monitores solo funciona en la versión de escritorio.');
        const { mons } = await readMonitors();
        box.innerHTML = mons.length ? mons.map((m, i) => '<button data-res="' + i + '">' + w.esc(monName(m, i)) + ' · ' +
          m.size.width + ' × ' + m.size.height + '</button>').join('') : '<p class="empty">No se detectaron monitores.</p>';
        box.hidden = false;
        box.onclick = (e) => {
          const b = e.target.closest && e.target.closest('[data-res]');
          if (b) { const m = mons[Number(b.dataset.res)]; setResolution(m.size.width, m.size.height); }
        };
      } else {
        const m = /^(\d+)x(\d+)$/.exec(v);
        if (m) setResolution(+m[1], +m[2]);
      }
      return undefined;
    }

    // The show's crossfader and master into their controls.
    function showXfade() {
      const s = S();
      const set = (id, v) => { const el = $(id); if (el) el.value = v; };
      set('xfade', s.xfade);
      set('xtype', String(s.xtype));
      set('master', s.master);
      const mo = $('masterO');
      if (mo) mo.textContent = Math.round(s.master * 100) + '%';
      const b = $('blk');
      if (b) b.classList.toggle('on', !!s.black);
    }

    function wire() {
      const on = (id, ev, fn) => { const el = $(id); if (el) el.addEventListener(ev, fn); };
      const xt = $('xtype');
      if (xt && !xt.options.length) {
        w.QZ.TRANSITIONS.forEach((t, i) => {
          if (!i) return;
          const o = doc.createElement('option');
          o.value = String(i);
          o.textContent = typeof t === 'string' ? t : t.n;
          xt.appendChild(o);
        });
      }
      on('blk', 'click', () => blk());
      on('clrAll', 'click', () => w.stopAll());
      on('master', 'input', (e) => {
        S().master = Math.max(0, Math.min(1, Number(e.target.value) || 0));
        $('masterO').textContent = Math.round(S().master * 100) + '%';
        w.commit();
      });
      on('xtype', 'change', (e) => { S().xtype = Number(e.target.value); w.commit(); });
      on('fsBtn', 'click', fs);
      on('winBtn', 'click', outWindow);
      on('outBtn', 'click', () => w.routing().show());
      on('res', 'change', (e) => chooseRes(e.target.value));
      showXfade();
      showRes();
    }

    if (doc) wire();
    return { openWin, closeWin, openOutModal, blk, fs, showRes, setResolution, showXfade, chooseRes, crashed,
      opened: () => Array.from(opened) };
  }

  // ---- Displays, settings, routing dialog and looks ----
  function create(app) {
    const QZB = app.QZB || globalThis.QZB;
    const doc = app.doc !== undefined ? app.doc : globalThis.document || null;
    const storage = app.storage !== undefined ? app.storage : (() => {
      try { return globalThis.localStorage || null; } catch (e) { return null; }
    })();
    const later = app.setTimeout || ((fn, ms) => setTimeout(fn, ms));
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();
    let monitors = [];

    let all = {};
    try {
      const r = JSON.parse(storage ? storage.getItem(KEY) : 'null');
      all = isObj(r) ? r : {};
    } catch (e) { all = {}; }
    function store(n, field, value) {
      all[n] = Object.assign(conf(all, n), { [field]: value });
      try { if (storage) storage.setItem(KEY, JSON.stringify(all)); } catch (e) { /* kept for this session */ }
    }

    async function detect() {
      if (!QZB || !QZB.desk) { monitors = []; return monitors; }
      try {
        const W = QZB.T.window;
        const [mons, cur] = await Promise.all([W.monitors(), W.currentMonitor().catch(() => null)]);
        monitors = number(mons, cur);
      } catch (e) {
        monitors = [];
      }
      return monitors;
    }

    function routes() {
      const out = {};
      for (const label of app.open()) {
        if (!label.startsWith('output-disp-')) continue;
        const n = label.slice('output-disp-'.length);
        out[label] = route(S(), conf(all, n), monitors.find((d) => d.n === n), n);
      }
      return out;
    }

    function toggle(li, n, on) {
      const l = S().L[li];
      if (!l) return;
      n = String(n);
      const every = monitors.map((d) => d.n);
      let list = Array.isArray(l.to) ? l.to.slice() : every.slice();
      if (on && !list.includes(n)) list.push(n);
      if (!on) list = list.filter((x) => x !== n);
      l.to = every.length > 1 && every.every((x) => list.includes(x)) ? null : list;
      app.changed();
    }

    function setAll(li, on) {
      const l = S().L[li];
      if (!l) return;
      l.to = on ? null : [];
      app.changed();
    }

    function looks() {
      const s = S();
      if (!Array.isArray(s.looks)) s.looks = [];
      return s.looks;
    }

    function saveLook(name) {
      const list = looks();
      const to = {};
      for (const l of S().L) to[l.id] = Array.isArray(l.to) ? l.to.slice() : null;
      const nm = String(name || '').trim().slice(0, 40) || 'Preajuste ' + (list.length + 1);
      list.push({ id: app.uid ? app.uid() : Math.random().toString(36).slice(2, 10), name: nm, to });
      app.changed();
      render();
    }

    function look(i) {
      const list = Array.isArray(S().looks) ? S().looks : [];
      const lk = list[i];
      if (!lk) {
        app.toast(list.length ? 'No hay ese preajuste.' : 'Todavía no hay preajustes. Se guardan en Salidas.');
        return;
      }
      const to = isObj(lk.to) ? lk.to : {};
      for (const l of S().L) {
        const v = Object.prototype.hasOwnProperty.call(to, l.id) ? to[l.id] : null;
        l.to = Array.isArray(v) ? v.map(String) : null;
      }
      app.changed();
      render();
      app.toast('Salidas: ' + lk.name);
    }

    function delLook(i) {
      looks().splice(i, 1);
      app.changed();
      render();
    }

    // Resolves once the window has been asked for, so "Proyectar en todas"
    // opens them one after the other.
    function open(n) {
      const d = monitors.find((x) => x.n === n);
      if (!d) return Promise.resolve();
      const asked = Promise.resolve(app.openWindow('output-disp-' + n, 'output.html', d.m));
      app.changed();
      return asked;
    }
    const close = (n) => app.closeWindow('output-disp-' + n);
    const isOpen = (n) => app.open().has('output-disp-' + n);

    async function identify() {
      await detect();
      for (const d of monitors) {
        const label = idLabel(d.n);
        const p = place(d.m);
        try {
          const old = await QZB.T.window.get(label);
          if (old) await old.close();
        } catch (e) { /* gone already */ }
        try {
          const h = QZB.T.window.create(label, { url: 'identify.html?n=' + encodeURIComponent(d.n),
            x: p.x + 40, y: p.y + 40, width: 360, height: 300,
            decorations: false, alwaysOnTop: true, focus: false, resizable: false });
          h.once('error', (e) => app.toast('No se pudo abrir la ventana: ' + ((e && e.payload) || '')));
        } catch (e) { /* the others still open */ }
      }
    }

    function shown() { const m = $('routeModal'); return !!(m && !m.hidden); }

    function sel(name, value, opts) {
      return '<select data-f="' + name + '">' + opts.map(([v, t]) => '<option value="' + app.esc(v) + '"' +
        (v === value ? ' selected' : '') + '>' + app.esc(t) + '</option>').join('') + '</select>';
    }

    function render() {
      if (!shown()) return;
      const box = $('routeModal');
      const esc = app.esc;
      const scr = (app.screens && app.screens()) || [];
      const disp = monitors.map((d) => {
        const c = conf(all, d.n);
        const on = isOpen(d.n);
        const screenSel = scr.length > 1 ? '<label>Mapping ' + sel('screen',
          scr.some((x) => x.id === c.screen) ? c.screen : scr[0].id, scr.map((x) => [x.id, x.name || x.id])) + '</label>' : '';
        return '<div class="disp' + (on ? ' on' : '') + '" data-n="' + esc(d.n) + '"><div class="disp-head"><div><b>Display ' +
          esc(d.n) + '</b><br>' + d.w + ' × ' + d.h + (d.here ? ' · aquí está el programa' : '') + '</div>' +
          (on ? '<button class="tog" data-act="close">Proyectando · quitar</button>'
            : '<button class="pri" data-act="open">Proyectar</button>') + '</div>' +
          '<label>Resolución ' + sel('res', c.res, [['monitor', 'La del monitor (' + d.w + ' × ' + d.h + ')'],
            ['comp', 'La de la composición'], ['1280x720', '1280 × 720'], ['1920x1080', '1920 × 1080'],
            ['3840x1080', '3840 × 1080 (pantalla ancha)'], ['1080x1920', '1080 × 1920 (vertical)'], ['custom', 'A la medida…']]) +
          '</label>' + (c.res === 'custom' ? '<div class="f2"><label>Ancho <input type="number" data-f="w" min="64" max="7680" value="' +
            c.w + '"></label><label>Alto <input type="number" data-f="h" min="64" max="7680" value="' + c.h + '"></label></div>' : '') +
          '<label>Imagen ' + sel('shape', c.shape, [['keep', 'Completa, con franjas si hace falta'],
            ['fill', 'Llenar la pantalla (recorta)'], ['stretch', 'Estirar']]) + '</label>' + screenSel +
          '<label class="check"><input type="checkbox" data-f="clean"' + (c.clean ? '' : ' checked') +
          '> Avisos, cintillos y logos</label></div>';
      }).join('');
      const L = S().L;
      let rows = '';
      if (monitors.length) {
        for (let li = L.length - 1; li >= 0; li--) {
          const l = L[li];
          const every = !Array.isArray(l.to);
          rows += '<tr><td>' + esc(l.name) + '</td><td><input type="checkbox" data-all="' + li + '"' + (every ? ' checked' : '') +
            '></td>' + monitors.map((d) => {
            const t = every || l.to.includes(d.n);
            return '<td' + (every ? ' class="auto"' : '') + '><input type="checkbox" data-li="' + li + '" data-d="' + esc(d.n) + '"' +
              (t ? ' checked' : '') + '></td>';
          }).join('') + '</tr>';
        }
        rows = '<tr><th>Layer</th><th>Todas <small>composición</small></th>' +
          monitors.map((d) => '<th>Display ' + esc(d.n) + '</th>').join('') + '</tr>' + rows;
      }
      const lk = looks().map((k, i) => '<div class="look"><button data-exec="look/' + (i + 1) + '" data-look="' + i +
        '" title="Usar este preajuste"><b>' + (i + 1) + '</b> ' + esc(k.name) + '</button><button data-del="' + i +
        '" aria-label="' + esc('Borrar ' + k.name) + '">✕</button></div>').join('');
      box.innerHTML = '<div class="mbox wide" role="dialog" aria-modal="true" aria-labelledby="routeT"><div id="routeT" class="ph">Salidas</div>' +
        '<div class="in"><div class="btns"><button id="routeAll" class="pri">Proyectar en todas</button>' +
        '<button id="routeNone">Quitar todas</button><button id="routeId">¿Cuál es cuál?</button></div>' +
        '<h4>1. Tus pantallas</h4><div id="routeScreens">' + (disp || '<p class="empty">No se detectaron monitores.</p>') + '</div>' +
        '<h4>2. Qué layer sale en cada pantalla</h4><p class="hint">Marcado en Todas, el layer va a la composición y se ve en todas. ' +
        'Quita las casillas de donde no lo quieras.</p><table id="routeTable">' + rows + '</table>' +
        '<h4>3. Preajustes</h4><p class="hint">Guarda a qué pantalla va cada layer y cámbialo todo con un clic, o con una tecla o ' +
        'un control MIDI (modo Control).</p><div id="routeLooks">' + lk + '<div class="look new"><input id="lookName" maxlength="40" ' +
        'placeholder="Nombre del preajuste"><button id="lookSave">Guardar lo que hay ahora</button></div></div>' +
        '<div class="btns"><button id="routeX">Listo</button></div></div></div>';
    }

    async function routeAll() {
      const away = monitors.filter((d) => !d.here);
      if (!away.length) app.toast('Solo hay un monitor y ahí está el programa.');
      for (const d of away) await open(d.n);
      later(render, 700);
    }

    // Every output window, also those still loading that have not announced
    // themselves yet.
    async function routeNone() {
      const labels = new Set([...app.open(), ...app.opened()]);
      for (const label of labels) if (label.startsWith('output')) await app.closeWindow(label);
      later(render, 500);
    }

    function onClick(e) {
      const box = $('routeModal');
      const t = e.target;
      if (t === box || t.id === 'routeX') { box.hidden = true; return; }
      if (t.id === 'routeAll') return void routeAll();
      if (t.id === 'routeNone') return void routeNone();
      if (t.id === 'routeId') return void identify();
      if (t.id === 'lookSave') return saveLook(($('lookName') || {}).value);
      const b = t.closest && t.closest('button');
      if (!b) return;
      if (b.dataset.look !== undefined) return look(Number(b.dataset.look));
      if (b.dataset.del !== undefined) return delLook(Number(b.dataset.del));
      const dv = b.closest('.disp');
      if (dv && b.dataset.act) {
        Promise.resolve(b.dataset.act === 'open' ? open(dv.dataset.n) : close(dv.dataset.n)).then(() => later(render, 600));
      }
    }

    function onChange(e) {
      const t = e.target;
      if (t.dataset.all !== undefined) { setAll(Number(t.dataset.all), t.checked); return render(); }
      if (t.dataset.d !== undefined) { toggle(Number(t.dataset.li), t.dataset.d, t.checked); return render(); }
      const dv = t.closest && t.closest('.disp');
      const f = t.dataset.f;
      if (!dv || !f) return undefined;
      const n = dv.dataset.n;
      if (f === 'w' || f === 'h') {
        // Shown as stored without a redraw, so the focus stays for the other side.
        store(n, f, side(t.value === '' ? NaN : t.value));
        t.value = all[n][f];
        app.changed();
        return undefined;
      }
      if (f === 'clean') store(n, 'clean', !t.checked);
      else store(n, f, t.value);
      app.changed();
      return render();
    }

    async function show() {
      if (!QZB || !QZB.desk) { app.toast('Las salidas por monitor están en la versión de escritorio.'); return; }
      const box = $('routeModal');
      if (!box) return;
      box.hidden = false;
      await detect();
      render();
    }

    const box = $('routeModal');
    if (box) {
      box.addEventListener('click', onClick);
      box.addEventListener('change', onChange);
    }
    detect();

    return {
      show, render, routes, detect, toggle, setAll, look, saveLook, delLook, open, close, identify, closeAll: routeNone,
      get monitors() { return monitors; },
      displays: () => monitors.map((d) => d.n),
      openRoutes: () => show(),
      settings: (n) => conf(all, n),
    };
  }

  return Object.assign(create, { KEY, DEFAULTS, side, place, number, conf, route, windows, idLabel, crashName });
})();
