// The control window's document as written in index.html (parsed, scripts not
// run): every id in document order, what each element is and says, the script
// order, and the theme's fixed sizes, stacking and wide/narrow rules.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { session } = require('./lib/harness');

let s;
test.before(async () => { s = await session(); });
test.after(async () => { await s.close(); });

const IDS = [
  'openBtn', 'saveBtn', 'packBtn', 'undoBtn', 'redoBtn', 'bpm', 'tap', 'sync', 'midiClk', 'dots',
  'musBtn', 'playBtn', 'micBtn', 'm0', 'm1', 'm2', 'avol', 'avu', 'amute',
  'funBtn', 'panelBtn', 'ctlBtn', 'audBtn', 'mapBtn', 'dmxBtn', 'dualBtn', 'clrAll', 'blk', 'winBtn', 'fsBtn', 'outBtn',
  'compInfo', 'layoutSel', 'bankBar', 'grid',
  'outInfo', 'pvWrap', 'pv2', 'pv2Name', 'pvGo', 'pvCue', 'stage', 'cv', 'xfade', 'xtype', 'recBtn', 'snapBtn',
  'master', 'masterO', 'gain', 'gainO', 'res', 'resBox',
  'inspTabs', 'props', 'lib', 'dock', 'dockTabs', 'dockBody',
  'fps', 'status', 'actInfo', 'tcWrap', 'tcOut',
  'dual', 'pvName', 'pcv', 'lvName', 'dStage', 'dBpm', 'bdots', 'clock', 'dLst', 'dgrid', 'dside',
  'modal', 'mt', 'ms', 'addFile', 'addText', 'addCount', 'addCam', 'addScreen', 'addDeck', 'camList', 'gens', 'mClose',
  'funModal', 'outModal', 'routeModal', 'audModal', 'ctlModal', 'mapModal', 'dmxModal', 'missModal', 'ctx', 'learnBar', 'learnTxt', 'learnDone',
  'toast', 'fileIn', 'projIn', 'logoIn', 'audIn', 'aud',
];

