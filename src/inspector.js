// The inspector pane of the control window: the selected layer and clip, the
// whole composition (effects, colour grade, logo) and the quick knobs.
// Defines the one global QZInspector.
//
// QZInspector(app) takes the control window's context and returns
// { renderProps, setKnob, setXfade, toggleLogo, knobUse, rows, tab }.
// Without a document only the value setters and knobUse work.
//
// The pane is rebuilt as markup, but the markup is laid over the live pane
// node by node: what did not change stays the same element, so a range under
// the pointer or a focused field is never replaced; while the pointer holds
// anything in the pane a rebuild waits for its release.
var QZInspector = (function () {
  'use strict';

  const FMT = {
    pct: (v) => Math.round(v * 100) + '%',
    x: (v) => Number(v).toFixed(2) + '×',
    deg: (v) => Math.round(v) + '°',
    hue: (v) => Math.round(v * 360) + '°',
  };
  const secs = (v) => Number(v).toFixed(1) + ' s';

  // Parameter rows: label, key, min, max, step, format, default, target.
  const ROWS = {
    op: ['Opacidad', 'op', 0, 1, 0.01, 'pct', 1, 0],
    x: ['Posición X', 'x', -1, 1, 0.01, 'pct', 0, 0.5],
    y: ['Posición Y', 'y', -1, 1, 0.01, 'pct', 0, 0.5],
    s: ['Escala', 's', 0, 4, 0.01, 'x', 1, 2],
    r: ['Giro', 'r', -180, 180, 1, 'deg', 0, 180],
    al: ['Opacidad', 'al', 0, 1, 0.01, 'pct', 1, 0],
    hue: ['Tono', 'hue', 0, 1, 0.01, 'hue', 0, 1],
  };
  const NEW_ANIM = { m: 3, b: 4 };
  const PERIODS = [1, 2, 4, 8, 16, 32];
  const TRIGGERS = [[0, 'Normal'], [1, 'Alternar (otro clic apaga)'], [2, 'Mantener presionado']];
  const DIRS = [[0, 'Adelante'], [1, 'Reversa'], [2, 'Rebote (ida y vuelta)'], [3, 'Una sola vez']];
  const SYNCS = [[0, 'Libre'], [4, '4 golpes'], [8, '8 golpes'], [16, '16 golpes'], [32, '32 golpes']];
  const AUTOS = [[0, 'Apagado'], [1, 'Siguiente'], [2, 'Anterior'], [3, 'Aleatorio']];
  const EVERY = [[0, 'Al terminar'], [4, 'Cada 4 golpes'], [8, 'Cada 8 golpes'], [16, 'Cada 16 golpes'],
    [32, 'Cada 32 golpes']];
  const SIDES = [[0, 'No participa'], [1, 'Lado A'], [2, 'Lado B']];
  const MODES = [['text', 'Texto'], ['count', 'Cuenta regresiva']];
  const CMODES = [['dur', 'Un tiempo desde que entra'], ['clock', 'Hasta una hora del reloj']];
  const MOVES = [[0, 'Quieto'], [1, 'Pasa hacia la izquierda'], [2, 'Pasa hacia la derecha'], [3, 'Sube (créditos)']];
  const ENTRIES = [[0, 'Completa'], [1, 'Letra por letra'], [2, 'Palabra por palabra'], [3, 'Línea por línea']];
  // Names of faces of another desktop system that saved shows carry; where
  // this system has no face of that name, fontconfig picks a near one.
  const FONTS = ['Sora', 'Inter', 'Arial Black', 'Impact', 'Bahnschrift', 'Segoe UI', 'Segoe Script', 'Gabriola',
    'Georgia', 'Times New Roman', 'Courier New', 'Comic Sans MS', 'Trebuchet MS', 'Verdana'];
  const LOGO_POS = ['Arriba izquierda', 'Arriba derecha', 'Abajo izquierda', 'Abajo derecha', 'Centro',
    'Abajo al centro', 'Arriba al centro'];
  const FIT_HELP = [
    'Cubre toda la pantalla sin deformar; recorta lo que sobra.',
    'Se ve completa sin deformar; pueden quedar franjas negras.',
    'Cubre toda la pantalla deformando la imagen; no recorta.',
    'Ocupa todo el ancho sin deformar.',
    'Ocupa todo el alto sin deformar.',
    'Su tamaño real en píxeles, centrada.',
  ];
  const IMAGE_EXT = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg'];
  const IMAGE_FILE = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;
  const MSG = {
    webGrade: 'Los filtros de archivo funcionan en la versión de escritorio.',
    badCube: 'Ese archivo no sirve: debe ser un .cube de tabla 3D.',
    noRead: 'No se pudo abrir el archivo.',
    notImage: 'El logo debe ser una imagen (PNG con fondo transparente se ve mejor).',
  };
  // Setting keys whose change event rebuilds the pane, the grid, or both.
  const PANE_KEYS = new Set(['ctr', 'mode', 'cmode', 'move', 'anim', 'sync', 'gname']);
  const GRID_KEYS = new Set(['lname', 'side', 'mask', 'label', 'mode', 'txt', 'gname']);
  const MEDIA = new Set(['video', 'image', 'cam', 'screen']);

  const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  const has = (o, k) => o != null && Object.prototype.hasOwnProperty.call(o, k);
  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  const baseName = (p) => String(p).split(/[\\/]/).pop();

  // Eight counts: how many animations anywhere in the show follow each knob.
  function knobUse(S) {
    const n = new Array(8).fill(0);
    const an = (m) => {
      if (!m || typeof m !== 'object') return;
      for (const k of Object.keys(m)) {
        const a = m[k];
        if (a && a.m >= 9 && a.m - 9 < 8) n[a.m - 9]++;
      }
    };
    const fx = (list) => { for (const e of list || []) if (e) an(e.an); };
    for (const l of S.L || []) {
      an(l.an);
      fx(l.fx);
      for (const row of l.banks || []) for (const c of row || []) if (c) { an(c.an); fx(c.fx); }
    }
    for (const g of S.groups || []) { an(g.an); fx(g.fx); }
    fx(S.fx);
    return n;
  }

  function create(app) {
    const QZ = app.QZ || globalThis.QZ;
    const doc = app.doc || null;
    const win = app.win || null;
    const esc = app.esc;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();
    const B = () => app.QZB || globalThis.QZB || { desk: false };

    let itab = 'sel';
    let P = [];
    let held = false; // the pointer holds something in the pane
    let waiting = false; // a rebuild asked for while held

    // ---- markup helpers ----
    const opts = (list, v) => list.map(([k, t]) => `<option value="${esc(k)}"${String(k) === String(v) ? ' selected' : ''}>${esc(t)}</option>`).join('');
    const range = (attrs, min, max, step, v) => `<input type="range" min="${min}" max="${max}" step="${step}" value="${v}" ${attrs}>`;
    const out = (key, text) => `<output data-o="${key}">${esc(text)}</output>`;
    const row = (label, ctl, o = '', extra = '') => `<div class="f"><label>${esc(label)}</label>${ctl}${o || '<span></span>'}${extra || '<span></span>'}</div>`;
    const wide = (label, ctl) => `<div class="f w"><label>${esc(label)}</label>${ctl}</div>`;
    const sel = (id, k, list, v, title) => `<select id="${id}" data-k="${k}" aria-label="${esc(k)}"${title ? ` title="${esc(title)}"` : ''}>${opts(list, v)}</select>`;
    const btn = (a, text, more = '') => `<button data-a="${a}"${more}>${esc(text)}</button>`;
    const head = (t, name) => `<h4>${esc(t)}${name != null ? `<b>${esc(name)}</b>` : ''}</h4>`;

    function animNames() {
      const names = QZ.ANIMS.slice(1, 9).map((n, i) => [i + 1, n]);
      S().knobs.forEach((k, i) => names.push([i + 9, k.name]));
      return names;
    }

    // A parameter row and, when its key is animated, its three sub-rows.
    function param(label, rec, key, def, min, max, step, fmt, to) {
      const n = P.length;
      P.push({ obj: rec, key, def, min, max, step, fmt, to });
      const v = num(rec[key], def);
      const a = rec.an && has(rec.an, key) ? rec.an[key] : null;
      const lab = esc(label);
      let h = row(label, range(`data-p="${n}" aria-label="${lab}"`, min, max, step, v), out('p' + n, FMT[fmt](v)),
        `<button class="anb${a ? ' on' : ''}" data-an="${n}" aria-pressed="${!!a}" title="Animar ${esc(String(label).toLowerCase())}">~</button>`);
      if (a) {
        h += row('↳ Animación', `<select data-pi="${n}" data-ak="m" aria-label="Animación de ${lab}">${opts(animNames(), a.m)}</select>`);
        if (a.m >= 1 && a.m <= 5) {
          h += row('↳ Cada', `<select data-pi="${n}" data-ak="b" aria-label="Periodo de ${lab}">${opts(PERIODS.map((p) => [p, p + (p === 1 ? ' golpe' : ' golpes')]), a.b)}</select>`);
        }
        const t = num(a.to, to);
        h += row('↳ Hasta', range(`data-pi="${n}" data-ak="to" aria-label="Hasta de ${lab}"`, min, max, step, t), out('t' + n, FMT[fmt](t)));
      }
      return h;
    }
    const prow = (id, rec) => { const r = ROWS[id]; return param(r[0], rec, r[1], r[6], r[2], r[3], r[4], r[5], r[7]); };

    function fxGroups() {
      const groups = new Map();
      for (const [k, f] of Object.entries(QZ.FX)) {
        if (k === 'none') continue;
        const d = f.d || '';
        if (!groups.has(d)) groups.set(d, []);
        groups.get(d).push([k, f.n]);
      }
      return groups;
    }

    function fxPanel(scope, list, title) {
      let h = `<section class="fxp">${head(title)}`;
      list.forEach((e, i) => {
        const f = QZ.FX[e.t] || { n: e.t };
        h += `<div class="fx${e.off ? ' off' : ''}"><div class="fh"><b>${esc(f.n)}</b>`;
        h += `<button class="x" data-fa="up" data-sc="${scope}" data-i="${i}" title="Subir"${i === 0 ? ' disabled' : ''}>▲</button>`;
        h += `<button class="x" data-fa="dn" data-sc="${scope}" data-i="${i}" title="Bajar"${i === list.length - 1 ? ' disabled' : ''}>▼</button>`;
        h += `<button class="x" data-fa="off" data-sc="${scope}" data-i="${i}" aria-pressed="${!e.off}" title="Activar o desactivar">${e.off ? 'OFF' : 'ON'}</button>`;
        h += `<button class="x" data-fa="del" data-sc="${scope}" data-i="${i}" title="Quitar">✕</button></div>`;
        h += param(f.lab || 'Cantidad', e, 'a', 0.5, 0, 1, 0.01, 'pct', 1);
        for (const [k, label, d] of f.p || []) h += param(label, e, k, d, 0, 1, 0.01, 'pct', 1);
        h += '</div>';
      });
      h += `<div class="btns"><button data-fcp="copy" data-sc="${scope}"${list.length ? '' : ' disabled'}>Copiar efectos</button>`;
      h += `<button data-fcp="paste" data-sc="${scope}">Pegar efectos</button></div>`;
      h += `<select class="fxadd" data-fxadd="${scope}" aria-label="Agregar efecto a ${esc(title.toLowerCase())}"><option value="">+ Agregar efecto…</option>`;
      for (const [g, items] of fxGroups()) {
        h += `<optgroup label="${esc(g)}">${items.map(([k, n]) => `<option value="${esc(k)}">${esc(n)}</option>`).join('')}</optgroup>`;
      }
      return h + '</select></section>';
    }

    // ---- the first tab ----
    function layerColumn(s) {
      const li = s.selL;
      const l = s.L[li];
      let h = `<div class="col">${head('Layer · ', l.name)}`;
      h += wide('Nombre', `<input type="text" id="pln" data-k="lname" value="${esc(l.name)}" aria-label="Nombre del layer">`);
      h += prow('op', l);
      const vol = num(l.vol, 1);
      h += row('Volumen', range('id="pvo" data-k="lvol" title="Volumen de los videos de este layer" aria-label="Volumen"', 0, 1, 0.01, vol), out('lvol', FMT.pct(vol)));
      const groups = [['', 'Ninguno'], ...s.groups.map((g) => [g.id, g.name]), ['new', '+ Nuevo grupo']];
      h += wide('Grupo', sel('pgr', 'group', groups, l.group || ''));
      h += wide('Crossfader', sel('psd', 'side', SIDES, l.side || 0));
      h += wide('Máscara', sel('pmk', 'mask', QZ.MASKS.map((n, i) => [i, n]), l.mask || 0, 'El layer deja de verse y recorta todo lo que tiene debajo'));
      const tr = l.tr || { t: 1, d: 0.5 };
      h += wide('Transición', sel('ptr', 'trt', QZ.TRANSITIONS.map((n, i) => [i, n]), tr.t));
      h += row('Duración', range('id="ptd" data-k="trd" aria-label="Duración"', 0, 5, 0.1, num(tr.d, 0.5)), out('trd', secs(num(tr.d, 0.5))));
      h += wide('Piloto auto.', sel('pau', 'auto', AUTOS, l.auto || 0));
      h += wide('Cambiar', sel('pev', 'every', EVERY, l.every || 0, 'Al terminar: los videos esperan a terminar; lo demás dura 8 golpes'));
      h += '<div class="btns">' + btn('lup', 'Subir layer', li >= s.L.length - 1 ? ' disabled' : '')
        + btn('ldn', 'Bajar layer', li <= 0 ? ' disabled' : '') + btn('ldel', 'Eliminar layer') + '</div>';
      h += fxPanel('l', l.fx, 'Efectos de la capa');
      const g = app.groupOf(li);
      if (g) {
        h += `<section class="grp">${head('Grupo · ', g.name)}`;
        h += wide('Nombre', `<input type="text" id="gn" data-k="gname" value="${esc(g.name)}" aria-label="Nombre del grupo">`);
        h += prow('op', g);
        h += wide('Mezcla', sel('gbl', 'gbl', QZ.BLENDS.map((n, i) => [i, n]), g.bl || 0));
        h += '<div class="btns">'
          + btn('gsolo', 'Solo del grupo', ` aria-pressed="${!!g.solo}"${g.solo ? ' class="tog"' : ''}`)
          + btn('gbyp', 'Bypass del grupo', ` aria-pressed="${!!g.byp}"${g.byp ? ' class="tog"' : ''}`) + '</div>';
        h += fxPanel('gr', g.fx, 'Efectos del grupo') + '</section>';
      }
      return h + '</div>';
    }

    function textControls(c) {
      const count = c.mode === 'count';
      let h = wide('Tipo', sel('pmo', 'mode', MODES, c.mode));
      h += wide(count ? 'Título' : 'Texto', `<textarea id="ptx" data-k="txt" rows="3" aria-label="Texto">${esc(c.txt || '')}</textarea>`);
      if (count) {
        h += wide('Contar', sel('pcm', 'cmode', CMODES, c.cmode));
        if (c.cmode === 'clock') {
          h += wide('Hora', `<input type="time" id="pck" data-k="clock" value="${esc(c.clock || '')}" aria-label="Hora">`);
        } else {
          const t = Math.max(1, num(c.secs, 300));
          h += wide('Minutos', `<input type="number" id="pmin" data-k="min" min="0" max="999" value="${Math.floor(t / 60)}" aria-label="Minutos">`);
          h += wide('Segundos', `<input type="number" id="psec" data-k="sec" min="0" max="59" value="${t % 60}" aria-label="Segundos">`);
        }
        h += wide('Al terminar', `<input type="text" id="pend" data-k="end" value="${esc(c.end || '')}" aria-label="Al terminar">`);
      }
      const fonts = FONTS.includes(c.font) ? FONTS : [c.font, ...FONTS];
      h += wide('Letra', sel('pfo', 'font', fonts.map((f) => [f, f]), c.font));
      h += wide('Otra letra', '<input type="text" id="pfx" data-k="font" value="" placeholder="Nombre de una letra instalada" aria-label="Otra letra">');
      const size = num(c.size, 1);
      h += row('Tamaño', range('id="ptsz" data-k="size" aria-label="Tamaño"', 0.3, 1.5, 0.05, size), out('size', FMT.x(size)));
      h += wide('Color', `<input type="color" id="pcol" data-k="col" value="${esc(c.col || '#ffffff')}" aria-label="Color">`);
      h += wide('Brillo', `<input type="checkbox" id="pgl" data-k="glow"${c.glow ? ' checked' : ''} aria-label="Brillo">`);
      h += wide('Latir al ritmo', `<input type="checkbox" id="ppu" data-k="pulse"${c.pulse ? ' checked' : ''} aria-label="Latir al ritmo">`);
      h += wide('Movimiento', sel('pmv', 'move', MOVES, c.move || 0));
      if (c.move > 0) {
        const v = num(c.mspd, 1);
        h += row('Velocidad', range('id="pms" data-k="mspd" aria-label="Velocidad del movimiento"', 0.2, 3, 0.05, v), out('mspd', FMT.x(v)));
      }
      if (!count) {
        h += wide('Entrada', sel('pan', 'anim', ENTRIES, c.anim || 0, 'Cómo aparece el texto cuando el clip se lanza'));
        if (c.anim > 0) {
          const v = num(c.aspd, 1);
          h += row('Velocidad', range('id="pas" data-k="aspd" aria-label="Velocidad de la entrada"', 0.3, 3, 0.05, v), out('aspd', FMT.x(v)));
        }
      }
      return h;
    }

    function clipColumn(s) {
      const c = QZ.clipAtSel(s);
      if (!c) return `<div class="col">${head('Clip')}<p class="note">Selecciona un clip de la composición para editarlo.</p></div>`;
      const name = app.clipName(c);
      let h = `<div class="col">${head('Clip · ', name)}`;
      h += wide('Disparo', sel('ptg', 'trg', TRIGGERS, c.trg || 0));
      h += wide('Transición', sel('pct', 'ctr', [[-1, 'La del layer'], ...QZ.TRANSITIONS.map((n, i) => [i, n])], num(c.tr, -1), 'Cómo entra este clip'));
      if (c.tr > 0) {
        const d = num(c.trd, 0.5);
        h += row('Duración', range('id="pctd" data-k="ctrd" aria-label="Duración de la transición"', 0.1, 5, 0.1, d), out('ctrd', secs(d)));
      }
      const plain = app.clipName(Object.assign({}, c, { label: '' }));
      h += wide('Nombre', `<input type="text" id="pnm" data-k="label" value="${esc(c.label || '')}" placeholder="${esc(plain)}" aria-label="Nombre del clip">`);
      if (c.k === 'text') h += textControls(c);
      if (c.k === 'gen' || c.k === 'video') {
        const v = num(c.sp, 1);
        const off = c.k === 'video' && c.sync ? ' disabled' : '';
        h += row('Velocidad', range(`id="psp" data-k="sp" aria-label="Velocidad"${off}`, c.k === 'gen' ? 0 : 0.25, 3, 0.05, v), out('sp', FMT.x(v)));
      }
      if (c.k === 'video') {
        const v = num(c.vol, 0);
        h += row('Volumen', range('id="pcv" data-k="vol" title="En 0% el video queda en silencio" aria-label="Volumen del clip"', 0, 1, 0.01, v), out('vol', FMT.pct(v)));
      }
      if (c.k === 'cam') h += wide('Cámara', `<span>${esc(c.name || '')}</span>`);
      if (c.k === 'video' && c.path && app.canConvert && app.canConvert()) {
        h += wide('Archivo', `<span>${esc(baseName(c.path))}</span>`);
        h += '<div class="btns">' + btn('convert', 'Convertir este video', ' title="Si el video no se ve o va entrecortado, haz una copia en MP4 que sí se reproduce"') + '</div>';
      }
      if (c.k === 'screen') {
        h += wide('Captura', `<span>${esc(c.name || '')}</span>`);
        h += '<div class="btns">' + btn('rescreen', 'Capturar otra vez', ' title="Elegir otra vez qué pantalla o ventana mostrar"') + '</div>';
      }
      if (c.path) h += wide('Archivo', `<span class="path">${esc(c.path)}</span>`);
      const cutting = !!(app.mods && app.mods.tools && app.mods.tools.on('cutout'));
      if ((c.k === 'cam' || c.k === 'video') && (cutting || c.nobg)) {
        h += wide('Fondo', `<label><input type="checkbox" id="pbg" data-k="nobg"${c.nobg ? ' checked' : ''}> Quitar y dejar solo a la persona</label>`);
      }
      if (MEDIA.has(c.k)) {
        const fit = num(c.fit, 0);
        h += `${head('Tamaño en pantalla')}<div class="fits" role="group" aria-label="Tamaño en pantalla">`;
        QZ.FITS.forEach((n, i) => {
          h += `<button data-a="fit" data-v="${i}" title="${esc(FIT_HELP[i])}" aria-pressed="${i === fit}">${esc(n)}</button>`;
        });
        h += `</div><p class="note">${esc(FIT_HELP[fit] || '')}</p>`;
        h += '<div class="btns">' + btn('fitall', 'Aplicar a todos mis videos e imágenes') + '</div>';
      }
      if (c.k === 'video') {
        h += head('Reproducción');
        h += wide('Dirección', sel('pdi', 'dir', DIRS, c.dir || 0));
        h += wide('Ajustar al BPM', sel('psy', 'sync', SYNCS, c.sync || 0, 'El tramo entre entrada y salida dura exactamente estos golpes'));
        const a = num(c.in, 0);
        const b = num(c.out, 1);
        h += row('Entrada', range('id="pin" data-k="in" aria-label="Entrada"', 0, 1, 0.005, a), out('in', FMT.pct(a)));
        h += row('Salida', range('id="pou" data-k="out" aria-label="Salida"', 0, 1, 0.005, b), out('out', FMT.pct(b)));
        const E = app.engine ? app.engine() : null;
        const at = E && E.position ? num(E.position(c.id), 0) : 0;
        h += wide('Posición', range('id="pos" data-k="pos" title="Arrastra para adelantar o regresar" aria-label="Posición"', 0, 1, 0.001, at));
      }
      h += head('Transformar');
      for (const k of ['x', 'y', 's', 'r', 'al', 'hue']) h += prow(k, c);
      h += '<div class="btns">' + btn('xfr', 'Restablecer') + btn('rep', 'Reemplazar') + btn('del', 'Quitar clip') + '</div>';
      h += fxPanel('c', c.fx, 'Efectos del clip');
      return h + '</div>';
    }

    // ---- the other tabs ----
    function compTab(s) {
      let h = `<div class="col">${head('Composición')}<p class="note">Estos efectos se aplican a la imagen final, con todos los layers mezclados.</p>`;
      h += fxPanel('g', s.fx, 'Efectos de toda la composición');
      const g = s.grade || null;
      const k = g && g.k ? g.k : 'none';
      const grades = [['none', 'Sin estilo'], ...Object.entries(QZ.GRADES).map(([key, v]) => [key, v[0]]),
        ['file', k === 'file' ? 'Archivo: ' + (g.name || '') : 'Cargar un archivo .cube…']];
      h += `<section>${head('Estilo de color')}`;
      h += wide('Estilo', sel('pgd', 'grade', grades, k, 'Cambia los colores de toda la imagen final'));
      const amt = g ? num(g.amt, 1) : 1;
      h += row('Intensidad', range('id="pga" data-k="gamt" aria-label="Intensidad"', 0, 1, 0.01, amt), out('gamt', FMT.pct(amt)));
      if (k === 'file') h += '<div class="btns">' + btn('gradefile', 'Cambiar archivo') + '</div>';
      h += `</section><section>${head('Logo fijo')}<p class="note">Se queda encima de todo: no le afectan layers, crossfader ni efectos.</p>`;
      const lg = s.logo;
      if (!lg) {
        h += '<div class="btns">' + btn('logopick', 'Elegir imagen…', ' class="pri"') + '</div>';
      } else {
        h += wide('Imagen', `<span>${esc(lg.name || '')}</span>`);
        h += wide('Posición', sel('lgp', 'logopos', LOGO_POS.map((n, i) => [i, n]), num(lg.pos, 1)));
        for (const [id, key, label, max, d] of [['lgs', 'size', 'Tamaño', 0.8, 0.18], ['lgm', 'margin', 'Margen', 0.2, 0.04], ['lgo', 'op', 'Opacidad', 1, 1]]) {
          const v = num(lg[key], d);
          h += row(label, range(`id="${id}" data-k="${key}" aria-label="${label} del logo"`, key === 'size' ? 0.03 : 0, max, 0.005, v), out(key, FMT.pct(v)));
        }
        h += '<div class="btns">'
          + btn('logot', lg.on ? 'Visible' : 'Oculto', ` aria-pressed="${!!lg.on}"${lg.on ? ' class="tog"' : ''}`)
          + btn('logopick', 'Cambiar imagen') + btn('logodel', 'Quitar logo') + '</div>';
      }
      return h + '</section></div>';
    }

    function knobTab(s) {
      const use = knobUse(s);
      let h = `<div class="col">${head('Perillas rápidas')}<p class="note">Una perilla mueve a la vez todo lo que la sigue. Para enlazar un valor: botón <b>~</b> junto a él → Animación → la perilla.</p><div class="knobs">`;
      s.knobs.forEach((k, i) => {
        h += `<div class="knob"><input type="text" data-kname="${i}" value="${esc(k.name)}" aria-label="Nombre de la perilla ${i + 1}">`;
        h += `<div class="kr">${range(`data-knob="${i}" aria-label="${esc(k.name)}"`, 0, 1, 0.01, num(k.v, 0))}${out('knob' + i, FMT.pct(num(k.v, 0)))}</div>`;
        h += `<small>${use[i] ? use[i] + ' enlazado(s)' : 'sin enlaces'}</small></div>`;
      });
      return h + '</div></div>';
    }

    // ---- laying new markup over the live pane ----
    function sameKind(a, b) {
      return a.nodeType === b.nodeType && a.nodeName === b.nodeName
        && (a.nodeType !== 1 || a.getAttribute('type') === b.getAttribute('type'));
    }

    function syncAttrs(a, b) {
      for (const at of Array.from(a.attributes)) if (!b.hasAttribute(at.name)) a.removeAttribute(at.name);
      for (const at of Array.from(b.attributes)) if (a.getAttribute(at.name) !== at.value) a.setAttribute(at.name, at.value);
    }

    function syncValue(a, b) {
      if (a === doc.activeElement && a.tagName !== 'SELECT' && a.type !== 'range' && a.type !== 'checkbox') return;
      if (a.tagName === 'SELECT') {
        const o = b.querySelector('option[selected]') || b.querySelector('option');
        const v = o ? o.getAttribute('value') : '';
        if (a.value !== v) a.value = v;
      } else if (a.tagName === 'TEXTAREA') {
        if (a.value !== b.textContent) a.value = b.textContent;
      } else if (a.type === 'checkbox') {
        a.checked = b.hasAttribute('checked');
      } else {
        const v = b.getAttribute('value') || '';
        if (a.value !== v) a.value = v;
      }
    }

    function lay(a, b) {
      const an = a.childNodes;
      const bn = Array.from(b.childNodes);
      if (an.length !== bn.length) {
        a.replaceChildren(...bn);
        return;
      }
      for (let i = 0; i < bn.length; i++) {
        const x = an[i];
        const y = bn[i];
        if (!sameKind(x, y)) { x.replaceWith(y); continue; }
        if (x.nodeType !== 1) {
          if (x.nodeValue !== y.nodeValue) x.nodeValue = y.nodeValue;
          continue;
        }
        syncAttrs(x, y);
        lay(x, y);
        if (/^(INPUT|SELECT|TEXTAREA)$/.test(x.tagName)) syncValue(x, y);
      }
    }

    function renderProps() {
      const box = $('props');
      if (!box) return;
      if (held) { waiting = true; return; }
      waiting = false;
      const s = S();
      P = [];
      app.view.posDrag = false;
      let h;
      if (itab === 'comp') h = compTab(s);
      else if (itab === 'knob') h = knobTab(s);
      else h = layerColumn(s) + clipColumn(s);
      box.classList.toggle('one', itab !== 'sel');
      const top = box.scrollTop;
      const t = doc.createElement('template');
      t.innerHTML = h;
      lay(box, t.content);
      box.scrollTop = top;
    }

    // ---- value setters other parts call ----
    function setKnob(i, v) {
      const k = S().knobs[i];
      if (!k) return;
      k.v = clamp(Number(v) || 0, 0, 1);
      const o = doc && doc.querySelector(`#props [data-o="knob${i}"]`);
      if (o) o.textContent = FMT.pct(k.v);
      const r = itab === 'knob' && doc ? doc.querySelector(`#props [data-knob="${i}"]`) : null;
      if (r && Number(r.value) !== k.v) r.value = k.v;
      app.commit();
    }

    function setXfade(v) {
      const s = S();
      s.xfade = clamp(Number(v) || 0, 0, 1);
      const r = $('xfade');
      if (r && Number(r.value) !== s.xfade) r.value = s.xfade;
      const f = doc && doc.querySelector('[data-fd="x"]');
      if (f && app.setFader) app.setFader(f, s.xfade);
      app.commit();
    }

    function toggleLogo() {
      const lg = S().logo;
      if (!lg) return;
      lg.on = !lg.on;
      if (itab === 'comp') renderProps();
      app.commit();
    }

    // ---- editing ----
    const show = (key, text) => { const o = $('props').querySelector(`[data-o="${key}"]`); if (o) o.textContent = text; };
    const selClip = () => QZ.clipAtSel(S());

    function listOf(scope) {
      const s = S();
      if (scope === 'c') { const c = selClip(); return c ? c.fx : null; }
      if (scope === 'l') { const l = s.L[s.selL]; return l ? l.fx : null; }
      if (scope === 'gr') { const g = app.groupOf(s.selL); return g ? g.fx : null; }
      if (scope === 'g') return s.fx;
      return null;
    }

    function rebuild() {
      renderProps();
      app.redraw('renderDual');
    }

    function setParam(t) {
      const p = P[Number(t.dataset.p)];
      if (!p) return false;
      const v = Number(t.value);
      p.obj[p.key] = v;
      show('p' + t.dataset.p, FMT[p.fmt](v));
      const s = S();
      if (p.key === 'op' && p.obj === s.L[s.selL]) {
        const r = doc.querySelector(`#grid [data-op="${s.selL}"]`);
        if (r) r.value = v;
      }
      return true;
    }

    function setAnim(t) {
      const n = t.dataset.pi;
      const p = P[Number(n)];
      const a = p && p.obj.an && p.obj.an[p.key];
      if (!a) return false;
      const k = t.dataset.ak;
      if (k !== 'm' && k !== 'b' && k !== 'to') return false;
      a[k] = Number(t.value);
      if (k === 'to') show('t' + n, FMT[p.fmt](a.to));
      return true;
    }

    function toggleAnim(n) {
      const p = P[n];
      if (!p) return;
      if (p.obj.an && has(p.obj.an, p.key)) delete p.obj.an[p.key];
      else {
        if (!p.obj.an || typeof p.obj.an !== 'object') p.obj.an = {};
        p.obj.an[p.key] = { m: NEW_ANIM.m, b: NEW_ANIM.b, to: p.to };
      }
      renderProps();
      app.commit();
    }

    function setLogoKey(k, t) {
      const lg = S().logo;
      if (!lg) return false;
      if (k === 'logopos') { lg.pos = Number(t.value); return true; }
      if (k === 'size' || k === 'margin' || k === 'op') {
        lg[k] = Number(t.value);
        show(k, FMT.pct(lg[k]));
        return true;
      }
      return false;
    }

    function setLayerKey(k, t, s) {
      const l = s.L[s.selL];
      if (!l) return false;
      switch (k) {
        case 'lname': l.name = t.value; return true;
        case 'lvol': {
          l.vol = Number(t.value);
          show('lvol', FMT.pct(l.vol));
          const r = doc.querySelector(`#grid [data-av="${s.selL}"]`);
          if (r) r.value = l.vol;
          return true;
        }
        case 'side': l.side = Number(t.value); return true;
        case 'mask': l.mask = Number(t.value); return true;
        case 'trt': l.tr = Object.assign({ t: 1, d: 0.5 }, l.tr, { t: Number(t.value) }); return true;
        case 'trd': l.tr = Object.assign({ t: 1, d: 0.5 }, l.tr, { d: Number(t.value) }); show('trd', secs(l.tr.d)); return true;
        case 'auto': l.auto = Number(t.value); return true;
        case 'every': l.every = Number(t.value); return true;
        default: return false;
      }
    }

    function setGroupKey(k, t, s) {
      const g = app.groupOf(s.selL);
      if (!g) return false;
      if (k === 'gname') { g.name = t.value; return true; }
      if (k === 'gbl') { g.bl = Number(t.value); return true; }
      return false;
    }

    function setClipKey(k, t) {
      const c = selClip();
      if (!c) return false;
      const n = Number(t.value);
      switch (k) {
        case 'trg': c.trg = n; return true;
        case 'ctr': c.tr = n; return true;
        case 'ctrd': c.trd = n; show('ctrd', secs(n)); return true;
        case 'label': c.label = t.value; return true;
        case 'sp': case 'size': case 'mspd': case 'aspd': c[k] = n; show(k, FMT.x(n)); return true;
        case 'vol': c.vol = n; show('vol', FMT.pct(n)); return true;
        case 'nobg': c.nobg = t.checked ? 1 : 0; return true;
        case 'dir': case 'sync': case 'move': case 'anim': c[k] = n; return true;
        case 'in': {
          c.in = Math.min(n, num(c.out, 1) - 0.02);
          t.value = c.in;
          show('in', FMT.pct(c.in));
          return true;
        }
        case 'out': {
          c.out = Math.max(n, num(c.in, 0) + 0.02);
          t.value = c.out;
          show('out', FMT.pct(c.out));
          return true;
        }
        case 'pos': c.seek = { f: n, n: app.now() + Math.random() }; return true;
        case 'mode': case 'cmode': case 'clock': case 'end': case 'col': c[k] = t.value; return true;
        case 'txt': c.txt = t.value; return true;
        case 'min': case 'sec': {
          const box = $('props');
          const read = (id) => { const v = Number(box.querySelector('#' + id).value); return Number.isFinite(v) ? v : 0; };
          const m = Math.max(0, read('pmin'));
          const sec = clamp(read('psec'), 0, 59);
          c.secs = Math.max(1, m * 60 + sec);
          return true;
        }
        case 'font': {
          const v = t.tagName === 'SELECT' ? t.value : t.value.trim();
          if (!v) return false;
          c.font = v;
          return true;
        }
        case 'glow': case 'pulse': c[k] = t.checked ? 1 : 0; return true;
        default: return false;
      }
    }

    function onInput(e) {
      const t = e.target;
      const d = t.dataset;
      const s = S();
      let done = false;
      if (d.knob !== undefined) { setKnob(Number(d.knob), Number(t.value)); return; }
      if (d.kname !== undefined) {
        const k = s.knobs[Number(d.kname)];
        if (!k) return;
        k.name = t.value || 'Perilla ' + (Number(d.kname) + 1);
        app.commit();
        return;
      }
      if (d.p !== undefined) done = setParam(t);
      else if (d.pi !== undefined) done = setAnim(t);
      else if (d.k !== undefined && d.k !== 'group') {
        const k = d.k;
        if (itab === 'comp') {
          if (k === 'gamt') {
            if (!s.grade) s.grade = { k: 'none', amt: 1 };
            s.grade.amt = Number(t.value);
            show('gamt', FMT.pct(s.grade.amt));
            done = true;
          } else done = setLogoKey(k, t);
        } else {
          done = setLayerKey(k, t, s) || setGroupKey(k, t, s) || setClipKey(k, t);
        }
      }
      if (done) app.commit();
    }

    function onChange(e) {
      const t = e.target;
      const d = t.dataset;
      if (d.fxadd !== undefined) {
        const key = t.value;
        t.value = '';
        if (key) app.addFx(d.fxadd, key);
        return;
      }
      if (d.pi !== undefined && d.ak === 'm') { renderProps(); return; }
      const k = d.k;
      if (k === 'group') { app.setGroup(t.value); return; }
      if (k === 'grade') { chooseGrade(t.value); return; }
      if (itab !== 'sel') return;
      if (GRID_KEYS.has(k)) app.redraw('renderDeck');
      if (PANE_KEYS.has(k) || (k === 'font' && t.tagName !== 'SELECT')) renderProps();
    }

    // ---- grade and logo files ----
    function chooseGrade(v) {
      const s = S();
      if (v === 'file') { pickGrade(); return; }
      const amt = s.grade ? num(s.grade.amt, 1) : 1;
      s.grade = { k: v, amt };
      renderProps();
      app.commit();
    }

    async function pickGrade() {
      const b = B();
      if (!b.desk) {
        app.toast(MSG.webGrade);
        renderProps();
        return;
      }
      let path;
      try {
        path = await b.T.dialog.open({ filters: [{ name: 'Filtro de color (.cube)', extensions: ['cube'] }] });
      } catch (e) {
        path = null;
      }
      if (Array.isArray(path)) path = path[0];
      if (!path) { renderProps(); return; }
      await loadGrade(String(path));
    }

    // A grade table file into the show, or the reason it cannot be.
    async function loadGrade(path) {
      let text;
      try {
        text = await B().invoke('read_text', { path });
      } catch (e) {
        app.toast(MSG.noRead);
        renderProps();
        return false;
      }
      const X = globalThis.QZX;
      if (!X || !X.parseCube(text)) {
        app.toast(MSG.badCube);
        renderProps();
        return false;
      }
      const s = S();
      s.grade = { k: 'file', path, name: baseName(path), amt: s.grade ? num(s.grade.amt, 1) : 1 };
      renderProps();
      app.commit();
      return true;
    }

    function setLogo(rec) {
      if (!rec || rec.k !== 'image') { app.toast(MSG.notImage); return; }
      const s = S();
      const old = s.logo || { pos: 1, size: 0.18, margin: 0.04, op: 1 };
      s.logo = { pos: num(old.pos, 1), size: num(old.size, 0.18), margin: num(old.margin, 0.04), op: num(old.op, 1),
        on: true, k: 'image', path: rec.path, src: rec.src, name: rec.name };
      renderProps();
      app.commit();
    }

    async function pickLogo() {
      const b = B();
      if (!b.desk) {
        const input = $('logoIn');
        if (input) input.click();
        return;
      }
      let path;
      try {
        path = await b.T.dialog.open({ filters: [{ name: 'Imagen', extensions: IMAGE_EXT }] });
      } catch (e) {
        path = null;
      }
      if (Array.isArray(path)) path = path[0];
      if (!path) return;
      const p = String(path);
      setLogo(IMAGE_FILE.test(p) ? { k: 'image', path: p, src: b.src(p), name: baseName(p) } : null);
    }

    function logoFromFile(f) {
      const image = f && (/^image\//.test(f.type || '') || IMAGE_FILE.test(f.name || ''));
      setLogo(image ? { k: 'image', src: URL.createObjectURL(f), name: f.name } : null);
    }

    // ---- buttons ----
    function fxAction(b) {
      const list = listOf(b.dataset.sc);
      const i = Number(b.dataset.i);
      if (!list || !list[i]) return;
      const a = b.dataset.fa;
      if (a === 'up' && i > 0) [list[i - 1], list[i]] = [list[i], list[i - 1]];
      else if (a === 'dn' && i < list.length - 1) [list[i + 1], list[i]] = [list[i], list[i + 1]];
      else if (a === 'off') list[i].off = !list[i].off;
      else if (a === 'del') list.splice(i, 1);
      else return;
      rebuild();
      app.commit();
    }

    function resetPlace(c, all) {
      Object.assign(c, { x: 0, y: 0, s: 1, r: 0 });
      if (all) {
        Object.assign(c, { al: 1, hue: 0 });
        c.an = {};
      } else if (c.an) {
        for (const k of ['x', 'y', 's', 'r']) delete c.an[k];
      }
    }

    async function convertSel(c) {
      const outPath = await app.convertVideo(c.path);
      if (!outPath) return;
      c.path = outPath;
      c.src = B().src(outPath);
      c.name = baseName(outPath);
      app.renderAll();
      app.commit();
    }

    function onClick(e) {
      const b = e.target.closest('button');
      if (!b || b.disabled) return;
      const d = b.dataset;
      const s = S();
      if (d.an !== undefined) return toggleAnim(Number(d.an));
      if (d.fa !== undefined) return fxAction(b);
      if (d.fcp !== undefined) {
        const ed = app.mods && app.mods.edit;
        if (!ed) return undefined;
        return d.fcp === 'copy' ? ed.copyFx(listOf(d.sc)) : ed.pasteFx(listOf(d.sc));
      }
      const c = selClip();
      const g = app.groupOf(s.selL);
      switch (d.a) {
        case 'lup': return app.moveLayerTo(s.selL, s.selL + 1);
        case 'ldn': return app.moveLayerTo(s.selL, s.selL - 1);
        case 'ldel': return (app.sure || globalThis.QZGrid.sure)(b) ? app.delLayer(s.selL) : undefined;
        case 'gsolo': case 'gbyp': {
          if (!g) return undefined;
          const k = d.a === 'gsolo' ? 'solo' : 'byp';
          g[k] = !g[k];
          renderProps();
          app.redraw('renderDeck');
          return app.commit();
        }
        case 'fit': {
          if (!c) return undefined;
          c.fit = Number(d.v);
          resetPlace(c, false);
          renderProps();
          return app.commit();
        }
        case 'fitall': {
          if (!c) return undefined;
          let n = 0;
          for (const l of s.L) for (const r of l.banks) for (const x of r) if (x && MEDIA.has(x.k)) { x.fit = c.fit; n++; }
          app.commit();
          return app.toast('"' + QZ.FITS[num(c.fit, 0)] + '" aplicado a ' + n + ' clip(s).');
        }
        case 'xfr': {
          if (!c) return undefined;
          resetPlace(c, true);
          renderProps();
          return app.commit();
        }
        case 'rep': return app.redraw('openAdd', s.sel.li, s.sel.ci);
        case 'del': return app.removeClip(s.sel.li, s.sel.ci);
        case 'convert': return c ? convertSel(c) : undefined;
        case 'rescreen': {
          if (!c || !app.askScreen) return undefined;
          return Promise.resolve(app.askScreen()).then((st) => {
            const E = app.engine();
            if (st && E) E.setStream(c.id, st);
          });
        }
        case 'gradefile': return pickGrade();
        case 'logopick': return pickLogo();
        case 'logot': return toggleLogo();
        case 'logodel': {
          s.logo = null;
          renderProps();
          return app.commit();
        }
        default: return undefined;
      }
    }

    function setTab(t) {
      if (!['sel', 'comp', 'knob'].includes(t)) return;
      itab = t;
      const tabs = $('inspTabs');
      if (tabs) for (const b of tabs.querySelectorAll('[data-itab]')) b.setAttribute('aria-selected', String(b.dataset.itab === t));
      renderProps();
    }

    function wire() {
      const box = $('props');
      if (!box) return;
      box.addEventListener('input', onInput);
      box.addEventListener('change', onChange);
      box.addEventListener('click', onClick);
      // Dragging a range is one undo step, and nothing rebuilds under it.
      box.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || e.target.type !== 'range') return;
        held = true;
        if (e.target.id === 'pos') app.view.posDrag = true;
        const ed = app.mods && app.mods.edit;
        if (ed && ed.hold) ed.hold(true);
      });
      const let_go = () => {
        if (!held) return;
        held = false;
        app.view.posDrag = false;
        const ed = app.mods && app.mods.edit;
        if (ed && ed.hold) ed.hold(false);
        if (waiting) renderProps();
      };
      win.addEventListener('pointerup', let_go, true);
      win.addEventListener('pointercancel', let_go, true);
      win.addEventListener('blur', let_go);
      const tabs = $('inspTabs');
      if (tabs) {
        tabs.addEventListener('click', (e) => {
          const b = e.target.closest('[data-itab]');
          if (b) setTab(b.dataset.itab);
        });
      }
      const xf = $('xfade');
      if (xf) xf.addEventListener('input', () => setXfade(Number(xf.value)));
      const logoIn = $('logoIn');
      if (logoIn) {
        logoIn.addEventListener('change', () => {
          const f = logoIn.files && logoIn.files[0];
          logoIn.value = '';
          if (f) logoFromFile(f);
        });
      }
    }

    if (doc && win) wire();

    return {
      renderProps, setKnob, setXfade, toggleLogo, setTab, loadGrade,
      knobUse: () => knobUse(S()),
      rows: () => P,
      tab: () => itab,
    };
  }

  return Object.assign(create, { FMT, ROWS, FONTS, LOGO_POS, FIT_HELP, knobUse });
})();
