// Dual touch-screen mode: the control window as a touch surface (pads, layer
// heads with faders, side panel) with the monitors above it, either in this
// window (browser) or in the monitor window on another screen (desktop).
// Everything goes through the control window's own operations.
(function (G) {
  'use strict';

  const clamp01 = (v) => Math.min(1, Math.max(0, Number(v) || 0));

  // app: the control window's shared context.
  function QZDual(app) {
    const doc = app.doc;
    const $ = (id) => doc.getElementById(id);
    const S = () => app.state();
    const esc = app.esc;
    const QZ = app.QZ || G.QZ;
    let on = false;
    // Pads' thumbnails as classes of one style sheet, as the grid's cells have
    // them (inline, a big bank would hold every picture once per pad).
    const pics = G.QZGrid && G.QZGrid.pictures ? G.QZGrid.pictures(doc, '#dgrid .pad') : null;

    function fader(key, label, v, cls) {
      const n = Math.round(v * 100);
      return '<div class="fd' + (cls ? ' ' + cls : '') + '" data-fd="' + esc(key) + '" role="slider" tabindex="0" aria-label="' +
        esc(label) + '" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + n + '"><i style="--v:' + v + '"></i><span>' +
        esc(label) + '</span><b>' + n + '%</b></div>';
    }

    function setFader(el, v) {
      if (!el) return;
      const x = clamp01(v);
      const n = Math.round(x * 100);
      const bar = el.querySelector('i');
      if (bar) bar.style.setProperty('--v', String(x));
      const b = el.querySelector('b');
      if (b) b.textContent = n + '%';
      el.setAttribute('aria-valuenow', String(n));
    }

    // What a fader's key points at: [read, write], or null when it is gone.
    function target(key) {
      const s = S();
      if (key === 'x') return [() => s.xfade || 0, null];
      if (key === 'm') return [() => s.master, (v) => { s.master = v; }];
      const [kind, i] = key.split(':');
      if (kind === 'op') {
        const l = s.L[Number(i)];
        return l ? [() => l.op, (v) => { l.op = v; }] : null;
      }
      if (kind === 'fx') {
        const l = s.L[s.selL];
        const f = l && l.fx[Number(i)];
        return f ? [() => f.a, (v) => { f.a = v; }] : null;
      }
      return null;
    }

    function fdVal(el) {
      const t = target(el.dataset.fd);
      return t ? clamp01(t[0]()) : 0;
    }

    function fdSet(el, value) {
      if (!el) return;
      const v = clamp01(value);
      const key = el.dataset.fd;
      if (key === 'x') {
        if (app.mods.insp) app.mods.insp.setXfade(v);
        else setFader(el, v);
        return;
      }
      const t = target(key);
      if (!t) return;
      t[1](v);
      if (key === 'm') {
        const r = $('master');
        if (r) r.value = v;
        const o = $('masterO');
        if (o) o.textContent = app.pct(v);
      }
      setFader(el, v);
      app.commit();
    }

    // A pointer's place on a fader. The pointer is captured, so full and
    // zero are reached by moving past either end.
    function valueAt(el, x) {
      const r = el.getBoundingClientRect();
      return r.width > 0 ? clamp01((x - r.left) / r.width) : 0;
    }

    function renderDual() {
      if (!on) return;
      const s = S();
      const grid = $('dgrid');
      const side = $('dside');
      if (grid) {
        const top = grid.scrollTop;
        grid.style.setProperty('--cols', s.cols);
        grid.style.setProperty('--rows', s.L.length);
        let h = '';
        if (pics) pics.begin();
        for (let li = s.L.length - 1; li >= 0; li--) {
          const l = s.L[li];
          h += '<div class="dl' + (li === s.selL ? ' on' : '') + '"><div class="dlh"><button class="ln" data-dsl="' + li + '">' +
            esc(l.name) + '</button><button class="off" data-dstop="' + li + '">Off</button></div>' +
            fader('op:' + li, 'Opacidad', clamp01(l.op)) + '</div>';
          const row = l.banks[s.bank] || [];
          for (let ci = 0; ci < s.cols; ci++) {
            const c = row[ci];
            if (!c) {
              h += '<button class="pad emp" data-dl="' + li + '" data-dc="' + ci + '" aria-label="Agregar clip">+</button>';
              continue;
            }
            const th = app.thumb(c);
            const pic = th && pics ? ' ' + pics.classOf(th) : '';
            h += '<button class="pad' + pic + '" data-dl="' + li + '" data-dc="' + ci + '" data-id="' + esc(c.id) + '"' +
              (th && !pics ? ' style="background-image:url(\'' + esc(th) + '\')"' : '') + '><span>' + esc(app.clipName(c)) + '</span></button>';
          }
        }
        h += '<div></div>';
        for (let ci = 0; ci < s.cols; ci++) h += '<button class="dcol" data-dcol="' + ci + '">Columna ' + (ci + 1) + '</button>';
        grid.innerHTML = h;
        if (pics) pics.sweep();
        grid.scrollTop = top;
      }
      if (side) {
        const sl = s.L[s.selL];
        let h = '<div class="seg" role="group" aria-label="Forma de lanzar">' +
          '<button data-mode="live" aria-pressed="' + (s.mode !== 'prev') + '">Directo</button>' +
          '<button data-mode="prev" aria-pressed="' + (s.mode === 'prev') + '">Preview</button></div>' +
          '<button class="go" data-go' + (app.cl(s.sel.li, s.sel.ci) ? '' : ' disabled') + '>AL AIRE</button>';
        if (s.banks.length > 1) {
          h += '<div class="fxp">' + s.banks.map((b, i) => '<button data-dbank="' + i + '"' + (i === s.bank ? ' class="on"' : '') + '>' +
            esc(b.name) + '</button>').join('') + '</div>';
        }
        h += '<div class="r2"><button class="tbtn" data-dtap>TAP</button><button class="tbtn' + (s.black ? ' on' : '') +
          '" data-dblk>Blackout</button></div>' +
          '<div class="r2"><button class="tbtn" data-dclr>Apagar todo</button><button class="tbtn" data-dfs>Proyector</button></div>' +
          fader('m', 'Master', clamp01(s.master));
        if (s.L.some((l) => l.side === 1 || l.side === 2)) h += fader('x', 'Crossfader A ↔ B', clamp01(s.xfade));
        if (sl) sl.fx.forEach((f, i) => { h += fader('fx:' + i, QZ.FX[f.t] ? QZ.FX[f.t].n : f.t, clamp01(f.a)); });
        h += '<div class="sub">EFECTOS · ' + esc(sl ? sl.name.toUpperCase() : '') + '</div><div class="fxp">' +
          Object.keys(QZ.FX).filter((k) => k !== 'none').map((k) => '<button data-dfx="' + k + '"' +
            (sl && sl.fx.some((f) => f.t === k) ? ' class="on"' : '') + '>' + esc(QZ.FX[k].n) + '</button>').join('') +
          '</div><button class="tbtn" data-dexit>Salir del modo 2 pantallas</button>';
        side.innerHTML = h;
      }
      app.redraw('paint');
      dInfo();
    }

    function dInfo() {
      if (!on) return;
      const s = S();
      const set = (id, text) => { const el = $(id); if (el && el.textContent !== text) el.textContent = text; };
      set('dBpm', String(s.bpm));
      const c = app.cl(s.sel.li, s.sel.ci);
      set('pvName', c && s.L[s.sel.li] ? s.L[s.sel.li].name + ' › ' + app.clipName(c) : 'Nada seleccionado');
      const live = [];
      for (const l of s.L) {
        const a = l.act && Object.values(l.banks).flat().find((x) => x && x.id === l.act);
        if (a) live.push(app.clipName(a));
      }
      set('lvName', live.length ? live.join(' + ') : 'Nada al aire');
      const lst = $('dLst');
      if (lst) {
        let h = '';
        for (let li = s.L.length - 1; li >= 0; li--) {
          const l = s.L[li];
          const a = l.act && Object.values(l.banks).flat().find((x) => x && x.id === l.act);
          h += '<div' + (a ? ' class="on"' : '') + '><b>' + esc(l.name) + '</b> ' + Math.round(clamp01(l.op) * 100) + '% <span>' +
            esc(a ? app.clipName(a) : 'Apagada') + '</span></div>';
        }
        lst.innerHTML = h;
      }
      const clock = $('clock');
      if (clock) clock.textContent = new Date(app.now()).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' });
    }

    async function ownFullscreen(want) {
      try {
        const h = await app.QZB.T.window.get(app.QZB.label());
        if (h) await h.setFullscreen(want);
      } catch (e) { /* the window stays as it is */ }
    }

    function enterDual(want, monitor) {
      on = !!want;
      app.view.dual = on;
      const desk = !!app.QZB.desk;
      const layer = $('dual');
      const shell = doc.querySelector('.shell');
      if (layer) {
        layer.hidden = !on;
        layer.classList.toggle('bottom-only', on && desk);
      }
      if (shell) shell.hidden = on;
      const cv = $('cv');
      const home = on && !desk ? $('dStage') : $('stage');
      if (cv && home && cv.parentElement !== home) home.appendChild(cv);
      const E = app.engine();
      if (E && E.setPreview) E.setPreview(on ? !desk : app.previewOn());
      if (desk) {
        if (on) {
          if (monitor) app.openWin('monitor', 'monitor.html', monitor);
          ownFullscreen(true);
        } else {
          app.closeWin('monitor');
          ownFullscreen(false);
        }
      } else {
        try {
          const loc = app.win.location;
          const bare = loc.pathname + loc.search;
          app.win.history.replaceState(app.win.history.state, '', on ? bare + '#dos-pantallas' : bare);
        } catch (e) { /* the address stays */ }
      }
      if (on) {
        renderDual();
        if (!desk) app.toast('Modo 2 pantallas: estira esta ventana sobre ambos monitores (el de control abajo).');
      } else {
        app.renderAll();
      }
    }

    // ---- input: one handler set for the whole layer ----
    function wire() {
      const layer = $('dual');
      if (!layer) return;
      let drag = null;
      layer.addEventListener('pointerdown', (e) => {
        const fd = e.target.closest('.fd');
        if (fd) {
          e.preventDefault();
          try { fd.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
          drag = { el: fd, id: e.pointerId };
          fdSet(fd, valueAt(fd, e.clientX));
          return;
        }
        const pad = e.target.closest('.pad[data-dl]');
        if (pad && S().mode !== 'prev') app.press(e, Number(pad.dataset.dl), Number(pad.dataset.dc));
      });
      layer.addEventListener('pointermove', (e) => {
        if (drag && drag.id === e.pointerId) fdSet(drag.el, valueAt(drag.el, e.clientX));
      });
      const end = (e) => {
        if (!drag || drag.id !== e.pointerId) return;
        drag = null;
        dInfo();
      };
      layer.addEventListener('pointerup', end);
      layer.addEventListener('pointercancel', end);
      layer.addEventListener('keydown', (e) => {
        const fd = e.target.closest && e.target.closest('.fd');
        if (!fd) return;
        const step = { ArrowRight: 0.05, ArrowUp: 0.05, ArrowLeft: -0.05, ArrowDown: -0.05 }[e.key];
        if (step === undefined) return;
        e.preventDefault();
        e.stopPropagation();
        fdSet(fd, Math.round((fdVal(fd) + step) * 100) / 100);
      });
      layer.addEventListener('click', (e) => {
        const b = e.target.closest('button');
        if (!b || !layer.contains(b)) return;
        const s = S();
        const d = b.dataset;
        if (d.dl !== undefined) {
          const li = Number(d.dl);
          const ci = Number(d.dc);
          const c = app.cl(li, ci);
          if (!c) app.redraw('openAdd', li, ci);
          else if (s.mode === 'prev') app.select(li, ci);
          else if (!(c.trg === 2 && e.detail > 0)) app.trig(li, ci);
        } else if (d.dbank !== undefined) app.setBank(Number(d.dbank));
        else if (d.dcol !== undefined) app.trigCol(Number(d.dcol));
        else if (d.dsl !== undefined) {
          s.selL = Number(d.dsl);
          renderDual();
          app.redraw('renderDeck');
          app.redraw('renderProps');
        } else if (d.dstop !== undefined) app.stopL(Number(d.dstop));
        else if (d.mode !== undefined) {
          s.mode = d.mode === 'prev' ? 'prev' : 'live';
          renderDual();
          app.commit();
        } else if (d.go !== undefined) {
          if (app.cl(s.sel.li, s.sel.ci)) app.trig(s.sel.li, s.sel.ci);
        } else if (d.dtap !== undefined) {
          if (app.mods.sound) app.mods.sound.tempo.tap(app.eventTime(e));
        } else if (d.dblk !== undefined) app.blk();
        else if (d.dclr !== undefined) app.stopAll();
        else if (d.dfs !== undefined) {
          if (app.QZB.desk) { if (app.mods.outputs) app.mods.outputs.show(); } else app.fs();
        } else if (d.dfx !== undefined) {
          const l = s.L[s.selL];
          if (!l) return;
          const i = l.fx.findIndex((f) => f.t === d.dfx);
          if (i >= 0) {
            l.fx.splice(i, 1);
            app.commit();
            renderDual();
            app.redraw('renderProps');
          } else app.addFx('l', d.dfx, s.selL);
        } else if (d.dexit !== undefined) enterDual(false);
      });
      const btn = $('dualBtn');
      if (btn) btn.addEventListener('click', () => (app.QZB.desk ? app.openOutModal('dual') : enterDual(true)));
      const pv = $('pvGo');
      if (pv) pv.addEventListener('click', () => { const s = S(); if (app.cl(s.sel.li, s.sel.ci)) app.trig(s.sel.li, s.sel.ci); });
    }

    if (doc && doc.getElementById) wire();
    return { enterDual, renderDual, dInfo, setFader };
  }

  G.QZDual = QZDual;
})(typeof window !== 'undefined' ? window : globalThis);