// id, tag, classes (space-separated, in any order), own text, attributes ({name: value}, null = absent).
const ELEMENTS = [
  ['openBtn', 'button', '', 'Abrir', { title: 'Abrir proyecto' }],
  ['saveBtn', 'button', '', 'Guardar', { title: 'Guardar proyecto (.trelvix)' }],
  ['packBtn', 'button', 'desk-only', 'Empaquetar', { title: 'Copiar el proyecto con sus videos e imágenes a una carpeta' }],
  ['undoBtn', 'button', '', '↶', { title: 'Deshacer (Ctrl+Z)', 'aria-label': 'Deshacer' }],
  ['redoBtn', 'button', '', '↷', { title: 'Rehacer (Ctrl+Y)', 'aria-label': 'Rehacer' }],
  ['bpm', 'input', '', '', { type: 'number', min: '40', max: '240', step: '0.1', value: '120' }],
  ['tap', 'button', '', 'Tap', { title: 'Tap tempo (T)' }],
  ['sync', 'button', '', 'Re-sync', { title: 'Reiniciar el compás en el golpe' }],
  ['midiClk', 'button', 'desk-only', 'Sinc. MIDI', { 'aria-pressed': 'false', title: 'Seguir el tempo de otro programa (Ableton, un DJ…) por MIDI clock' }],
  ['dots', 'div', 'dots', '', {}],
  ['musBtn', 'button', '', 'Cargar música', { title: null }],
  ['playBtn', 'button', '', 'Pausa', { hidden: '' }],
  ['micBtn', 'button', '', 'Micrófono', {}],
  ['avol', 'input', '', '', { type: 'range', min: '0', max: '1', step: '0.01', value: '1', title: 'Volumen general de los videos' }],
  ['avu', 'i', '', '', {}],
  ['amute', 'button', '', '100%', { 'aria-pressed': 'false', title: 'Silenciar todo el audio de los videos' }],
  ['funBtn', 'button', '', 'Funciones', { title: 'Activar o desactivar herramientas' }],
  ['panelBtn', 'button', '', 'Panel', { hidden: '', 'aria-pressed': 'false', title: 'Mostrar u ocultar el panel de herramientas' }],
  ['ctlBtn', 'button', '', 'Control', { title: 'Teclado, controladores MIDI y OSC' }],
  ['audBtn', 'button', '', 'Audio', { title: 'Salida de audio, audífonos y entrada' }],
  ['mapBtn', 'button', '', 'Mapping', { title: 'Deformar la imagen, varias pantallas y fusión de bordes' }],
  ['dmxBtn', 'button', '', 'DMX / SMPTE', { title: 'Luces por Art-Net y código de tiempo' }],
  ['dualBtn', 'button', '', '2 pantallas táctiles', { title: 'Control táctil abajo, monitores arriba' }],
  ['clrAll', 'button', '', 'Apagar todo', { title: 'Apagar todos los layers' }],
  ['blk', 'button', '', 'Blackout', { title: 'Blackout (B)' }],
  ['winBtn', 'button', 'web-only', 'Ventana de salida', {}],
  ['fsBtn', 'button', 'pri web-only', 'Salida a pantalla completa', { title: 'Pantalla completa (F)' }],
  ['outBtn', 'button', 'pri desk-only', 'Salidas…', {}],
  ['compInfo', 'small', '', '', {}],
  ['layoutSel', 'select', 'lay', null, { 'aria-label': 'Distribución de los paneles', title: 'Distribución de los paneles; también puedes arrastrar las barras entre ellos' }],
  ['bankBar', 'div', 'bk', '', {}],
  ['grid', 'div', 'grid', '', {}],
  ['outInfo', 'small', '', '1280 × 720', {}],
  ['pvWrap', 'div', 'pv', null, { hidden: '' }],
  ['pv2', 'canvas', '', '', { width: '320', height: '180', 'aria-label': 'Preview' }],
  ['pv2Name', 'b', '', 'Nada seleccionado', {}],
  ['pvGo', 'button', 'pri', 'Lanzar', {}],
  ['pvCue', 'button', '', 'Escuchar', { 'aria-pressed': 'false', title: 'Escuchar este clip en tus audífonos antes de lanzarlo' }],
  ['stage', 'div', 'stage', null, {}],
  ['cv', 'canvas', '', '', { width: '1280', height: '720' }],
  ['xfade', 'input', '', '', { type: 'range', min: '0', max: '1', step: '0.005', value: '0', 'aria-label': 'Crossfader' }],
  ['xtype', 'select', '', '', { 'aria-label': 'Tipo de mezcla del crossfader' }],
  ['recBtn', 'button', '', '● Grabar', { title: 'Grabar la salida en video' }],
  ['snapBtn', 'button', '', 'Foto', { title: 'Guardar una imagen de la salida' }],
  ['master', 'input', '', '', { type: 'range', min: '0', max: '1', step: '0.01', value: '1' }],
  ['masterO', 'output', '', '100%', {}],
  ['gain', 'input', '', '', { type: 'range', min: '0.3', max: '3', step: '0.05', value: '1.2' }],
  ['gainO', 'output', '', '1.2×', {}],
  ['res', 'select', '', null, {}],
  ['resBox', 'div', 'resbox', '', { hidden: '' }],
  ['inspTabs', 'div', 'ph tabs', null, { role: 'tablist' }],
  ['props', 'div', 'body', '', {}],
  ['lib', 'div', 'libb', '', {}],
  ['dock', 'aside', 'pane dock', null, { 'aria-label': 'Herramientas', hidden: '' }],
  ['dockTabs', 'div', 'ph tabs dtabs', '', {}],
  ['dockBody', 'div', 'dockb', '', {}],
  ['fps', 'b', '', '0', {}],
  ['status', 'b', '', 'simulado al BPM', {}],
  ['actInfo', 'b', '', '', {}],
  ['tcWrap', 'span', '', 'SMPTE ', { hidden: '' }],
  ['tcOut', 'b', '', '', {}],
  ['dual', 'div', '', null, { hidden: '' }],
  ['pvName', 'b', '', 'Nada seleccionado', {}],
  ['pcv', 'canvas', '', '', { width: '640', height: '360' }],
  ['lvName', 'b', '', '', {}],
  ['dStage', 'div', 'scr', '', {}],
  ['dBpm', 'span', '', '120', {}],
  ['bdots', 'div', 'bdots', '', {}],
  ['clock', 'div', 'clock', '', {}],
  ['dLst', 'div', 'lst', '', {}],
  ['dgrid', 'div', 'dgrid', '', {}],
  ['dside', 'div', 'dside', '', {}],
  ['modal', 'div', 'modal', null, { hidden: '' }],
  ['mt', 'div', 'ph', 'Agregar clip', {}],
  ['ms', 'p', '', '', {}],
  ['addFile', 'button', 'pri', 'Cargar video o imagen', {}],
  ['addText', 'button', '', 'Texto', {}],
  ['addCount', 'button', '', 'Cuenta regresiva', {}],
  ['addCam', 'button', '', 'Cámara o capturadora', {}],
  ['addScreen', 'button', '', 'Pantalla o ventana', { title: 'Mostrar una pantalla o ventana de esta computadora' }],
  ['addDeck', 'button', '', 'PowerPoint o PDF', {}],
  ['camList', 'div', 'btns', '', {}],
  ['gens', 'div', 'lib-g', '', {}],
  ['mClose', 'button', '', 'Cerrar', {}],
  ['ctx', 'div', 'ctx', '', { role: 'menu', hidden: '' }],
  ['learnBar', 'div', 'learnbar', '', { role: 'status', hidden: '' }],
  ['learnTxt', 'span', '', 'Modo asignar: haz clic en un clip, botón o fader.', {}],
  ['learnDone', 'button', '', 'Terminar', {}],
  ['toast', 'div', 'toast', '', { hidden: '' }],
  ['fileIn', 'input', '', '', { type: 'file', accept: 'video/*,image/*', multiple: '' }],
  ['projIn', 'input', '', '', { type: 'file', accept: '.trelvix,.json', multiple: null }],
  ['logoIn', 'input', '', '', { type: 'file', accept: 'image/*' }],
  ['audIn', 'input', '', '', { type: 'file', accept: 'audio/*' }],
  ['aud', 'audio', '', '', { loop: '' }],
];

