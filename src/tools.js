// Show tools: notices, titles, frames and logos, moments, macros and the stage
// display. Their data lives in the show's `kit`; this module owns what a kit
// may hold. Defines the one global QZTools.
var QZTools = (function () {
  'use strict';

  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const objects = (v) => (Array.isArray(v) ? v.filter(isObj) : []);
  const texts = (v) => (Array.isArray(v) ? v.filter((a) => typeof a === 'string') : []);
  const filled = (v, dflt) => (typeof v === 'string' && v !== '' ? v : dflt);
  // Same id form as the show's: eight base-36 digits of a random fraction.
  const uid = () => Math.random().toString(36).slice(2, 10);

  // A complete kit with nothing on air, from whatever a show saved (or nothing).
  // `src` turns a saved overlay path into a loadable URL; without it the saved
  // URL is kept. Every record is new, so the saved kit is never aliased.
  function norm(kit, src) {
    const k = isObj(kit) ? kit : {};
    const own = (v) => (isObj(v) ? v : {});
    return {
      notice: Object.assign({ text: '', mode: 'franja', bg: '#ff2e88', ink: '#ffffff', secs: 0, on: false, at: 0 },
        own(k.notice), { on: false, at: 0 }),
      notices: objects(k.notices),
      title: Object.assign({ name: '', sub: '' }, own(k.title), { on: false, at: 0 }),
      titles: objects(k.titles),
      titleStyle: filled(k.titleStyle, 'barra'),
      titleColor: filled(k.titleColor, '#ff2e88'),
      over: objects(k.over).filter((o) => o.path || o.src).map((o) => {
        const item = Object.assign({ id: uid(), pos: 1, size: 0.14, op: 1 }, o);
        item.src = o.path && src ? src(o.path) : o.src;
        item.on = false;
        return item;
      }),
      moments: objects(k.moments).map((m) => Object.assign({}, m, { actions: texts(m.actions) })),
      moment: -1,
      macros: objects(k.macros).map((m) => Object.assign({}, m, { actions: texts(m.actions) })),
      stage: Object.assign({ msg: '', secs: 300 }, own(k.stage), { endAt: 0 }),
    };
  }

  // ---- The show tools of the control window ----

  // id, name, description, has a dock panel; in the order of the dialog.
  const TOOLS = [
    ['preview', 'Preview', 'Ver un clip antes de lanzarlo. Clic en su nombre para verlo, clic en la imagen para lanzarlo.', false],
    ['notice', 'Avisos', 'Mensajes encima de la imagen: en franja, corriendo o al centro.', true],
    ['titles', 'Cintillos', 'Un nombre y una segunda línea sobre la imagen.', true],
    ['over', 'Marcos y logos', 'Marcos en PNG y logos que se quedan al cambiar de fondo.', true],
    ['moments', 'Secuencia', 'Guarda cómo se ve la pantalla en cada paso y avanza con un clic.', true],
    ['macros', 'Macros', 'Un botón que hace varias acciones a la vez.', true],
    ['stage', 'Pantalla de escenario', 'Para quien está en el escenario: reloj, cuenta, lo que sigue y mensajes.', true],
    ['pdf', 'Presentaciones', 'Importar PowerPoint o PDF: cada diapositiva queda como un clip en su propio layer.', true],
    ['webout', 'Salida para transmisión', 'Mandar la imagen o solo los textos a OBS y programas parecidos.', true],
    ['cutout', 'Quitar fondo', 'Dejar solo a la persona de una cámara o un video.', false],
  ];
  const TOOL_NAME = Object.fromEntries(TOOLS.map((t) => [t[0], t[1]]));
  const PANELS = TOOLS.filter((t) => t[3]).map((t) => t[0]);
  const STYLES = [['barra', 'Barra'], ['elegante', 'Elegante'], ['neon', 'Neón']];
  const MODES = [['franja', 'Franja abajo'], ['corre', 'Texto que corre'], ['pantalla', 'Centro de la pantalla']];
  const HIDE_AFTER = [[0, 'No'], [10, 'A los 10 s'], [30, 'A los 30 s'], [60, 'Al minuto']];
  const LOGO_POS = ['Arriba izquierda', 'Arriba derecha', 'Abajo izquierda', 'Abajo derecha', 'Centro',
    'Abajo al centro', 'Arriba al centro'];
  const PREFS = 'trelvix-tools';
  const SURE_MS = 3000;
  const NO_NOTICE = 'Escribe el texto del aviso.';
  // Fields that keep what is typed across redraws: the focus stays in them.
  const TYPING = new Set(['text', 'number', 'range', 'color', 'search', 'url', 'email', 'tel', 'password']);

  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const posInt = (s) => (/^[1-9]\d{0,5}$/.test(String(s)) ? Number(s) : NaN);

  // Per-machine switches, dock visibility and open tab. A stored value
  // without an `on` member is not ours and is ignored.
  function readPrefs(text) {
    const d = { on: { preview: true }, open: true, tab: '' };
    let v = null;
    try { v = JSON.parse(text); } catch (e) { v = null; }
    if (!isObj(v) || !isObj(v.on)) return d;
    const on = { preview: true };
    for (const [id] of TOOLS) if (typeof v.on[id] === 'boolean') on[id] = v.on[id];
    return { on, open: typeof v.open === 'boolean' ? v.open : true, tab: typeof v.tab === 'string' ? v.tab : '' };
  }

  // app: the control window's context (state, commit, toast, esc, clipName,
  // go, stopAll, setBank, blackout, sure, setPreview, showCutout, pickImage,
  // openStage, closeStage, importDeck, slideStep, slideLayers, stopLayer,
  // readKey, writeKey, now, doc, uid).
  function create(app) {
    const doc = app.doc || null;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();
    const K = () => S().kit;
    const now = () => (app.now ? app.now() : Date.now());
    const esc = app.esc;
    const toast = (m) => app.toast(m);
    const newId = app.uid || uid;
    const prefs = readPrefs(app.readKey ? app.readKey(PREFS) : null);
    const savePrefs = () => { if (app.writeKey) app.writeKey(PREFS, JSON.stringify(prefs)); };
    // Module state: the macro being put together and the open step editor.
    const draft = { name: '', actions: [] };
    let editing = null;

    const on = (id) => prefs.on[id] === true;

    // ---- Notices and titles ----
    function showNotice(saved) {
      const n = K().notice;
      if (saved) {
        if (!String(saved.text || '').trim()) return toast(NO_NOTICE), false;
        n.text = String(saved.text);
        if (saved.mode) n.mode = saved.mode;
      }
      if (!String(n.text || '').trim()) return toast(NO_NOTICE), false;
      n.on = true;
      n.at = now();
      return true;
    }
    function hideNotice() {
      const n = K().notice;
      if (!n.on) return;
      n.on = false;
      n.at = now();
    }
    function showTitle(id) {
      const k = K();
      const t = k.titles.find((x) => x.id === id);
      if (!t) return;
      k.title = { id: t.id, name: t.name, sub: t.sub, style: k.titleStyle, color: k.titleColor, on: true, at: now() };
    }
    function hideTitle() {
      const t = K().title;
      if (!t.on) return;
      t.on = false;
      t.at = now();
    }

    // ---- Actions ----
    function clipById(id) {
      for (const l of S().L) for (const row of l.banks) for (const c of row) if (c && c.id === id) return { l, c };
      return null;
    }
    const layerById = (id) => S().L.find((l) => l.id === id) || null;
    const overById = (id) => K().over.find((o) => o.id === id) || null;

    // One action against the show as it is now; a missing target does nothing.
    function run(act) {
      const [kind, a, b] = String(act).split('/');
      const k = K();
      switch (kind) {
        case 'clip': { const f = clipById(a); if (f) app.go(f.l, f.c.id); return; }
        case 'off': { const li = S().L.findIndex((l) => l.id === a); if (li >= 0) app.stopLayer(li); return; }
        case 'title': return showTitle(a);
        case 'title-off': return hideTitle();
        case 'notice': { const n = k.notices.find((x) => x.id === a); if (n) showNotice(n); return; }
        case 'notice-off': return hideNotice();
        case 'over': { const o = overById(a); if (o) o.on = b === '1'; return; }
        case 'bank': { const n = posInt(a); if (n <= S().banks.length) app.setBank(n - 1); return; }
        case 'clear': return app.stopAll();
        case 'blackout-on': return app.blackout(true);
        case 'blackout-off': return app.blackout(false);
        default: return undefined;
      }
    }

    function runList(actions) {
      for (const a of actions) run(a);
      app.commit();
      render();
    }

    function label(act) {
      const [kind, a, b] = String(act).split('/');
      const k = K();
      const bankName = (n) => { const bk = S().banks[n - 1]; return bk && typeof bk === 'object' ? bk.name : bk; };
      switch (kind) {
        case 'clip': { const f = clipById(a); return f ? f.l.name + ': ' + app.clipName(f.c) : 'Clip que ya no existe'; }
        case 'off': { const l = layerById(a); return l ? 'Apagar ' + l.name : 'Apagar layer'; }
        case 'title': { const t = k.titles.find((x) => x.id === a); return 'Cintillo: ' + (t ? t.name : 'borrado'); }
        case 'title-off': return 'Quitar cintillo';
        case 'notice': { const n = k.notices.find((x) => x.id === a); return 'Aviso: ' + (n ? n.text : 'borrado'); }
        case 'notice-off': return 'Quitar aviso';
        case 'over': { const o = overById(a); return (b === '1' ? 'Mostrar ' : 'Ocultar ') + (o ? o.name : 'imagen'); }
        case 'bank': { const n = posInt(a); const name = n ? bankName(n) : null; return 'Ir al banco ' + (name != null ? name : a); }
        case 'clear': return 'Apagar todo';
        case 'blackout-on': return 'Blackout';
        case 'blackout-off': return 'Quitar blackout';
        default: return String(act);
      }
    }

    // What can be added to a macro or a step: [action, menu text].
    function choices() {
      const s = S();
      const k = K();
      const out = [];
      for (const l of s.L) for (const row of l.banks) for (const c of row) if (c) out.push(['clip/' + c.id, 'Lanzar ' + l.name + ': ' + app.clipName(c)]);
      for (const l of s.L) out.push(['off/' + l.id, 'Apagar ' + l.name]);
      for (const t of k.titles) out.push(['title/' + t.id, 'Mostrar cintillo: ' + t.name]);
      out.push(['title-off', 'Quitar cintillo']);
      for (const n of k.notices) out.push(['notice/' + n.id, 'Mostrar aviso: ' + n.text]);
      out.push(['notice-off', 'Quitar aviso']);
      for (const o of k.over) out.push(['over/' + o.id + '/1', 'Mostrar ' + o.name], ['over/' + o.id + '/0', 'Ocultar ' + o.name]);
      s.banks.forEach((b, i) => out.push(['bank/' + (i + 1), 'Ir al banco ' + (b && typeof b === 'object' ? b.name : b)]));
      out.push(['clear', 'Apagar todo'], ['blackout-on', 'Blackout'], ['blackout-off', 'Quitar blackout']);
      return out;
    }

    // The actions that bring the screen back to what it shows now.
    function capture() {
      const k = K();
      const out = S().L.map((l) => (l.act ? 'clip/' + l.act : 'off/' + l.id));
      if (on('titles')) out.push(k.title.on && k.title.id ? 'title/' + k.title.id : 'title-off');
      if (on('notice')) out.push('notice-off');
      if (on('over')) for (const o of k.over) out.push('over/' + o.id + '/' + (o.on ? 1 : 0));
      out.push('blackout-off');
      return out;
    }

    // ---- Moments and macros ----
    function goStep(i) {
      const k = K();
      const step = Number.isInteger(i) && i >= 0 ? k.moments[i] : undefined;
      if (!step) return toast(k.moments.length ? 'No hay más pasos.' : 'Todavía no hay pasos.');
      k.moment = i;
      return runList(step.actions);
    }

    // A kit control id, as its words after "kit".
    function exec(parts) {
      const [a, b] = Array.isArray(parts) ? parts.map(String) : [];
      const k = K();
      if (a === 'moment') {
        if (!on('moments')) return;
        const i = b === 'next' ? k.moment + 1 : b === 'prev' ? k.moment - 1 : posInt(b) - 1;
        if (!Number.isNaN(i)) goStep(i);
        return;
      }
      if (a === 'macro') {
        if (!on('macros')) return;
        const m = k.macros[posInt(b) - 1];
        if (m) runList(m.actions);
        return;
      }
      if (a === 'notice-off') hideNotice();
      else if (a === 'title-off') hideTitle();
      else if (a === 'slide') {
        if (b === 'off') { if (app.slideLayers) for (const d of app.slideLayers()) app.stopLayer(d.li); }
        else if ((b === 'next' || b === 'prev') && app.slideStep) app.slideStep(b === 'next' ? 1 : -1);
      }
      app.commit();
      render();
    }

    // ---- Switches ----
    function apply() {
      const k = K();
      if (!on('notice')) hideNotice();
      if (!on('titles')) hideTitle();
      if (!on('over')) for (const o of k.over) o.on = false;
      const web = api.web;
      if (!on('webout') && web && web.urls && typeof web.stop === 'function') web.stop();
      if (app.showCutout) app.showCutout(on('cutout'));
      if (app.setPreview) app.setPreview(on('preview'));
      app.commit();
      render();
    }

    // ---- Dock ----
    const attr = (v) => esc(String(v));
    const btn = (t, text, extra) => `<button data-t="${t}"${extra || ''}>${text}</button>`;
    const execBtn = (id, text, cls) => `<button data-t="exec" data-exec="${attr(id)}"${cls ? ` class="${cls}"` : ''}>${text}</button>`;
    const opts = (list, cur) => list.map(([v, n]) => `<option value="${attr(v)}"${String(v) === String(cur) ? ' selected' : ''}>${esc(n)}</option>`).join('');
    const field = (name, inner) => `<label class="tool">${esc(name)}${inner}</label>`;

    function actionList(from, actions) {
      if (!actions.length) return '<p class="note">Sin acciones todavía.</p>';
      return '<ol class="acts">' + actions.map((a, i) => `<li><span>${esc(label(a))}</span>` +
        `<button data-t="adel" data-from="${attr(from)}" data-i="${i}" aria-label="Quitar">×</button></li>`).join('') + '</ol>';
    }
    function choiceBox(from) {
      return `<select data-from="${attr(from)}" aria-label="Agregar una acción"><option value="">Agregar una acción…</option>` +
        opts(choices(), null) + '</select>';
    }

    function noticePanel() {
      const k = K();
      const n = k.notice;
      let h = `<textarea data-f="ntext" rows="2" maxlength="200" placeholder="Escribe el aviso">${esc(n.text || '')}</textarea>`;
      h += '<div class="f2">' +
        field('Cómo se ve', `<select data-f="nmode">${opts(MODES, n.mode)}</select>`) +
        field('Se quita solo', `<select data-f="nsecs">${opts(HIDE_AFTER, n.secs)}</select>`) +
        field('Fondo', `<input type="color" data-f="nbg" value="${attr(n.bg)}">`) +
        field('Letra', `<input type="color" data-f="nink" value="${attr(n.ink)}">`) + '</div>';
      h += '<div class="btns">' + btn('nshow', 'Mostrar', ' class="pri"') +
        execBtn('kit/notice-off', 'Quitar', n.on ? 'tog on' : '') + btn('nsave', 'Guardar aviso') + '</div>';
      h += '<h4>Guardados</h4>';
      h += k.notices.length ? k.notices.map((x) => `<div class="row2">${btn('nplay', esc(x.text), ` data-id="${attr(x.id)}"`)}` +
        `${btn('ndel', '×', ` data-id="${attr(x.id)}" aria-label="Borrar"`)}</div>`).join('') : '<p class="note">Guarda los que más usas.</p>';
      return h;
    }

    function titlesPanel() {
      const k = K();
      let h = '<div class="f2">' + field('Diseño', `<select data-f="tstyle">${opts(STYLES, k.titleStyle)}</select>`) +
        field('Color', `<input type="color" data-f="tcolor" value="${attr(k.titleColor)}">`) + '</div>';
      h += '<div class="btns">' + execBtn('kit/title-off', 'Quitar de pantalla', k.title.on ? 'tog on' : '') + '</div>';
      h += '<h4>Cintillos</h4>';
      h += k.titles.length ? k.titles.map((t) => {
        const live = k.title.on && k.title.id === t.id;
        return `<div class="row2"><button data-t="ttog" data-id="${attr(t.id)}"${live ? ' class="pri"' : ''}>` +
          `<b>${esc(t.name)}</b><small>${esc(t.sub || '')}</small></button>` +
          `${btn('tdel', '×', ` data-id="${attr(t.id)}" aria-label="Borrar"`)}</div>`;
      }).join('') : '<p class="note">Agrega el primero abajo.</p>';
      h += '<h4>Nuevo</h4><input type="text" data-new="name" maxlength="60" placeholder="Nombre">' +
        '<input type="text" data-new="sub" maxlength="80" placeholder="Segunda línea">' +
        '<div class="btns">' + btn('tadd', 'Agregar', ' class="pri"') + '</div>';
      return h;
    }

    function overPanel() {
      let h = '<div class="btns">' + btn('oadd', 'Agregar marco', ' data-k="frame" class="pri"') + btn('oadd', 'Agregar logo', ' data-k="logo"') + '</div>';
      h += '<p class="note">Marco: una imagen PNG con el centro transparente, que cubre toda la pantalla.</p>';
      for (const o of K().over) {
        const id = ` data-id="${attr(o.id)}"`;
        h += '<div class="card2"><div class="row2">' +
          `<button data-t="otog"${id}${o.on ? ' class="tog on" aria-pressed="true"' : ' aria-pressed="false"'}>${o.on ? 'Visible' : 'Oculto'} · ${esc(o.name || '')}</button>` +
          btn('odel', '×', id + ' aria-label="Borrar"') + '</div>';
        if (o.kind === 'logo') {
          h += field('Lugar', `<select data-f="opos"${id}>${opts(LOGO_POS.map((n, i) => [i, n]), o.pos)}</select>`);
          h += field('Tamaño', `<input type="range" data-f="osize"${id} min="0.03" max="0.6" step="0.01" value="${attr(o.size)}">`);
        }
        h += field('Opacidad', `<input type="range" data-f="oop"${id} min="0" max="1" step="0.01" value="${attr(o.op)}">`) + '</div>';
      }
      return h;
    }

    function momentsPanel() {
      const k = K();
      let h = '<div class="btns">' + execBtn('kit/moment/prev', 'Anterior') + execBtn('kit/moment/next', 'Siguiente', 'pri') + '</div>';
      h += '<ol class="moments">';
      k.moments.forEach((m, i) => {
        const open = editing === m.id;
        h += `<li class="row2${k.moment === i ? ' now' : ''}">` +
          `<button data-t="exec" data-exec="kit/moment/${i + 1}"><b>${i + 1}. ${esc(m.name || '')}</b></button>` +
          btn('medit', 'Editar', ` data-id="${attr(m.id)}" aria-expanded="${open}"`) + '</li>';
        if (open) {
          const id = ` data-id="${attr(m.id)}"`;
          h += '<li class="card2">' +
            `<input type="text" data-f="mname"${id} maxlength="60" aria-label="Nombre del paso" value="${attr(m.name || '')}">` +
            actionList(m.id, m.actions) + choiceBox(m.id) + '<div class="btns">' +
            btn('mre', 'Guardar de nuevo lo que se ve', id) + btn('mup', 'Subir', id) + btn('mdown', 'Bajar', id) +
            btn('mdel', 'Borrar', id) + '</div></li>';
        }
      });
      h += '</ol>';
      h += '<h4>Nuevo paso</h4><p class="note">Deja la pantalla como la quieres y guárdala.</p>' +
        '<input type="text" data-new="moment" maxlength="60" placeholder="Nombre del paso">' +
        '<div class="btns">' + btn('mnew', 'Guardar lo que se ve ahora', ' class="pri"') + '</div>';
      return h;
    }

    function macrosPanel() {
      const k = K();
      let h = k.macros.length ? k.macros.map((m, i) => '<div class="card2"><div class="row2">' +
        execBtn('kit/macro/' + (i + 1), esc(m.name || ''), 'pri') + btn('xdel', '×', ` data-id="${attr(m.id)}" aria-label="Borrar"`) +
        `</div><small>${esc(m.actions.map(label).join(' · '))}</small></div>`).join('')
        : '<p class="note">Una macro junta varias acciones en un botón.</p>';
      h += '<h4>Nueva macro</h4>' +
        `<input type="text" data-new="macro" maxlength="40" placeholder="Nombre de la macro" value="${attr(draft.name)}">` +
        choiceBox('draft') + actionList('draft', draft.actions) +
        '<div class="btns">' + btn('xsave', 'Guardar macro', ' class="pri"') + '</div>';
      return h;
    }

    function stagePanel() {
      const st = K().stage;
      const left = Math.max(0, Math.ceil(((st.endAt || 0) - now()) / 1000));
      return '<div class="btns">' + btn('sopen', 'Abrir pantalla de escenario', ' class="pri"') + btn('sclose', 'Cerrar') + '</div>' +
        '<h4>Mensaje para el escenario</h4>' +
        `<textarea data-f="smsg" rows="2" maxlength="160" placeholder="Solo lo ve quien está en el escenario">${esc(st.msg || '')}</textarea>` +
        '<div class="btns">' + btn('sclr', 'Borrar mensaje') + '</div>' +
        '<h4>Cuenta regresiva</h4>' +
        field('Minutos', `<input type="number" data-f="smin" min="1" max="600" value="${Math.round((st.secs || 60) / 60)}">`) +
        '<div class="btns">' + btn('sgo', left > 0 ? 'Reiniciar' : 'Iniciar', ' class="pri"') + btn('sstop', 'Detener') + '</div>';
    }

    function pdfPanel() {
      let h = '<div class="btns">' + btn('deck', 'Importar PowerPoint o PDF', ' class="pri"') + '</div>';
      const decks = app.slideLayers ? app.slideLayers().slice().sort((a, b) => b.li - a.li) : [];
      if (!decks.length) {
        return h + '<p class="note">Cada diapositiva se acomoda como un clip en un layer nuevo. Los controles inalámbricos para pasar diapositivas también funcionan.</p>';
      }
      for (const d of decks) {
        const i = ` data-i="${d.li}"`;
        h += `<div class="card2"><b>${esc(d.name)}</b><small>${d.at >= 0 ? 'Al aire: ' + (d.at + 1) + ' de ' + d.total : d.total + ' diapositivas'}</small>` +
          '<div class="btns">' + btn('sprev', 'Anterior', i + ' data-exec="kit/slide/prev"') +
          btn('snext', 'Siguiente', i + ' data-exec="kit/slide/next" class="pri"') +
          btn('soff', 'Quitar', i + ' data-exec="kit/slide/off"') + '</div></div>';
      }
      return h;
    }

    function panel(id) {
      switch (id) {
        case 'notice': return noticePanel();
        case 'titles': return titlesPanel();
        case 'over': return overPanel();
        case 'moments': return momentsPanel();
        case 'macros': return macrosPanel();
        case 'stage': return stagePanel();
        case 'pdf': return pdfPanel();
        case 'webout': return api.web && typeof api.web.panel === 'function' ? api.web.panel() : '';
        default: return '';
      }
    }

    function typing(el) {
      if (!el || !el.tagName) return false;
      if (el.tagName === 'TEXTAREA') return true;
      return el.tagName === 'INPUT' && TYPING.has(String(el.type || 'text').toLowerCase());
    }

    function render() {
      const dock = $('dock');
      const tabs = PANELS.filter(on);
      if (!tabs.includes(prefs.tab)) prefs.tab = tabs[0] || '';
      const shown = tabs.length > 0 && prefs.open;
      if (dock) {
        dock.hidden = !shown;
        const work = dock.parentElement;
        if (work && work.classList) work.classList.toggle('docked', shown);
      }
      const pb = $('panelBtn');
      if (pb) {
        pb.hidden = !tabs.length;
        pb.setAttribute('aria-pressed', String(shown));
      }
      const pv = $('pvWrap');
      if (pv) pv.hidden = !on('preview');
      const head = $('dockTabs');
      const body = $('dockBody');
      if (!shown || !head || !body) return;
      head.innerHTML = tabs.map((t) => `<button role="tab" data-tool="${t}" aria-selected="${t === prefs.tab}">${esc(TOOL_NAME[t])}</button>`).join('');
      const same = body.dataset.tool === prefs.tab;
      const f = doc.activeElement;
      if (same && f && dock.contains(f) && typing(f)) return;
      const kept = {};
      for (const el of body.querySelectorAll('[data-new]')) kept[el.dataset.new] = el.value;
      const top = body.scrollTop;
      body.dataset.tool = prefs.tab;
      body.innerHTML = panel(prefs.tab);
      if (!same) return;
      body.scrollTop = top;
      for (const el of body.querySelectorAll('[data-new]')) if (kept[el.dataset.new]) el.value = kept[el.dataset.new];
    }

    // ---- Panel operations ----
    function sure(b) {
      if (app.sure) return app.sure(b);
      if (b.dataset.sure) return true;
      const text = b.textContent;
      b.dataset.sure = '1';
      b.textContent = '¿Seguro?';
      (app.setTimeout || setTimeout)(() => { delete b.dataset.sure; b.textContent = text; }, SURE_MS);
      return false;
    }
    const newField = (name) => (doc ? doc.querySelector(`#dockBody [data-new="${name}"]`) : null);
    const listOf = (from) => {
      if (from === 'draft') return draft.actions;
      const m = K().moments.find((x) => x.id === from);
      return m ? m.actions : null;
    };
    const DONE = 'done';

    // Runs one button's operation; DONE when it saw to the rest itself.
    async function op(b) {
      const k = K();
      const d = b.dataset;
      const id = d.id;
      switch (d.t) {
        case 'exec': exec(String(d.exec || '').split('/').slice(1)); return DONE;
        case 'nshow': return showNotice() ? undefined : DONE;
        case 'nsave': {
          const text = String(k.notice.text || '').trim();
          if (!text) { toast(NO_NOTICE); return DONE; }
          k.notices.push({ id: newId(), text, mode: k.notice.mode });
          return undefined;
        }
        case 'nplay': { const n = k.notices.find((x) => x.id === id); if (n && !showNotice(n)) return DONE; return undefined; }
        case 'ndel': k.notices = k.notices.filter((x) => x.id !== id); return undefined;
        case 'tadd': {
          const nf = newField('name');
          const sf = newField('sub');
          const name = String(nf ? nf.value : '').trim();
          if (!name) { toast('Escribe el nombre del cintillo.'); return DONE; }
          k.titles.push({ id: newId(), name, sub: String(sf ? sf.value : '').trim() });
          if (nf) nf.value = '';
          if (sf) sf.value = '';
          return undefined;
        }
        case 'ttog':
          if (k.title.on && k.title.id === id) hideTitle();
          else showTitle(id);
          return undefined;
        case 'tdel':
          if (k.title.on && k.title.id === id) hideTitle();
          k.titles = k.titles.filter((x) => x.id !== id);
          return undefined;
        case 'oadd': {
          const pick = app.pickImage ? await app.pickImage() : null;
          if (!pick) return DONE;
          K().over.push({ id: newId(), kind: d.k === 'logo' ? 'logo' : 'frame', name: pick.name, path: pick.path,
            src: pick.src, pos: 1, size: 0.14, op: 1, on: true });
          return undefined;
        }
        case 'otog': { const o = overById(id); if (o) o.on = !o.on; return undefined; }
        case 'odel': k.over = k.over.filter((x) => x.id !== id); return undefined;
        case 'medit': editing = editing === id ? null : id; return undefined;
        case 'mnew': {
          const f = newField('moment');
          const name = String(f ? f.value : '').trim() || 'Paso ' + (k.moments.length + 1);
          k.moments.push({ id: newId(), name, actions: capture() });
          if (f) f.value = '';
          toast('Guardado: ' + name);
          return undefined;
        }
        case 'mre': { const m = k.moments.find((x) => x.id === id); if (m) { m.actions = capture(); toast('Paso actualizado.'); } return undefined; }
        case 'mup': case 'mdown': {
          const i = k.moments.findIndex((x) => x.id === id);
          const j = i + (d.t === 'mup' ? -1 : 1);
          if (i < 0 || j < 0 || j >= k.moments.length) return undefined;
          [k.moments[i], k.moments[j]] = [k.moments[j], k.moments[i]];
          k.moment = -1;
          return undefined;
        }
        case 'mdel':
          if (!sure(b)) return DONE;
          k.moments = k.moments.filter((x) => x.id !== id);
          if (editing === id) editing = null;
          k.moment = -1;
          return undefined;
        case 'adel': { const list = listOf(d.from); if (list) list.splice(Number(d.i), 1); return undefined; }
        case 'xdel':
          if (!sure(b)) return DONE;
          k.macros = k.macros.filter((x) => x.id !== id);
          return undefined;
        case 'xsave': {
          const f = newField('macro');
          if (f) draft.name = f.value;
          const name = draft.name.trim();
          if (!name || !draft.actions.length) { toast('Ponle nombre y al menos una acción.'); return DONE; }
          k.macros.push({ id: newId(), name, actions: draft.actions.slice() });
          draft.name = '';
          draft.actions = [];
          if (f) f.value = '';
          return undefined;
        }
        case 'sopen': if (app.openStage) app.openStage(); return DONE;
        case 'sclose': if (app.closeStage) app.closeStage(); return DONE;
        case 'sclr': k.stage.msg = ''; return undefined;
        case 'sgo': k.stage.endAt = now() + k.stage.secs * 1000; return undefined;
        case 'sstop': k.stage.endAt = 0; return undefined;
        case 'deck': if (app.importDeck) app.importDeck(); return DONE;
        case 'sprev': case 'snext':
          if (app.slideStep) app.slideStep(d.t === 'snext' ? 1 : -1, Number(d.i));
          app.commit();
          render();
          return DONE;
        case 'soff': app.stopLayer(Number(d.i)); app.commit(); render(); return DONE;
        default: return DONE;
      }
    }

    // A field's value into the show; no redraw, so typing stays smooth.
    function write(el) {
      const k = K();
      const v = el.value;
      const o = el.dataset.id ? overById(el.dataset.id) : null;
      switch (el.dataset.f) {
        case 'ntext': k.notice.text = String(v).slice(0, 200); break;
        case 'nmode': k.notice.mode = v; break;
        case 'nsecs': k.notice.secs = Number(v) || 0; break;
        case 'nbg': k.notice.bg = v; break;
        case 'nink': k.notice.ink = v; break;
        case 'tstyle': k.titleStyle = v; k.title.style = v; break;
        case 'tcolor': k.titleColor = v; k.title.color = v; break;
        case 'opos': if (o) o.pos = clamp(Math.round(Number(v)) || 0, 0, LOGO_POS.length - 1); break;
        case 'osize': if (o) o.size = clamp(Number(v) || 0.03, 0.03, 0.6); break;
        case 'oop': if (o) o.op = clamp(Number(v) || 0, 0, 1); break;
        case 'mname': { const m = k.moments.find((x) => x.id === el.dataset.id); if (m) m.name = String(v).slice(0, 60); break; }
        case 'smsg': k.stage.msg = String(v).slice(0, 160); break;
        case 'smin': { const n = Number(v); k.stage.secs = clamp(v !== '' && Number.isFinite(n) ? n : 1, 1, 600) * 60; break; }
        default: return;
      }
      app.commit();
    }

    function wire() {
      if (!doc || !doc.addEventListener) return;
      const body = $('dockBody');
      const head = $('dockTabs');
      if (body) {
        body.addEventListener('click', async (e) => {
          const b = e.target.closest && e.target.closest('button[data-t]');
          if (!b || !body.contains(b)) return;
          const r = await op(b);
          if (r === DONE) return;
          if (doc.activeElement && doc.activeElement.blur) doc.activeElement.blur();
          app.commit();
          render();
        });
        body.addEventListener('input', (e) => {
          const el = e.target;
          if (el.dataset && el.dataset.f) write(el);
          else if (el.dataset && el.dataset.new === 'macro') draft.name = el.value;
        });
        body.addEventListener('change', (e) => {
          const el = e.target;
          if (!el.dataset || el.dataset.from === undefined || !el.value) return;
          const list = listOf(el.dataset.from);
          if (list) list.push(el.value);
          el.blur();
          app.commit();
          render();
        });
      }
      if (head) {
        head.addEventListener('click', (e) => {
          const b = e.target.closest && e.target.closest('[data-tool]');
          if (!b) return;
          prefs.tab = b.dataset.tool;
          savePrefs();
          render();
        });
      }
      const pb = $('panelBtn');
      if (pb) pb.addEventListener('click', () => { prefs.open = !prefs.open; savePrefs(); render(); });
      const fb = $('funBtn');
      if (fb) fb.addEventListener('click', openFun);
      const box = $('funModal');
      if (box) {
        box.addEventListener('click', (e) => { if (e.target === box || e.target.id === 'funX') box.hidden = true; });
        box.addEventListener('change', (e) => {
          const el = e.target;
          if (!el.dataset || !el.dataset.tool) return;
          const id = el.dataset.tool;
          prefs.on[id] = !!el.checked;
          if (el.checked && id !== 'preview') {
            prefs.open = true;
            prefs.tab = PANELS.includes(id) ? id : '';
          }
          savePrefs();
          apply();
        });
      }
    }

    function openFun() {
      const list = $('toolList');
      if (list) {
        list.innerHTML = TOOLS.map(([id, name, text]) => `<label class="tool"><input type="checkbox" data-tool="${id}"` +
          `${on(id) ? ' checked' : ''}><span><b>${esc(name)}</b><small>${esc(text)}</small></span></label>`).join('');
      }
      const box = $('funModal');
      if (box) box.hidden = false;
    }

    // The stream-output driver, one for the whole run.
    const media = typeof QZMedia !== 'undefined' ? QZMedia : null;
    const api = { exec, render, apply, on,
      web: media && media.webOut ? media.webOut({ QZB: app.QZB, storage: app.storage, doc: app.doc, esc: app.esc, toast: app.toast,
        render: () => api.render() }) : null };
    // Seen by tests and by the stream driver's panel.
    Object.defineProperty(api, 'internal', { value: { run, runList, label, choices, capture, goStep, showNotice, hideNotice,
      showTitle, hideTitle, draft, prefs, op, write, openFun } });
    wire();
    apply();
    return api;
  }

  return { norm, create };
})();
