// Live control: the control-id dispatcher of the control window and the
// assignments of keys, MIDI, OSC and DMX inputs to control ids, with learn
// mode and the Control dialog. Defines the one global QZControl:
//   QZControl({exec, targetOf, toast, esc, blocked, eventTime, QZB, doc, win, storage, nav})
//     -> {isOpen, dmx, midi, osc, incoming, setLearn, learning, settings,
//         post: {osc, midi, dmx}, work, waiting, ...}
//   QZControl.dispatcher(ctx) -> {exec, showValue, targetOf, cueOptions}
//   QZControl.inbox(cap) -> {put, get, take, work, waiting, dropped}
//   QZControl.isValue(id), QZControl.describe(id), QZControl.inputName(key)
//
// Outside input (OSC, MIDI and DMX from the native side) does not act when
// it arrives: it waits in the inbox until the control window's frame works it
// off (`work`) for a few ms, and what is left waits for the next frame. A
// flood thus costs each frame a bounded slice, never the picture or the
// operator's clicks.
var QZControl = (function () {
  'use strict';

  const KEY = 'trelvix-control';
  const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
  const pctOf = (v) => Math.round(v * 100) + '%';

  function isValue(id) {
    const s = String(id);
    return /(opacity|volume|master|bpm|crossfader|fx\/\d+)$/.test(s) || s.startsWith('knob/') || s === 'audio';
  }

  const FIXED = {
    audio: 'Volumen general del audio', audiomute: 'Silenciar audio', logo: 'Mostrar u ocultar logo',
    crossfader: 'Crossfader A/B', master: 'Master', bpm: 'BPM', tap: 'Tap tempo', resync: 'Re-sync',
    blackout: 'Blackout', clear: 'Apagar todo', fullscreen: 'Pantalla completa',
    'bank/next': 'Banco siguiente', 'bank/prev': 'Banco anterior',
  };
  const LAYER = { off: 'apagar', solo: 'Solo', bypass: 'Bypass', mute: 'silenciar audio', opacity: 'opacidad', volume: 'volumen' };

  // The label of an id, built from its words; unknown words still give a
  // readable label, since stored bindings and OSC may carry anything.
  function describe(id) {
    const s = String(id);
    const p = s.split('/');
    switch (p[0]) {
      case 'knob': return 'Perilla ' + p[1];
      case 'look': return 'Preajuste de salidas ' + p[1];
      case 'kit':
        if (p[1] === 'macro') return 'Macro ' + p[2];
        if (p[1] === 'moment') return p[2] === 'next' ? 'Paso siguiente' : p[2] === 'prev' ? 'Paso anterior' : 'Paso ' + p[2];
        if (p[1] === 'notice-off') return 'Quitar aviso';
        if (p[1] === 'slide') return p[2] === 'next' ? 'Diapositiva siguiente' : p[2] === 'prev' ? 'Diapositiva anterior' : 'Quitar diapositiva';
        return 'Quitar cintillo';
      default: break;
    }
    if (Object.prototype.hasOwnProperty.call(FIXED, s)) return FIXED[s];
    switch (p[0]) {
      case 'column': return 'Columna ' + p[1];
      case 'bank': return 'Banco ' + p[1];
      case 'composition': return 'Composición · efecto ' + p[2];
      case 'group':
        return 'Grupo ' + p[1] + ' · ' + (p[2] === 'opacity' ? 'opacidad' : p[2] === 'fx' ? 'efecto ' + p[3] : p[2] === 'solo' ? 'Solo' : 'Bypass');
      default: break;
    }
    if (p[2] === 'clip') return 'Layer ' + p[1] + ' · clip ' + p[3];
    if (p[2] === 'fx') return 'Layer ' + p[1] + ' · efecto ' + p[3];
    return 'Layer ' + p[1] + ' · ' + (Object.prototype.hasOwnProperty.call(LAYER, p[2]) ? LAYER[p[2]] : String(p[2] || ''));
  }

  function keyName(code) {
    let s = String(code);
    if (s === 'Space') return 'Espacio';
    if (s.startsWith('Key')) s = s.slice(3);
    else if (s.startsWith('Digit')) s = s.slice(5);
    else if (s.startsWith('Numpad')) s = 'Num ' + s.slice(6);
    else if (s.startsWith('Arrow')) s = 'Flecha ' + s.slice(5);
    return s;
  }

  function inputName(key) {
    const p = String(key).split(':');
    if (p[0] === 'dmx') return 'DMX universo ' + p[1] + ' canal ' + p[2];
    const ch = Number(p[1]) + 1;
    return (p[0] === 'cc' ? 'CC ' : 'Nota ') + p[2] + ' (canal ' + ch + ')';
  }

  function defaultKeys() {
    const k = { KeyT: 'tap', KeyB: 'blackout', KeyF: 'fullscreen' };
    for (let i = 1; i <= 8; i++) { k['Digit' + i] = 'column/' + i; k['Numpad' + i] = 'column/' + i; }
    return k;
  }
  const DEFAULT_OSC = { on: false, port: 7000, lan: false };
  const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  // Stored text -> settings; anything unreadable gives the defaults. Only
  // text ids are kept from stored maps.
  function readSettings(text) {
    let d = null;
    try { d = JSON.parse(text); } catch (e) { d = null; }
    if (!isObj(d)) d = {};
    const texts = (m) => Object.fromEntries(Object.entries(m).filter(([, v]) => typeof v === 'string'));
    const osc = Object.assign({}, DEFAULT_OSC, isObj(d.osc) ? d.osc : {});
    osc.on = osc.on === true;
    osc.lan = osc.lan === true;
    const port = Math.round(Number(osc.port));
    osc.port = port >= 1024 && port <= 65535 ? port : DEFAULT_OSC.port;
    return {
      keys: isObj(d.keys) ? texts(d.keys) : defaultKeys(),
      midi: isObj(d.midi) ? texts(d.midi) : {},
      osc,
    };
  }

  // ---- Waiting input ----
  // Inputs in order of arrival, each under a key (its address or input) so
  // that a later value may merge into one still waiting; past the cap the
  // oldest waiting input goes, counted.
  const INBOX_CAP = 4096;
  function inbox(cap = INBOX_CAP, onDrop = null) {
    const queue = [];
    let head = 0;
    const latest = new Map(); // key -> its newest waiting entry
    let dropped = 0;
    const waiting = () => queue.length - head;

    function shift() {
      const e = queue[head];
      queue[head++] = undefined;
      if (latest.get(e.key) === e) latest.delete(e.key);
      if (head >= 1024 && head * 2 >= queue.length) { queue.splice(0, head); head = 0; }
      return e;
    }

    // merge(waiting item, item): the item that stands for both, or undefined
    // when they stay apart.
    function put(key, item, merge) {
      const e = latest.get(key);
      if (e && merge) {
        const m = merge(e.item, item);
        if (m !== undefined) { e.item = m; return; }
      }
      if (waiting() >= cap) {
        const gone = shift();
        dropped++;
        if (onDrop) onDrop(gone.item);
      }
      const n = { key, item };
      queue.push(n);
      latest.set(key, n);
    }

    // The waiting item under key, to change in place.
    function get(key) {
      const e = latest.get(key);
      return e ? e.item : undefined;
    }

    function take() { return waiting() ? shift().item : undefined; }

    // Hands waiting items to handle, at least one, until clock() reaches
    // until; the number handled.
    function work(until, clock, handle) {
      let n = 0;
      while (waiting() && (n === 0 || clock() < until)) {
        n++;
        handle(shift().item);
      }
      return n;
    }

    return { put, get, take, work, waiting, dropped: () => dropped };
  }

  // ---- The dispatcher, on the control window's shared context ----
  function dispatcher(ctx) {
    const S = () => ctx.state();
    const doc = ctx.doc || null;
    const mods = ctx.mods;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const all = (sel) => (doc && doc.querySelectorAll ? Array.from(doc.querySelectorAll(sel)) : []);
    const one = (sel) => (doc && doc.querySelector ? doc.querySelector(sel) : null);
    const fader = (sel, v) => { const f = one(sel); if (f && typeof ctx.setFader === 'function') ctx.setFader(f, v); };
    const at = (list, i) => (Array.isArray(list) && Number.isInteger(i) && i >= 0 && i < list.length ? list[i] : null);

    function showValue(obj, v) {
      const s = S();
      const li = s.L.indexOf(obj);
      if (li >= 0) {
        for (const r of all(`[data-op="${li}"]`)) r.value = v;
        fader(`[data-fd="op:${li}"]`, v);
      }
      const sl = s.L[s.selL];
      const fi = sl && Array.isArray(sl.fx) ? sl.fx.indexOf(obj) : -1;
      if (fi >= 0) fader(`[data-fd="fx:${fi}"]`, v);
      const rows = mods.insp && mods.insp.rows ? mods.insp.rows() : [];
      rows.forEach((r, i) => {
        if (r.obj !== obj || (r.key !== 'op' && r.key !== 'a')) return;
        const range = one(`#props [data-p="${i}"]`);
        if (range) range.value = v;
        const o = one(`#props [data-o="p${i}"]`);
        if (o) o.textContent = pctOf(v);
      });
    }

    function amount(list, k, val) {
      const f = at(list, k);
      if (!isObj(f)) return;
      f.a = val;
      showValue(f, val);
      ctx.commit();
    }

    function layerId(p, n, v, press, val) {
      const s = S();
      const l = at(s.L, n);
      if (!l) return;
      switch (p[2]) {
        case 'opacity': l.op = val; showValue(l, val); ctx.commit(); return;
        case 'volume':
          l.vol = val;
          for (const r of all(`[data-av="${n}"]`)) r.value = val;
          ctx.commit();
          return;
        case 'mute':
          if (!press) return;
          l.mute = !l.mute;
          ctx.redraw('renderDeck');
          ctx.commit();
          return;
        case 'fx': amount(l.fx, Number(p[3]) - 1, val); return;
        case 'clip': {
          const ci = Number(p[3]) - 1;
          if (!Number.isInteger(ci) || ci < 0 || ci >= s.cols) return;
          const c = ctx.cl(n, ci);
          if (!c) return;
          if (c.trg === 2) {
            if (press) ctx.go(l, c.id);
            else if (l.act === c.id) ctx.go(l, null);
          } else if (press) {
            ctx.trig(n, ci);
          }
          return;
        }
        case 'off': if (press) ctx.stopL(n); return;
        case 'solo':
        case 'bypass':
          if (!press) return;
          if (p[2] === 'solo') l.solo = !l.solo;
          else l.byp = !l.byp;
          ctx.redraw('renderDeck');
          ctx.commit();
          return;
        default:
      }
    }

    // when: the time the input happened (ms epoch), where its source stamps
    // it; only the tap uses it.
    function exec(id, v, when) {
      if (typeof id !== 'string' || typeof v !== 'number' || !Number.isFinite(v)) return;
      const s = S();
      if (!s) return;
      const p = id.split('/');
      const press = v > 0;
      const n = Number(p[1]) - 1;
      const val = clamp01(v);
      switch (p[0]) {
        case 'layer': layerId(p, n, v, press, val); return;
        case 'group': {
          const g = at(s.groups, n);
          if (!isObj(g)) return;
          if (p[2] === 'opacity') { g.op = val; showValue(g, val); ctx.commit(); return; }
          if (p[2] === 'fx') { amount(g.fx, Number(p[3]) - 1, val); return; }
          if (!press) return;
          if (p[2] === 'solo') g.solo = !g.solo;
          else g.byp = !g.byp;
          ctx.redraw('renderProps');
          ctx.commit();
          return;
        }
        case 'knob':
          if (!at(s.knobs, n)) return;
          if (mods.insp) mods.insp.setKnob(n, val);
          else { s.knobs[n].v = val; ctx.commit(); }
          return;
        case 'crossfader':
          if (mods.insp) mods.insp.setXfade(val);
          else { s.xfade = val; ctx.commit(); }
          return;
        case 'audio':
          if (mods.sound) mods.sound.controls.setVolume(val);
          else { s.vol = val; ctx.commit(); }
          return;
        case 'composition': amount(s.fx, Number(p[2]) - 1, val); return;
        case 'master': {
          s.master = val;
          const r = $('master');
          if (r) r.value = val;
          const o = $('masterO');
          if (o) o.textContent = pctOf(val);
          fader('[data-fd="m"]', val);
          ctx.commit();
          return;
        }
        case 'bpm': {
          const b = v > 1 ? v : 40 + v * 200;
          if (!(b >= 40 && b <= 240)) return;
          s.bpm = Math.round(b * 10) / 10;
          const r = $('bpm');
          if (r) r.value = s.bpm;
          ctx.redraw('dInfo');
          ctx.commit();
          return;
        }
        default:
      }
      if (!press) return;
      switch (p[0]) {
        case 'kit': if (mods.tools && typeof mods.tools.exec === 'function') mods.tools.exec(p.slice(1)); return;
        case 'look':
          if (mods.outputs && typeof mods.outputs.look === 'function' && Number.isInteger(n) && n >= 0) mods.outputs.look(n);
          return;
        case 'column': if (Number.isInteger(n) && n >= 0 && n < s.cols) ctx.trigCol(n); return;
        case 'bank': {
          const nb = s.banks.length;
          const b = p[1] === 'next' ? (s.bank + 1) % nb : p[1] === 'prev' ? (s.bank + nb - 1) % nb : n;
          if (Number.isInteger(b) && b >= 0 && b < nb) ctx.setBank(b);
          return;
        }
        default:
      }
      if (p.length !== 1) return;
      switch (id) {
        case 'tap': if (mods.sound) mods.sound.tempo.tap(when); return;
        case 'resync': {
          const b = $('sync');
          if (b && typeof b.click === 'function') b.click();
          else if (mods.sound) mods.sound.tempo.resync();
          return;
        }
        case 'blackout': ctx.blk(); return;
        case 'clear': ctx.stopAll(); return;
        case 'logo':
          if (!s.logo) return;
          if (mods.insp) mods.insp.toggleLogo();
          else { s.logo.on = !s.logo.on; ctx.commit(); }
          return;
        case 'audiomute':
          if (mods.sound) mods.sound.controls.toggleMute();
          else { s.mute = !s.mute; ctx.commit(); }
          return;
        case 'fullscreen': ctx.fs(); return;
        default:
      }
    }

    const ELEMENT_IDS = { avol: 'audio', amute: 'audiomute', xfade: 'crossfader', tap: 'tap', sync: 'resync',
      blk: 'blackout', clrAll: 'clear', fsBtn: 'fullscreen', master: 'master', bpm: 'bpm' };

    function targetOf(el) {
      const b = el && typeof el.closest === 'function' ? el.closest('button, input, .fd') : null;
      if (!b) return null;
      const d = b.dataset || {};
      const has = (k) => d[k] !== undefined;
      const num = (k) => Number(d[k]) + 1;
      const s = S();
      const selN = s.selL + 1;
      if (d.a === 'logot') return 'logo';
      if (has('exec')) return d.exec;
      if (has('av')) return 'layer/' + num('av') + '/volume';
      if (has('mute')) return 'layer/' + num('mute') + '/mute';
      if (has('knob')) return 'knob/' + num('knob');
      if (b.id && Object.prototype.hasOwnProperty.call(ELEMENT_IDS, b.id)) return ELEMENT_IDS[b.id];
      if (has('l') && has('c')) return 'layer/' + num('l') + '/clip/' + num('c');
      if (has('dl') && has('dc')) return 'layer/' + num('dl') + '/clip/' + num('dc');
      if (has('col')) return 'column/' + num('col');
      if (has('dcol')) return 'column/' + num('dcol');
      if (has('stop')) return 'layer/' + num('stop') + '/off';
      if (has('dstop')) return 'layer/' + num('dstop') + '/off';
      if (has('solo')) return 'layer/' + num('solo') + '/solo';
      if (has('byp')) return 'layer/' + num('byp') + '/bypass';
      if (has('op')) return 'layer/' + num('op') + '/opacity';
      if (has('bank')) return 'bank/' + num('bank');
      if (has('dbank')) return 'bank/' + num('dbank');
      if (has('dtap')) return 'tap';
      if (has('dblk')) return 'blackout';
      if (has('dclr')) return 'clear';
      if (has('fd')) {
        const [kind, i] = String(d.fd).split(':');
        if (kind === 'x') return 'crossfader';
        if (kind === 'm') return 'master';
        if (kind === 'op') return 'layer/' + (Number(i) + 1) + '/opacity';
        return 'layer/' + selN + '/fx/' + (Number(i) + 1);
      }
      if (has('p')) {
        const rows = mods.insp && mods.insp.rows ? mods.insp.rows() : [];
        const r = rows[Number(d.p)];
        if (!r) return null;
        const gr = ctx.groupOf(s.selL);
        const gn = gr ? s.groups.indexOf(gr) + 1 : 0;
        if (r.key === 'op') return gr && r.obj === gr ? 'group/' + gn + '/opacity' : 'layer/' + selN + '/opacity';
        if (r.key !== 'a') return null;
        const sl = s.L[s.selL];
        const i = sl && Array.isArray(sl.fx) ? sl.fx.indexOf(r.obj) : -1;
        if (i >= 0) return 'layer/' + selN + '/fx/' + (i + 1);
        const g = Array.isArray(s.fx) ? s.fx.indexOf(r.obj) : -1;
        if (g >= 0) return 'composition/fx/' + (g + 1);
        const k = gr && Array.isArray(gr.fx) ? gr.fx.indexOf(r.obj) : -1;
        if (k >= 0) return 'group/' + gn + '/fx/' + (k + 1);
        return null;
      }
      return null;
    }

    function cueOptions() {
      const s = S();
      const out = [];
      for (let i = 1; i <= s.cols; i++) out.push(['column/' + i, 'Lanzar columna ' + i]);
      s.L.forEach((l, li) => {
        for (let ci = 0; ci < s.cols; ci++) {
          const c = ctx.cl(li, ci);
          if (c) out.push(['layer/' + (li + 1) + '/clip/' + (ci + 1), l.name + ': ' + ctx.clipName(c)]);
        }
      });
      s.banks.forEach((b, i) => out.push(['bank/' + (i + 1), 'Ir al banco ' + b.name]));
      out.push(['clear', 'Apagar todo'], ['blackout', 'Blackout (alternar)']);
      return out;
    }

    // Escape: the add-clip dialog closes itself (library); otherwise the
    // output dialog is hidden. Capture phase, so it sees the state before.
    function onEscape(e) {
      if (e.key !== 'Escape') return;
      const add = $('modal');
      if (add && !add.hidden) return;
      const out = $('outModal');
      if (out && !out.hidden) out.hidden = true;
    }

    return { exec, showValue, targetOf, cueOptions, onEscape };
  }

  // ---- Assignments, learn mode and the Control dialog ----
  function create(app) {
    const { exec, targetOf, toast, esc, blocked, eventTime } = app;
    const QZB = app.QZB || globalThis.QZB || { desk: false };
    const doc = app.doc || null;
    const win = app.win || null;
    const storage = app.storage || null;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const desk = !!QZB.desk;

    let raw = null;
    try { raw = storage ? storage.getItem(KEY) : null; } catch (e) { raw = null; }
    const cfg = readSettings(raw);
    function save() {
      try { if (storage) storage.setItem(KEY, JSON.stringify(cfg)); } catch (e) { /* kept in memory */ }
    }

    let learning = false;
    let target = null;
    let marked = null;
    const down = new Map();
    const state = new Map();
    let devices = null;
    let oscError = '';
    let oscDropped = 0;
    let searched = false;

    const isOpen = () => { const m = $('ctlModal'); return !!m && !m.hidden; };
    const root = () => (doc ? doc.documentElement : null);

    function banner() {
      const t = $('learnTxt');
      if (!t) return;
      if (!target) t.textContent = 'Modo asignar: haz clic en un clip, botón o fader.';
      else if (isValue(target)) t.textContent = describe(target) + ': mueve un control MIDI. Supr borra sus asignaciones.';
      else t.textContent = describe(target) + ': pulsa una tecla o un botón MIDI. Supr borra sus asignaciones.';
    }

    function unmark() {
      if (marked && marked.classList) marked.classList.remove('learn');
      marked = null;
    }

    function setLearn(on) {
      learning = !!on;
      target = null;
      unmark();
      const bar = $('learnBar');
      if (bar) bar.hidden = !learning;
      const r = root();
      if (r) r.classList.toggle('learning', learning);
      const b = $('ctlBtn');
      if (b) b.classList.toggle('on', learning);
      banner();
    }

    function bind(map, input, label) {
      cfg[map][input] = target;
      save();
      toast(label + ' → ' + describe(target));
      target = null;
      unmark();
      banner();
      draw();
    }

    function forget(id) {
      for (const map of ['keys', 'midi']) for (const k of Object.keys(cfg[map])) if (cfg[map][k] === id) delete cfg[map][k];
      save();
      toast('Sin asignaciones: ' + describe(id));
      target = null;
      unmark();
      banner();
      draw();
    }

    // ---- keys ----
    const FIELDS = ['input', 'textarea', 'select'];
    function intoField(t) {
      if (!t || !t.tagName) return false;
      if (FIELDS.includes(t.tagName.toLowerCase())) return true;
      return !!(t.classList && t.classList.contains('fd'));
    }

    function keyDown(e) {
      if (learning) {
        if (e.key === 'Escape') { e.preventDefault(); e.stopImmediatePropagation(); setLearn(false); return; }
        if (!target) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (e.key === 'Delete' || e.key === 'Backspace') { forget(target); return; }
        const code = e.code || '';
        if (!code || /^(Shift|Control|Alt|Meta)/.test(code)) return;
        if (isValue(target)) { toast('Un fader necesita un control MIDI, no una tecla.'); return; }
        bind('keys', code, 'Tecla ' + keyName(code));
        return;
      }
      if (e.ctrlKey || e.altKey || e.metaKey || blocked() || intoField(e.target)) return;
      const id = Object.prototype.hasOwnProperty.call(cfg.keys, e.code) ? cfg.keys[e.code] : null;
      if (!id) return;
      e.preventDefault();
      if (e.repeat) return;
      down.set(e.code, id);
      exec(id, 1, eventTime(e));
    }

    function release(code) {
      const id = down.get(code);
      down.delete(code);
      exec(id, 0);
    }

    function keyUp(e) {
      if (!down.has(e.code)) return;
      e.preventDefault();
      release(e.code);
    }

    function releaseAll() {
      for (const code of Array.from(down.keys())) release(code);
    }

    // ---- inputs ----
    // at: the input's own time (ms epoch), when its source stamps it.
    function incoming(input, value, continuous, at) {
      if (learning) {
        if (target && value > 0) bind('midi', input, inputName(input));
        return;
      }
      const id = Object.prototype.hasOwnProperty.call(cfg.midi, input) ? cfg.midi[input] : null;
      if (!id) return;
      if (isValue(id)) { exec(id, value, at); return; }
      const on = continuous ? value >= 0.5 : value > 0;
      if (state.has(input) && state.get(input) === on) return;
      state.set(input, on);
      exec(id, on ? 1 : 0, at);
    }

    // While the frame works off waiting input, only the last line shows.
    let working = false;
    let lastText = null;
    let redrawSoon = false;
    function last(text) {
      if (working) { lastText = text; return; }
      const el = $('ctlLast');
      if (el) el.textContent = text;
    }

    // data: [status, data1, data2], and from the native input the arrival
    // time (ms epoch) fourth.
    function midi(data) {
      if (!data || data.length < 3) return;
      const status = Number(data[0]);
      const d1 = Number(data[1]);
      const d2 = Number(data[2]);
      if (![status, d1, d2].every((x) => Number.isInteger(x) && x >= 0 && x <= 255)) return;
      const type = status & 0xf0;
      const ch = status & 0x0f;
      if (type !== 0x80 && type !== 0x90 && type !== 0xb0) return;
      const input = (type === 0xb0 ? 'cc:' : 'n:') + ch + ':' + d1;
      const value = type === 0x80 ? 0 : Math.min(1, d2 / 127);
      last('MIDI: ' + inputName(input) + ' = ' + Math.round(value * 127));
      incoming(input, value, type === 0xb0, data[3]);
    }

    const DMX_KEY = /^dmx:(\d{1,5}):(\d{1,3})$/;
    function dmx(input, value) {
      const m = DMX_KEY.exec(String(input));
      if (!m || Number(m[1]) > 32767 || Number(m[2]) < 1 || Number(m[2]) > 512) return;
      if (typeof value !== 'number' || !Number.isFinite(value)) return;
      const v = clamp01(value);
      last(inputName(input) + ' = ' + Math.round(v * 255));
      incoming(input, v, true);
    }

    // soon: from an arriving message, which leaves the dialog to the frame.
    function countDropped(n, soon) {
      if (!(Number.isFinite(n) && n > oscDropped)) return;
      oscDropped = n;
      if (working || soon) redrawSoon = true;
      else draw();
    }

    const oscValue = (e) => (typeof e.value === 'number' && Number.isFinite(e.value) ? e.value : null);

    function osc(e) {
      if (!isObj(e) || typeof e.addr !== 'string') return;
      countDropped(e.dropped);
      const value = oscValue(e);
      last('OSC: ' + e.addr + (value !== null ? ' = ' + Math.round(value * 1000) / 1000 : ''));
      if (learning) return;
      if (!e.addr.startsWith('/qz/')) return;
      exec(e.addr.slice(4), value === null ? 1 : value, e.t);
    }

    // ---- input waiting for the frame ----
    let boxDropped = 0; // OSC messages the inbox let go, added to the receiver's count
    const box = inbox(INBOX_CAP, (item) => { if (item.osc) boxDropped++; });

    // A fader's latest value stands for the ones before it: a value id's, or
    // any that stays a non-zero number (as the receiver merges); a press, a
    // release or a message without a number stays itself.
    function mergeOsc(a, b) {
      const va = oscValue(a), vb = oscValue(b);
      if (va === null || vb === null) return undefined;
      if ((va !== 0 && vb !== 0) || (b.addr.startsWith('/qz/') && isValue(b.addr.slice(4)))) return b;
      return undefined;
    }
    const newer = (a, b) => b;

    function postOsc(e) {
      if (!isObj(e) || typeof e.addr !== 'string') return;
      box.put('o' + e.addr, { osc: e }, (a, b) => (mergeOsc(a.osc, b.osc) ? b : undefined));
      countDropped((Number.isFinite(e.dropped) ? e.dropped : 0) + boxDropped, true);
    }

    // A controller bound to a value id keeps its latest value; notes and
    // controllers used as buttons keep every message (their crossings count).
    function postMidi(data) {
      if (!data || data.length < 3) return;
      const status = Number(data[0]);
      const input = ((status & 0xf0) === 0xb0 ? 'cc:' : 'n:') + (status & 0x0f) + ':' + Number(data[1]);
      const id = input.startsWith('cc:') && !learning && Object.prototype.hasOwnProperty.call(cfg.midi, input) ? cfg.midi[input] : null;
      box.put('m' + input, { midi: data }, id && isValue(id) ? newer : null);
    }

    // One universe's changed channels: every channel keeps its latest level.
    function postDmx(universe, changes) {
      const u = Number(universe);
      if (!Number.isInteger(u) || u < 0 || u > 32767 || !Array.isArray(changes)) return;
      const key = 'd' + u;
      let item = box.get(key);
      if (!item) {
        item = { universe: u, levels: new Float64Array(513).fill(NaN) };
        box.put(key, item);
      }
      for (const c of changes) {
        if (!Array.isArray(c)) continue;
        const ch = c[0], level = c[1];
        if (Number.isInteger(ch) && ch >= 1 && ch <= 512 && typeof level === 'number' && Number.isFinite(level)) item.levels[ch] = level;
      }
    }

    // A universe's channels in order: those bound to an id (or any, in learn
    // mode) pass on, and the line shows the last one; a lighting desk sends
    // all 512 where a show binds a few.
    function handleDmx({ universe, levels }) {
      const prefix = 'dmx:' + universe + ':';
      let shown = 0;
      for (let ch = 1; ch <= 512; ch++) {
        if (Number.isNaN(levels[ch])) continue;
        shown = ch;
        const input = prefix + ch;
        if (learning || Object.prototype.hasOwnProperty.call(cfg.midi, input)) dmx(input, levels[ch] / 255);
      }
      if (shown) last(inputName(prefix + shown) + ' = ' + Math.round(clamp01(levels[shown] / 255) * 255));
    }

    function handle(item) {
      if (item.osc) osc(item.osc);
      else if (item.midi) midi(item.midi);
      else handleDmx(item);
    }

    // Works off waiting input until clock() reaches until (at least one
    // input); true when some is left for the next frame.
    function work(until, clock) {
      if (box.waiting()) {
        working = true;
        try {
          box.work(until, clock, handle);
        } finally {
          working = false;
        }
      }
      if (lastText !== null) { const t = lastText; lastText = null; last(t); }
      if (redrawSoon) { redrawSoon = false; draw(); }
      return box.waiting() > 0;
    }

    async function startMidi() {
      searched = true;
      try {
        if (desk) {
          const names = await QZB.invoke('midi_start', {});
          devices = Array.isArray(names) ? names.map(String) : [];
        } else if (app.nav && typeof app.nav.requestMIDIAccess === 'function') {
          const access = await app.nav.requestMIDIAccess();
          devices = [];
          access.inputs.forEach((inp) => {
            inp.onmidimessage = (m) => postMidi(m.data);
            devices.push(String(inp.name));
          });
        } else {
          devices = [];
        }
      } catch (e) {
        devices = [];
        toast('No se pudo usar MIDI: ' + String(e && e.message ? e.message : e));
      }
      draw();
    }

    async function applyOsc() {
      try {
        if (cfg.osc.on) await QZB.invoke('osc_start', { port: cfg.osc.port, lan: cfg.osc.lan });
        else await QZB.invoke('osc_stop', {});
        oscError = '';
      } catch (e) {
        oscError = 'No se pudo abrir el puerto: ' + String(e && e.message ? e.message : e);
        cfg.osc.on = false;
        save();
      }
      draw();
    }

    // ---- dialog ----
    function rowHtml(map, k, name, id) {
      return '<div class="mon-row"><div><b>' + esc(name) + '</b><br><small>' + esc(describe(id)) + '</small></div>'
        + '<button data-del="' + map + '" data-k="' + esc(k) + '" aria-label="Quitar ' + esc(name) + '">Quitar</button></div>';
    }

    function draw() {
      if (!isOpen()) return;
      const list = $('ctlList');
      if (list) {
        const rows = [];
        for (const [k, id] of Object.entries(cfg.keys)) if (!k.startsWith('Numpad')) rows.push(rowHtml('keys', k, 'Tecla ' + keyName(k), id));
        for (const [k, id] of Object.entries(cfg.midi)) rows.push(rowHtml('midi', k, inputName(k), id));
        list.innerHTML = rows.length ? rows.join('') : '<p class="empty">No hay asignaciones.</p>';
      }
      const m = $('ctlMidi');
      if (m) m.textContent = devices === null ? 'Sin buscar todavía.' : devices.length ? devices.join(', ') : 'No se detectó ningún controlador.';
      const box = $('oscBox');
      if (box) box.hidden = !desk;
      const web = $('oscWeb');
      if (web) web.hidden = desk;
      const on = $('oscOn');
      if (on) on.checked = cfg.osc.on;
      const lan = $('oscLan');
      if (lan) lan.checked = cfg.osc.lan;
      const port = $('oscPort');
      if (port) port.value = String(cfg.osc.port);
      const st = $('oscState');
      if (st) {
        let t = oscError || (cfg.osc.on
          ? 'Escuchando en el puerto ' + cfg.osc.port + (cfg.osc.lan ? ' (toda la red local).' : ' (solo esta computadora).')
          : 'Apagado.');
        if (oscDropped > 0) t += ' Mensajes descartados por saturación: ' + oscDropped + '.';
        st.textContent = t;
      }
    }

    function open() {
      const m = $('ctlModal');
      if (!m) return;
      m.hidden = false;
      draw();
      const b = $('ctlLearn');
      if (b && b.focus) b.focus();
    }
    function close() { const m = $('ctlModal'); if (m) m.hidden = true; }

    function removeBinding(map, k) {
      if ((map !== 'keys' && map !== 'midi') || !Object.prototype.hasOwnProperty.call(cfg[map], k)) return;
      const id = cfg[map][k];
      delete cfg[map][k];
      const dm = map === 'keys' && /^Digit(\d)$/.exec(k);
      if (dm && cfg.keys['Numpad' + dm[1]] === id) delete cfg.keys['Numpad' + dm[1]];
      save();
      draw();
    }

    function resetKeys() {
      cfg.keys = defaultKeys();
      save();
      draw();
      toast('Atajos de teclado originales.');
    }

    // In learn mode a click on an assignable control picks it instead of acting.
    function pick(e) {
      if (!learning) return;
      const bar = $('learnBar');
      if (bar && bar.contains(e.target)) return;
      const id = targetOf(e.target);
      if (!id) return;
      e.stopPropagation();
      e.preventDefault();
      if (e.type !== 'pointerdown') return;
      unmark();
      target = id;
      marked = e.target.closest('button, input, .fd');
      if (marked) marked.classList.add('learn');
      banner();
    }

    function wire() {
      win.addEventListener('keydown', keyDown, true);
      win.addEventListener('keyup', keyUp, true);
      win.addEventListener('blur', releaseAll);
      for (const t of ['pointerdown', 'mousedown', 'click']) doc.addEventListener(t, pick, true);
      const on = (id, ev, fn) => { const el = $(id); if (el) el.addEventListener(ev, fn); };
      on('ctlBtn', 'click', () => { if (learning) setLearn(false); else open(); });
      on('ctlX', 'click', close);
      on('ctlModal', 'click', (e) => { if (e.target === $('ctlModal')) close(); });
      doc.addEventListener('keydown', (e) => { if (e.key === 'Escape' && isOpen()) close(); });
      on('ctlLearn', 'click', () => {
        close();
        setLearn(true);
        if (!desk && !searched) startMidi();
      });
      on('ctlReset', 'click', resetKeys);
      on('ctlScan', 'click', startMidi);
      on('learnDone', 'click', () => setLearn(false));
      on('ctlList', 'click', (e) => {
        const b = e.target.closest('[data-del]');
        if (b) removeBinding(b.dataset.del, b.dataset.k);
      });
      on('oscOn', 'change', (e) => { cfg.osc.on = !!e.target.checked; save(); applyOsc(); });
      on('oscLan', 'change', (e) => { cfg.osc.lan = !!e.target.checked; save(); applyOsc(); });
      on('oscPort', 'change', (e) => {
        const p = Math.round(Number(e.target.value));
        if (e.target.value !== '' && p >= 1024 && p <= 65535) { cfg.osc.port = p; save(); applyOsc(); } else draw();
      });
    }

    if (doc && win && doc.addEventListener && win.addEventListener) wire();
    if (desk) {
      try {
        QZB.listen('qz-midi', (e) => postMidi(isObj(e) ? e.data : e));
        QZB.listen('qz-osc', postOsc);
        // The receivers send more once this page has worked off what it has.
        if (typeof QZB.hold === 'function') QZB.hold(() => box.waiting() > 0);
      } catch (e) { /* no events: keys only */ }
      startMidi();
      if (cfg.osc.on) applyOsc();
    }

    return {
      isOpen, dmx, midi, osc, incoming, setLearn, keyDown, keyUp, releaseAll, open, close, draw,
      post: { osc: postOsc, midi: postMidi, dmx: postDmx }, work, waiting: () => box.waiting(),
      startMidi, applyOsc, removeBinding, resetKeys, pick,
      learning: () => learning,
      target: () => target,
      settings: () => cfg,
    };
  }

  return Object.assign(create, { dispatcher, inbox, isValue, describe, keyName, inputName, readSettings, KEY });
})();