const SCRIPTS = ['bridge.js', 'audio.js', 'mapping.js', 'cutout.js', 'overlay.js', 'fxextra.js', 'engine.js',
  'control.js', 'ltc.js', 'audioblocks.js', 'recorder.js', 'extras.js', 'mapui.js', 'edit.js', 'browser.js', 'remoteui.js',
  'media-tools.js', 'tools.js', 'outputs.js', 'grid.js', 'inspector.js', 'library.js', 'dual.js', 'model.js', 'frames.js',
  'autosave.js', 'app.js', 'layout.js'];

// The written page, parsed without running it.
async function written() {
  const page = await s.page([]);
  await page.evaluate(async () => {
    const text = await (await fetch('/index.html')).text();
    window.D = new DOMParser().parseFromString(text, 'text/html');
  });
  return page;
}

test('every id in document order, with its element, classes, text and attributes', async () => {
  const page = await written();
  const got = await page.evaluate((rows) => ({
    // The other subsystems' dialogs are filled by their own Parts: their insides are theirs.
    ids: [...D.querySelectorAll('[id]')]
      .filter((e) => !(e.parentElement && e.parentElement.closest('#funModal, #outModal, #routeModal, #audModal, #ctlModal, #mapModal, #dmxModal, #missModal')))
      .map((e) => e.id),
    rows: rows.map(([id, , , text, attrs]) => {
      const e = D.getElementById(id);
      if (!e) return [id];
      const own = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('').trim()
        || (e.children.length ? '' : e.textContent.trim());
      return [id, e.localName, [...e.classList].sort().join(' '), text === null ? null : own,
        Object.fromEntries(Object.keys(attrs).map((a) => [a, e.getAttribute(a)]))];
    }),
  }), ELEMENTS);
  assert.deepEqual(got.ids, IDS);
  ELEMENTS.forEach(([id, tag, cls, text, attrs], i) => {
    const want = [id, tag, cls.split(' ').filter(Boolean).sort().join(' '), text === null ? null : text.trim(), attrs];
    assert.deepEqual(got.rows[i], want, id);
  });
  await page.close();
});

