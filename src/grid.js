// Clip grid, bank bar and layer headers of the control window, plus the
// second-click confirmation every deleting button uses. Defines the one
// global QZGrid: QZGrid(app) builds the grid against the page script's show
// operations and returns { renderBanks, renderDeck, paint, renameLayer };
// QZGrid.sure(button) is the shared confirmation.
//
// The grid is rebuilt only when structure or names change (renderDeck,
// renderBanks); launches, selection and queueing only repaint the marks
// (paint), so a fader under the pointer is never replaced while in use.
var QZGrid = (function () {
  'use strict';

  const SURE_MS = 3000;
  const DRAG_PX = 8;
  const KEYED_COLS = 8;
  const SNAPS = [[0, 'Inmediato'], [1, 'Siguiente golpe'], [4, 'Siguiente compás'], [8, '2 compases']];

  // A deleting button asks once ("¿Seguro?") and acts on a click within 3 s.
  function sure(b) {
    if (b.dataset.sure) return true;
    const text = b.textContent;
    b.dataset.sure = '1';
    b.textContent = '¿Seguro?';
    setTimeout(() => { delete b.dataset.sure; b.textContent = text; }, SURE_MS);
    return false;
  }

  // app: {
  //   state()          the current show (never kept: opening a project replaces it)
  //   commit()         after every change
  //   pendingOf(l)     the layer's waiting launch {id, at} or nothing
  //   esc, pct, clipName, thumb, cl      shared helpers of the page script
  //   setBank, addBank, delBank, addLayer, addCol, delCol, moveLayerTo
  //   trig, select, press, stopL, trigCol, setSnap
  //   BLENDS           blend-mode names (engine table) for the header selects
  //   renderProps(), renderDual()        optional: inspector and dual mode
  //   previewOn()      optional: whether the clip-preview tool is on
  //   putMedia, mediaFromFile            optional: page file drops
  // }
  // A thumbnail is a data URL of several kilobytes, and a big show repeats
  // a few of them over more than a thousand cells. Given to each cell in its
  // own style, every cell would load and keep the picture by itself, which
  // holds the window for seconds once a big grid is made anew; here each
  // picture is one rule of a style sheet, and its cells carry the rule's
  // class. pictures(doc, selector) -> {begin(), classOf(url), sweep()}: the
  // rules apply to `selector` (the cells of one grid); `sweep` drops the
  // pictures not asked for since `begin`, after a whole rebuild.
  function pictures(doc, selector) {
    const sheet = doc.createElement('style');
    doc.head.appendChild(sheet);
    const names = new Map(); // url -> class name
    let count = 0;
    let used = new Set();
    const cssUrl = (u) => 'url("' + String(u).replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ') + '")';
    return {
      begin() { used = new Set(); },
      classOf(url) {
        let name = names.get(url);
        if (!name) {
          name = 'th' + (count++).toString(36);
          names.set(url, name);
          sheet.sheet.insertRule(`${selector}.${name}{background-image:${cssUrl(url)}}`, sheet.sheet.cssRules.length);
        }
        used.add(url);
        return name;
      },
      sweep() {
        const gone = new Set();
        for (const [url, name] of names) {
          if (used.has(url)) continue;
          names.delete(url);
          gone.add(name);
        }
        const rules = sheet.sheet.cssRules;
        for (let i = rules.length - 1; i >= 0 && gone.size; i--) {
          if (gone.has(rules[i].selectorText.split('.').pop())) sheet.sheet.deleteRule(i);
        }
      },
    };
  }

  function create(app) {
    const $ = (id) => document.getElementById(id);
    const bankBar = $('bankBar'), grid = $('grid'), info = $('compInfo');
    const S = () => app.state();
    const esc = app.esc;
    const side = () => { if (app.renderProps) app.renderProps(); if (app.renderDual) app.renderDual(); };
    let swallow = false; // eats the click that ends a layer drag

    // ---- bank bar ----
    function renderBanks() {
      const s = S();
      let h = '<div class="banks" role="tablist" aria-label="Bancos de clips">';
      s.banks.forEach((b, i) => {
        h += `<button role="tab" aria-selected="${i === s.bank}" data-bank="${i}">${esc(b.name)}</button>`;
      });
      h += '<button data-badd title="Agregar banco">+</button></div>';
      const name = esc(s.banks[s.bank].name);
      h += `<input type="text" id="bankName" value="${name}" aria-label="Nombre del banco" title="Nombre del banco">`;
      if (s.banks.length > 1) h += '<button data-bdel>Eliminar banco</button>';
      h += '<div class="sp"></div><label for="snap">Al golpe</label>';
      h += '<select id="snap" title="El clip espera al siguiente golpe o compás para entrar">';
      for (const [v, t] of SNAPS) h += `<option value="${v}"${v === s.snap ? ' selected' : ''}>${t}</option>`;
      h += '</select><button data-ladd>+ Layer</button><button data-cadd>+ Columna</button>';
      h += '<button data-cdel title="Quitar la última columna">− Columna</button>';
      bankBar.innerHTML = h;
      paintBanks(s);
    }

    bankBar.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      const d = b.dataset;
      if (d.bank !== undefined) app.setBank(+d.bank);
      else if (d.badd !== undefined) app.addBank();
      else if (d.bdel !== undefined) { if (sure(b)) app.delBank(); }
      else if (d.ladd !== undefined) app.addLayer();
      else if (d.cadd !== undefined) app.addCol();
      else if (d.cdel !== undefined) app.delCol();
    });

    bankBar.addEventListener('input', (e) => {
      if (e.target.id !== 'bankName') return;
      const s = S();
      const name = e.target.value || 'Banco ' + (s.bank + 1);
      s.banks[s.bank].name = name;
      const tab = bankBar.querySelector(`[data-bank="${s.bank}"]`);
      if (tab) tab.textContent = name; // no rebuild: typing goes on undisturbed
      app.commit();
    });

    // Switching to "Inmediato" carries out every waiting launch at once (setSnap).
    bankBar.addEventListener('change', (e) => {
      if (e.target.id === 'snap') app.setSnap(Number(e.target.value));
    });

    // ---- grid ----
    const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

    function header(s, l, li) {
      const name = esc(l.name);
      const grp = l.group ? s.groups.find((g) => g.id === l.group) : null;
      let h = `<div class="lc${li === s.selL ? ' on' : ''}" data-lh="${li}">`;
      h += `<button class="ln" data-sl="${li}" title="${name} · doble clic para renombrar, arrastra para subir o bajar">`;
      if (l.side === 1) h += '<i class="side1">A</i> ';
      else if (l.side === 2) h += '<i class="side2">B</i> ';
      if (grp) h += `<small>${esc(grp.name)}</small> `;
      h += `${name}</button>`;
      h += `<button class="x${l.solo ? ' on' : ''}" data-solo="${li}" aria-pressed="${!!l.solo}" title="Solo: ver únicamente este layer">S</button>`;
      h += `<button class="x${l.byp ? ' on' : ''}" data-byp="${li}" aria-pressed="${!!l.byp}" title="Bypass: ocultar este layer">B</button>`;
      h += `<button class="x" data-stop="${li}" title="Apagar layer">Off</button>`;
      h += `<input type="range" min="0" max="1" step="0.01" value="${num(l.op, 1)}" data-op="${li}" aria-label="Opacidad ${name}" title="Opacidad">`;
      if (l.mask > 0) {
        h += '<div class="mk">Layer máscara</div>';
      } else {
        h += `<select data-bl="${li}" aria-label="Mezcla de ${name}">`;
        app.BLENDS.forEach((n, i) => { h += `<option value="${i}"${i === l.bl ? ' selected' : ''}>${esc(n)}</option>`; });
        h += '</select>';
      }
      h += `<div class="av"><button class="x${l.mute ? ' on' : ''}" data-mute="${li}" aria-pressed="${!!l.mute}" title="Silenciar el audio de este layer">♪</button>`;
      h += `<input type="range" min="0" max="1" step="0.01" value="${num(l.vol, 1)}" data-av="${li}" aria-label="Volumen de ${name}" title="Volumen del audio">`;
      h += `<span class="vu"><i data-vu="${li}"></i></span></div>`;
      if (Array.isArray(l.to)) {
        h += '<div class="to">' + (l.to.length ? 'Solo en Display ' + esc(l.to.join(', ')) : 'No sale en ninguna pantalla') + '</div>';
      }
      return h + '</div>';
    }

    const pics = pictures(document, `#${grid.id} .cell`);

    function cell(c, li, ci) {
      const at = `data-l="${li}" data-c="${ci}"`;
      if (!c) return `<button class="cell emp" ${at} aria-label="Agregar clip">+</button>`;
      const url = app.thumb(c);
      const style = c.color ? `--tag:${esc(c.color)}` : '';
      return `<button class="cell${c.color ? ' tag' : ''}${url ? ' ' + pics.classOf(url) : ''}" ${at} data-id="${esc(c.id)}"${style ? ` style="${style}"` : ''}>`
        + `<span>${esc(app.clipName(c))}</span></button>`;
    }

    // The markup each element of the grid was last made from, so that a
    // redraw replaces only the headers and cells whose markup changed: one
    // deleted clip costs one cell, not the whole grid of a big show.
    let shown = null; // {cols, n, heads: [markup by layer], cells: [[markup by column] by layer]}
    const tpl = document.createElement('template');
    const lineOf = (s, li) => (s.cols + 1) * (s.L.length - li); // index of a layer's header among the grid's children

    function rebuild(s, heads, cells) {
      let h = '<div></div>';
      for (let ci = 0; ci < s.cols; ci++) {
        const n = ci + 1;
        h += `<button class="colh" data-col="${ci}" title="Lanzar columna ${n}${ci < KEYED_COLS ? ` (tecla ${n})` : ''}">${n}</button>`;
      }
      for (let li = s.L.length - 1; li >= 0; li--) h += heads[li] + cells[li].join('');
      grid.innerHTML = h;
    }

    function renderDeck() {
      const s = S();
      grid.style.setProperty('--cols', s.cols);
      pics.begin();
      const heads = [];
      const cells = [];
      s.L.forEach((l, li) => {
        const row = l.banks[s.bank] || [];
        heads.push(header(s, l, li));
        const r = [];
        for (let ci = 0; ci < s.cols; ci++) r.push(cell(row[ci], li, ci));
        cells.push(r);
      });
      const whole = !shown || shown.cols !== s.cols || shown.n !== s.L.length
        || grid.children.length !== (s.cols + 1) * (s.L.length + 1);
      const swaps = [];
      if (!whole) {
        s.L.forEach((l, li) => {
          const at = lineOf(s, li);
          if (heads[li] !== shown.heads[li]) swaps.push([at, heads[li]]);
          for (let ci = 0; ci < s.cols; ci++) if (cells[li][ci] !== shown.cells[li][ci]) swaps.push([at + 1 + ci, cells[li][ci]]);
        });
      }
      // Past a quarter of the grid one rebuild is cheaper than many swaps.
      if (whole || swaps.length * 4 > grid.children.length) {
        rebuild(s, heads, cells);
        pics.sweep();
      } else {
        const els = swaps.map(([i]) => grid.children[i]);
        swaps.forEach(([, h], k) => {
          tpl.innerHTML = h;
          els[k].replaceWith(tpl.content.firstElementChild);
        });
      }
      shown = { cols: s.cols, n: s.L.length, heads, cells };
      paint();
    }

    // The header of a layer is made again at the next redraw whatever it holds
    // (the rename field stands in its place meanwhile).
    function stale(li) {
      if (shown && shown.heads[li] !== undefined) shown.heads[li] = null;
    }

    // The element of a cell, or null.
    function cellAt(s, li, ci) {
      const el = li >= 0 && li < s.L.length && ci >= 0 && ci < s.cols ? grid.children[lineOf(s, li) + 1 + ci] : null;
      return el && el.dataset.l === String(li) && el.dataset.c === String(ci)
        ? el : grid.querySelector(`.cell[data-l="${li}"][data-c="${ci}"]`);
    }

    // ---- marks ----
    // The banks holding some layer's on-air clip.
    function onAirBanks(s) {
      const out = new Set();
      for (const l of s.L) {
        if (!l.act) continue;
        const b = l.banks.findIndex((row) => (row || []).some((c) => c && c.id === l.act));
        if (b >= 0) out.add(b);
      }
      return out;
    }

    function paintBanks(s) {
      const on = onAirBanks(s);
      for (const el of document.querySelectorAll('[data-bank], [data-dbank]')) {
        const b = Number(el.dataset.bank !== undefined ? el.dataset.bank : el.dataset.dbank);
        el.classList.toggle('onair', on.has(b));
      }
    }

    function mark(s, el) {
      const pad = el.dataset.dl !== undefined;
      const li = Number(pad ? el.dataset.dl : el.dataset.l);
      const ci = Number(pad ? el.dataset.dc : el.dataset.c);
      const l = s.L[li];
      const c = l && (l.banks[s.bank] || [])[ci];
      const p = c ? app.pendingOf(l) : null;
      el.classList.toggle('act', !!c && l.act === c.id);
      el.classList.toggle('que', !!(c && p && p.id === c.id));
      el.classList.toggle('sel', s.sel.li === li && s.sel.ci === ci);
    }

    // Only the cells that carry a mark or should carry one are looked at, so
    // a launch costs the same in a grid of 32 cells as in one of 1600.
    function paint() {
      const s = S();
      const todo = new Set(document.querySelectorAll('#grid .cell.act, #grid .cell.que, #grid .cell.sel, .pad.act, .pad.que, .pad.sel'));
      const pads = !!document.querySelector('.pad[data-dl]');
      const want = (li, ci) => {
        if (ci < 0) return;
        const el = cellAt(s, li, ci);
        if (el) todo.add(el);
        if (pads) { const p = document.querySelector(`.pad[data-dl="${li}"][data-dc="${ci}"]`); if (p) todo.add(p); }
      };
      s.L.forEach((l, li) => {
        const row = l.banks[s.bank] || [];
        const p = app.pendingOf(l);
        for (const id of [l.act, p && p.id]) if (id) want(li, row.findIndex((c) => c && c.id === id));
      });
      if (s.sel) want(s.sel.li, s.sel.ci);
      for (const el of todo) mark(s, el);
      // Launches and selections move S.selL too: the header mark follows it here.
      for (const h of grid.querySelectorAll('.lc')) h.classList.toggle('on', Number(h.dataset.lh) === s.selL);
      paintBanks(s);
      if (info) {
        const live = s.L.filter((l) => l.act).length;
        info.textContent = `${s.L.length} layers · ${s.cols} columnas · ${live} al aire`;
      }
    }

    // ---- grid events ----
    // With the clip-preview tool on, a click on a cell's name only selects it.
    const nameClick = (e, c) => !!(app.previewOn && app.previewOn() && e.target.closest('span') && c.contains(e.target));

    grid.addEventListener('pointerdown', (e) => {
      const c = e.target.closest('.cell');
      if (c) {
        if (!nameClick(e, c)) app.press(e, +c.dataset.l, +c.dataset.c);
        return;
      }
      const lc = e.target.closest('.lc');
      if (lc) layerDrag(e, lc);
    });

    grid.addEventListener('dblclick', (e) => {
      const b = e.target.closest('[data-sl]');
      if (b) renameLayer(+b.dataset.sl);
    });

    function flip(b, l, key) {
      l[key] = !l[key];
      b.classList.toggle('on', l[key]);
      b.setAttribute('aria-pressed', String(l[key]));
      app.commit();
    }

    grid.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b || !grid.contains(b)) return;
      if (swallow && b.closest('.lc')) return;
      const s = S(), d = b.dataset;
      if (d.col !== undefined) { app.trigCol(+d.col); return; }
      if (d.sl !== undefined) {
        s.selL = +d.sl;
        for (const h of grid.querySelectorAll('.lc')) h.classList.toggle('on', h.dataset.lh === d.sl);
        side();
        return;
      }
      if (d.stop !== undefined) { app.stopL(+d.stop); return; }
      const li = Number(d.mute ?? d.solo ?? d.byp);
      if (d.mute !== undefined && s.L[li]) { flip(b, s.L[li], 'mute'); return; }
      if (d.solo !== undefined && s.L[li]) { flip(b, s.L[li], 'solo'); return; }
      if (d.byp !== undefined && s.L[li]) { flip(b, s.L[li], 'byp'); return; }
      if (b.classList.contains('cell')) {
        const cli = +d.l, cci = +d.c;
        if (nameClick(e, b)) { app.select(cli, cci); return; }
        const c = app.cl(cli, cci);
        // A pointer press already played a hold clip; a keyboard click still launches it.
        if (c && c.trg === 2 && e.detail > 0) return;
        app.trig(cli, cci);
      }
    });

    grid.addEventListener('input', (e) => {
      const t = e.target, d = t.dataset, s = S();
      if (d.av !== undefined) {
        const li = +d.av, l = s.L[li];
        if (!l) return;
        l.vol = Number(t.value);
        const row = li === s.selL && $('pvo');
        if (row) {
          row.value = t.value;
          const o = $('lvol');
          if (o) o.textContent = app.pct(l.vol);
        }
      } else if (d.op !== undefined) {
        if (!s.L[+d.op]) return;
        s.L[+d.op].op = Number(t.value);
      } else if (d.bl !== undefined) {
        if (!s.L[+d.bl]) return;
        s.L[+d.bl].bl = Number(t.value);
      } else {
        return;
      }
      app.commit();
    });

    // Files dragged in from the operating system by the page's own drag and drop
    // (a plain browser); the desktop shell delivers drops through its own event.
    const dropTarget = (e) => {
      if (!app.putMedia || !app.mediaFromFile) return null;
      const dt = e.dataTransfer;
      if (!dt || !Array.from(dt.types || []).includes('Files')) return null;
      return e.target.closest('#grid .cell, #grid .lc');
    };
    grid.addEventListener('dragover', (e) => {
      const t = dropTarget(e);
      if (!t) return;
      e.preventDefault();
      t.classList.add('drag');
    });
    grid.addEventListener('dragleave', (e) => {
      const t = e.target.closest('.cell, .lc');
      if (t && !t.contains(e.relatedTarget)) t.classList.remove('drag');
    });
    grid.addEventListener('drop', (e) => {
      const t = dropTarget(e);
      if (!t) return;
      e.preventDefault();
      t.classList.remove('drag');
      const items = Array.from(e.dataTransfer.files).map((f) => app.mediaFromFile(f));
      if (t.classList.contains('cell')) app.putMedia(items, +t.dataset.l, +t.dataset.c);
      else app.putMedia(items, +t.dataset.lh, null);
    });

    // ---- layer rename ----
    function renameLayer(li) {
      const b = grid.querySelector(`[data-sl="${li}"]`);
      const l = S().L[li];
      if (!b || !l) return;
      stale(li);
      const inp = document.createElement('input');
      inp.type = 'text';
      inp.className = 'lname';
      inp.value = l.name;
      inp.maxLength = 40;
      inp.setAttribute('aria-label', 'Nombre del layer');
      b.replaceWith(inp);
      inp.focus();
      inp.select();
      let done = false;
      const redraw = () => { renderDeck(); side(); };
      const finish = (keep, soon) => {
        if (done) return;
        done = true;
        const t = inp.value.trim();
        if (keep && t) l.name = t;
        app.commit();
        if (!soon) { redraw(); return; }
        // Focus left because of a press somewhere: the rebuild waits for that
        // press's click, so the click still reaches the element it was aimed at.
        if (inp.isConnected) {
          const tpl = document.createElement('template');
          tpl.innerHTML = header(S(), l, li);
          inp.replaceWith(tpl.content.querySelector('.ln'));
        }
        afterPress(redraw);
      };
      inp.addEventListener('keydown', (e) => {
        e.stopPropagation(); // typing a name must not fire the page's shortcuts
        if (e.key === 'Enter') { e.preventDefault(); finish(true); }
        else if (e.key === 'Escape') { e.preventDefault(); finish(false); }
      });
      inp.addEventListener('blur', () => finish(true, true));
    }

    // Whether a pointer is down anywhere in the page, and running a function
    // once the current press is over (after the click it produces). Touch taps
    // deliver their mouse events and click in one go, so a 0 ms timer suffices there.
    const pressed = new Set();
    addEventListener('pointerdown', (e) => pressed.add(e.pointerId), true);
    for (const t of ['pointerup', 'pointercancel']) addEventListener(t, (e) => pressed.delete(e.pointerId), true);
    function afterPress(fn) {
      if (!pressed.size) { setTimeout(fn, 0); return; }
      const up = () => {
        if (pressed.size) return;
        removeEventListener('pointerup', up);
        removeEventListener('pointercancel', up);
        setTimeout(fn, 0);
      };
      addEventListener('pointerup', up);
      addEventListener('pointercancel', up);
    }

    // ---- layer drag (reorder by dragging a header) ----
    function layerDrag(e, lc) {
      if (e.button !== 0 || e.target.closest('input, select, .x')) return;
      const from = +lc.dataset.lh, y0 = e.clientY, pid = e.pointerId;
      let moved = false, to = null;
      const heads = () => grid.querySelectorAll('.lc');
      const move = (ev) => {
        if (ev.pointerId !== pid) return;
        if (!moved && Math.abs(ev.clientY - y0) < DRAG_PX) return;
        moved = true;
        lc.classList.add('moving');
        for (const h of heads()) {
          const r = h.getBoundingClientRect();
          if (ev.clientY >= r.top && ev.clientY <= r.bottom) to = +h.dataset.lh;
        }
        for (const h of heads()) h.classList.toggle('drop-here', h !== lc && +h.dataset.lh === to);
      };
      const up = (ev) => {
        if (ev.pointerId !== pid) return;
        removeEventListener('pointermove', move);
        removeEventListener('pointerup', up);
        removeEventListener('pointercancel', up);
        lc.classList.remove('moving');
        for (const h of heads()) h.classList.remove('drop-here');
        if (!moved) return;
        swallow = true;
        setTimeout(() => { swallow = false; }, 0); // a click that never comes eats nothing later
        if (to !== null) app.moveLayerTo(from, to);
      };
      addEventListener('pointermove', move);
      addEventListener('pointerup', up);
      addEventListener('pointercancel', up);
    }

    return { renderBanks, renderDeck, paint, renameLayer };
  }

  create.sure = sure;
  create.pictures = pictures;
  return create;
})();