test('regions, tabs, options, status bar and scripts as written', async () => {
  const page = await written();
  const got = await page.evaluate(() => {
    const q = (sel) => [...D.querySelectorAll(sel)];
    const desc = (e) => e.localName + [...e.classList].map((c) => '.' + c).join('') + (e.id ? '#' + e.id : '');
    return {
      html: [D.documentElement.lang, D.title, D.querySelector('meta[charset]').getAttribute('charset'),
        D.querySelector('meta[name=viewport]').content],
      body: q('body > *').map(desc),
      shell: q('.shell > *').map(desc),
      bar: q('.bar > *').map(desc),
      logo: [D.querySelector('.logo').textContent.trim(), D.querySelector('.logo b').textContent],
      work: q('.work > *').map((e) => desc(e) + ' ' + (e.getAttribute('aria-label') || '')),
      heads: q('.deck > .ph, .out > .ph').map((h) => h.firstChild.textContent.trim()),
      volume: [desc(D.querySelector('#avol').parentElement), D.querySelector('label[for=avol]').textContent,
        D.querySelector('label[for=avol]').title, desc(D.getElementById('avu').parentElement)],
      meter: [desc(D.getElementById('m0').parentElement), D.getElementById('m0').parentElement.title],
      bpmLabel: D.querySelector('label[for=bpm]').textContent,
      dots: [D.getElementById('dots').children.length, D.getElementById('bdots').children.length],
      layouts: q('#layoutSel option').map((o) => [o.value, o.textContent, o.hidden]),
      xfader: [D.querySelector('.xfader').title, ...q('.xfader > *').map((e) => desc(e) + ' ' + e.textContent)],
      pv: q('#pvWrap *').map(desc).join(' '),
      kv: q('.kv > *').map((e) => desc(e) + ' ' + (e.localName === 'label' ? e.textContent : '')),
      res: q('#res option').map((o) => [o.value, o.textContent]),
      tabs: q('.tabs [role=tab]').map((b) => [b.dataset.itab || b.dataset.tab, b.textContent, b.getAttribute('aria-selected')]),
      sb: q('.sb > span').map((e) => [desc(e), e.textContent]),
      keys: q('.sb .k kbd').map((k) => k.textContent),
      dual: q('#dual *').map(desc).join(' '),
      dualText: [q('#dual .mh').map((e) => e.firstChild.textContent), q('#dual section').map((e) => e.getAttribute('aria-label')),
        D.querySelector('.big small').textContent],
      mbox: [desc(D.querySelector('#modal > *')), ...['role', 'aria-modal', 'aria-labelledby'].map((a) => D.querySelector('.mbox').getAttribute(a)),
        q('#modal .mbox .in > *').map(desc).join(' ')],
      scripts: q('body script').map((e) => e.getAttribute('src')),
      headScripts: q('head script').map((e) => [e.getAttribute('src'), /__TRELVIX_SHELL__/.test(e.textContent)]),
    };
  });
  assert.deepEqual(got.html, ['es', 'Trelvix', 'utf-8', 'width=device-width,initial-scale=1']);
  const scriptTags = SCRIPTS.map(() => 'script');
  assert.deepEqual(got.body.filter((d) => d !== 'script'), ['div.shell', 'div#dual', 'div.modal#modal',
    'div.modal#funModal', 'div.modal#outModal', 'div.modal#routeModal', 'div.modal#audModal', 'div.modal#ctlModal',
    'div.modal#mapModal', 'div.modal#dmxModal', 'div.modal#missModal', 'div.ctx#ctx', 'div.learnbar#learnBar',
    'div.toast#toast', 'input#fileIn', 'input#projIn', 'input#logoIn', 'input#audIn', 'audio#aud']);
  assert.deepEqual(got.body.slice(-SCRIPTS.length), scriptTags, 'the scripts close the body');
  assert.deepEqual(got.shell, ['header.bar', 'main.work', 'footer.sb']);
  assert.deepEqual(got.bar, ['div.logo', 'div.grp', 'div.grp', 'div.grp', 'div.grp.vol', 'div.sp', 'div.grp']);
  assert.deepEqual(got.logo, ['TRELVIX', 'VIX']);
  assert.deepEqual(got.work, ['section.pane.deck Composición', 'section.pane.out Salida', 'section.pane.insp Inspector',
    'section.pane.lib Biblioteca', 'aside.pane.dock#dock Herramientas']);
  assert.deepEqual(got.heads, ['Composición', 'Salida']);
  assert.deepEqual(got.volume, ['div.volbox', 'Volumen', 'Volumen general de los videos', 'span.vu']);
  assert.deepEqual(got.meter, ['div.meter', 'Graves · medios · agudos']);
  assert.equal(got.bpmLabel, 'BPM');
  assert.deepEqual(got.dots, [4, 4]);
  assert.deepEqual(got.layouts, [['std', 'Distribución estándar', false], ['big', 'Salida grande', false],
    ['clips', 'Más clips', false], ['edit', 'Más edición', false], ['custom', 'Personalizada', true]]);
  assert.deepEqual(got.xfader, ['Pasa de los layers del lado A a los del lado B (se asignan en cada layer)',
    'b.side1 A', 'input#xfade ', 'b.side2 B', 'select#xtype ']);
  assert.equal(got.pv, 'div.pvscr canvas#pv2 div.pvinfo span b#pv2Name div.pvbtns button.pri#pvGo button#pvCue');
  assert.deepEqual(got.kv, ['label Master', 'input#master ', 'output#masterO ', 'label Sensibilidad', 'input#gain ',
    'output#gainO ', 'label Resolución', 'select#res ', 'div.resbox#resBox ']);
  assert.deepEqual(got.res, [['1280x720', '1280 × 720 (HD)'], ['1920x1080', '1920 × 1080 (Full HD)'],
    ['960x540', '960 × 540 (equipos lentos)'], ['2560x1440', '2560 × 1440 (2K)'], ['1920x1200', '1920 × 1200 (16:10)'],
    ['1024x768', '1024 × 768 (4:3)'], ['1080x1920', '1080 × 1920 (vertical)'], ['monitor', 'La de un monitor o proyector…'],
    ['custom', 'A la medida (pantallas LED)…']]);
  assert.deepEqual(got.tabs, [['sel', 'Layer y clip', 'true'], ['comp', 'Composición', 'false'], ['knob', 'Perillas', 'false'],
    ['g', 'Generadores', 'true'], ['fx', 'Efectos', 'false'], ['f', 'Archivos', 'false']]);
  assert.deepEqual(got.sb, [['span', 'FPS 0'], ['span', 'Audio simulado al BPM'], ['span', ''], ['span#tcWrap', 'SMPTE '],
    ['span.k', '1–8 columnas · T tap · B blackout · F pantalla completa · se cambian en Control']]);
  assert.deepEqual(got.keys, ['1', '8', 'T', 'B', 'F']);
  assert.equal(got.dual, 'section.dtop div.mon div.mh.pv b#pvName div.scr canvas#pcv div.mon div.mh.lv b#lvName '
    + 'div.scr#dStage aside.dinfo div.big span#dBpm small div.bdots#bdots i i i i div.clock#clock div.lst#dLst '
    + 'section.dbot div.dgrid#dgrid div.dside#dside');
  assert.deepEqual(got.dualText, [['PREVIEW ', 'ESCENA · AL AIRE '],
    ['Pantalla superior: monitores', 'Pantalla inferior: control táctil'], 'BPM']);
  assert.deepEqual(got.mbox, ['div.mbox', 'dialog', 'true', 'mt',
    'p#ms div.btns div.btns#camList div.lib-g#gens div.btns']);
  assert.deepEqual(got.scripts, SCRIPTS);
  // One inline head script: the desktop mark before the first paint.
  assert.deepEqual(got.headScripts, [[null, true]]);
  await page.close();
});

// The running page at a given size, with elements other parts add later
// (mapping editor, drag label) stood in for, so their stacking can be read.
async function running(view = { width: 1440, height: 900 }) {
  const page = await s.context.newPage();
  await page.setViewportSize(view);
  await page.goto(`${s.url}/index.html`);
  await page.waitForFunction(() => document.querySelectorAll('#grid .cell').length > 0);
  await page.evaluate(() => {
    for (const c of ['mapmodal', 'ghost']) {
      const e = document.createElement('div');
      e.className = c;
      document.body.appendChild(e);
    }
  });
  return page;
}

test('theme variables, control sizes, the toast and the stacking order', async () => {
  const page = await running();
  const rows = [
    [':root', '--bg', '#161618'], [':root', '--pn', '#1f1f22'], [':root', '--ph', '#28282c'], [':root', '--ct', '#2f2f34'],
    [':root', '--ln', '#38383e'], [':root', '--ink', '#dcdce2'], [':root', '--mut', '#8b8b94'], [':root', '--live', '#ff2e88'],
    [':root', '--sel', '#3d9bff'], [':root', 'color-scheme', 'dark'],
    ['body', 'font-size', '12.5px'], ['body', 'line-height', '17.5px'],
    ['#openBtn', 'min-height', '28px'], ['#openBtn', 'border-radius', '3px'], ['#openBtn', 'padding-left', '10px'],
    ['#openBtn', 'white-space', 'nowrap'], ['#openBtn', 'background-color', 'rgb(47, 47, 52)'],
    ['#bpm', 'width', '64px'], ['#bpm', 'text-align', 'right'], ['#bpm', 'background-color', 'rgb(18, 18, 20)'],
    ['#res', 'min-height', '28px'], ['#master', 'height', '18px'], ['#master', 'accent-color', 'rgb(61, 155, 255)'],
    ['#fsBtn', 'background-color', 'rgb(255, 46, 136)'], ['#fsBtn', 'font-weight', '600'],
    ['.bar', 'column-gap', '14px'], ['.bar', 'row-gap', '6px'], ['.bar', 'flex-wrap', 'wrap'], ['.grp', 'column-gap', '5px'],
    ['.dots i', 'width', '7px'], ['.dots i', 'height', '7px'], ['.meter i', 'width', '5px'],
    ['.logo span', 'font-size', '14px'], ['.logo span', 'font-weight', '800'], ['.logo b', 'color', 'rgb(255, 46, 136)'],
    ['.deck .ph', 'height', '28px'], ['.deck .ph', 'font-size', '12px'], ['.deck .ph', 'font-weight', '600'],
    ['#layoutSel', 'height', '22px'], ['#layoutSel', 'font-size', '11px'], ['#layoutSel', 'font-weight', '400'],
    ['.work', 'row-gap', '1px'], ['.work', 'background-color', 'rgb(0, 0, 0)'],
    ['.kv', 'grid-template-columns', /^92px \S+ 44px$/], ['.xfader', 'grid-template-columns', /^\S+ \S+ \S+ 110px$/],
    ['.stage', 'margin-top', '8px'], ['.sb', 'font-size', '11.5px'], ['.sb', 'column-gap', '18px'],
    ['#dual', 'z-index', '5'], ['.split', 'z-index', '6'], ['.mapmodal', 'z-index', '8'], ['.modal', 'z-index', '10'],
    ['.toast', 'z-index', '20'], ['.learnbar', 'z-index', '30'], ['.ctx', 'z-index', '40'], ['.ghost', 'z-index', '50'],
    ['.toast', 'position', 'fixed'], ['.toast', 'bottom', '34px'], ['.toast', 'padding', '9px 14px'],
    ['.toast', 'border-left-width', '3px'], ['.toast', 'border-left-color', 'rgb(255, 46, 136)'],
    ['.toast', 'border-top-color', 'rgb(56, 56, 62)'], ['.toast', 'background-color', 'rgb(40, 40, 44)'],
    ['.toast', 'max-width', '560px'], ['.toast', 'border-radius', '3px'],
    ['.modal', 'position', 'fixed'], ['.modal', 'padding', '16px'], ['.modal', 'background-color', 'rgba(0, 0, 0, 0.733)'],
    ['.mbox', 'border-radius', '4px'], ['.mbox', 'max-height', '810px'], ['.in', 'padding', '12px'],
    ['#modal .btns', 'column-gap', '6px'], ['#modal .btns', 'margin-top', '10px'],
  ];
  const got = await page.evaluate((list) => list.map(([sel, prop]) => {
    const e = sel === ':root' ? document.documentElement : document.querySelector(sel);
    const cs = getComputedStyle(e);
    const v = prop.startsWith('--') ? cs.getPropertyValue(prop).trim() : cs[prop.replace(/-(\w)/g, (_, c) => c.toUpperCase())];
    return v === undefined ? cs.getPropertyValue(prop) : v;
  }), rows.map(([a, b]) => [a, b]));
  rows.forEach(([sel, prop, want], i) => {
    if (want instanceof RegExp) assert.match(got[i], want, `${sel} ${prop}`);
    else assert.equal(got[i], want, `${sel} ${prop}`);
  });
  // The layout select sits 6 px after the pane title (and its composition line).
  const gap = await page.evaluate(() => Math.round(document.getElementById('layoutSel').getBoundingClientRect().left
    - document.getElementById('compInfo').getBoundingClientRect().right));
  assert.equal(gap, 6);
  await page.close();
});

test('wide, narrow and docked work areas', async () => {
  // [viewport, docked, columns of .work, panes top to bottom (first row left to right)]
  const cases = [
    [{ width: 1440, height: 900 }, false, 2, ['deck', 'out', 'insp', 'lib']],
    [{ width: 1440, height: 900 }, true, 3, ['deck', 'out', 'dock', 'insp', 'lib']],
    [{ width: 1200, height: 900 }, true, 3, ['deck', 'out', 'dock', 'insp', 'lib']],
    [{ width: 1000, height: 900 }, false, 1, ['out', 'deck', 'insp', 'lib']],
    [{ width: 1000, height: 900 }, true, 1, ['dock', 'out', 'deck', 'insp', 'lib']],
  ];
  for (const [view, docked, cols, order] of cases) {
    const page = await running(view);
    const got = await page.evaluate((d) => {
      const w = document.querySelector('.work');
      if (d) { document.getElementById('dock').hidden = false; w.classList.add('docked'); }
      const panes = [...w.querySelectorAll(':scope > .pane:not([hidden])')].map((p) => {
        const r = p.getBoundingClientRect();
        return [p.classList[1], Math.round(r.top), Math.round(r.left)];
      });
      panes.sort((a, b) => a[1] - b[1] || a[2] - b[2]);
      const dock = document.getElementById('dock').getBoundingClientRect();
      return {
        cols: getComputedStyle(w).gridTemplateColumns.split(' ').length,
        tracks: getComputedStyle(w).gridTemplateColumns,
        order: panes.map((p) => p[0]),
        dockH: d ? Math.round(dock.height) : 0,
        shellH: Math.round(document.querySelector('.shell').getBoundingClientRect().height),
      };
    }, docked);
    const what = `${view.width}×${view.height}${docked ? ' docked' : ''}`;
    assert.equal(got.cols, cols, what);
    // The dock's row span puts it beside both rows; sort by top then left gives deck, out, dock.
    assert.deepEqual(got.order, order, what);
    if (view.width === 1200 && docked) assert.match(got.tracks, /^\S+ (2[6-9]\d|3[0-4]\d)px 270px$/, what);
    if (view.width === 1440 && docked) assert.match(got.tracks, /\s300px$/, what);
    if (view.width <= 1100 && docked) assert.ok(got.dockH <= 360, what);
    if (view.width > 1100) assert.equal(got.shellH, view.height, `${what}: the shell fills the window`);
    await page.close();
  }
});

test('in the desktop shell the page is marked before its body exists; a hidden desktop-only control stays hidden', async () => {
  const page = await s.context.newPage();
  // The shell's page object, present from the document's start, and a record
  // of the root's classes when the header bar is parsed.
  await page.addInitScript(() => {
    const noop = () => Promise.resolve(() => {});
    Object.defineProperty(window, '__TRELVIX_SHELL__', { value: {
      label: 'main', invoke: () => Promise.reject('sin servicio'), src: (p) => p,
      event: { emit: noop, listen: noop }, window: { current: () => ({}) },
    } });
    new MutationObserver((_, mo) => {
      if (!document.querySelector('.bar')) return;
      window.markedAtBar = document.documentElement.classList.contains('is-desk');
      mo.disconnect();
    }).observe(document, { childList: true, subtree: true });
  });
  await page.goto(`${s.url}/index.html`);
  const got = await page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const before = shown('packBtn');
    document.getElementById('packBtn').hidden = true;
    return { marked: window.markedAtBar, before, hidden: !shown('packBtn'), web: shown('fsBtn') };
  });
  assert.deepEqual(got, { marked: true, before: true, hidden: true, web: false });
  await page.close();
});
