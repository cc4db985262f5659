// Phone remote publisher: the per-machine setting, the server's start and
// stop, the compact view and thumbnails sent every 400 ms, and the commands
// phones send, handed to the control-id dispatcher.
//   QZRemote({show, thumbs, exec, esc}) -> undefined
//   QZRemote.core({show, thumbs, exec, QZB, storage, random, setInterval, clearInterval}) -> {cfg, apply, publish, ...}
var QZRemote = (function () {
  'use strict';

  const KEY = 'trelvix-remote';
  const EVERY = 400;
  const FAIL = 'No se pudo encender (¿el puerto está ocupado?): ';

  // One crypto u32 mod 10^6, padded to six digits.
  function newPin(random) {
    const u = random ? random() : (globalThis.crypto.getRandomValues(new Uint32Array(1))[0]);
    return String(u % 1000000).padStart(6, '0');
  }

  const errText = (e) => (e && e.message ? e.message : String(e));

  function core(o) {
    const { show, thumbs, exec, QZB, storage } = o;
    const every = o.setInterval || ((f, ms) => setInterval(f, ms));
    const stopEvery = o.clearInterval || ((t) => clearInterval(t));
    const cfg = { on: false, port: 7777, pin: '' };
    try {
      const raw = storage && storage.getItem(KEY);
      const v = raw ? JSON.parse(raw) : null;
      if (v && typeof v === 'object' && !Array.isArray(v)) Object.assign(cfg, v);
    } catch (e) { /* unreadable: defaults */ }
    if (typeof cfg.pin !== 'string' || !/^\d{6}$/.test(cfg.pin)) cfg.pin = newPin(o.random);
    const st = { info: null, err: '', last: null, sent: new Map(), timer: null, busy: false, epoch: 0 };

    function save() {
      try { if (storage) storage.setItem(KEY, JSON.stringify(cfg)); } catch (e) { /* full or unavailable */ }
    }

    async function publish() {
      if (st.busy) return;
      const epoch = st.epoch;
      const text = JSON.stringify(show());
      const fresh = {};
      let n = 0;
      for (const [id, t] of thumbs()) if (st.sent.get(id) !== t) { fresh[id] = t; n++; }
      if (text === st.last && !n) return;
      st.busy = true;
      try {
        await QZB.invoke('remote_publish', { show: text, thumbs: fresh });
        if (epoch === st.epoch) {
          st.last = text;
          for (const id of Object.keys(fresh)) st.sent.set(id, fresh[id]);
        }
      } catch (e) {
        st.err = errText(e);
      } finally {
        st.busy = false;
      }
    }

    async function apply() {
      if (!QZB.desk) return;
      if (st.timer !== null) { stopEvery(st.timer); st.timer = null; }
      st.epoch++;
      st.info = null; st.err = ''; st.last = null; st.sent = new Map();
      try {
        if (cfg.on) {
          st.info = await QZB.invoke('remote_start', { port: cfg.port, pin: cfg.pin, lan: true });
          await publish();
          st.timer = every(() => { publish(); }, EVERY);
        } else {
          await QZB.invoke('remote_stop');
        }
      } catch (e) {
        st.err = FAIL + errText(e);
        st.info = null;
        cfg.on = false;
        save();
      }
    }

    function onEvent(p) {
      if (!cfg.on || !p || typeof p.id !== 'string') return;
      exec(p.id, Number(p.v), p.t);
    }

    return { cfg, st, save, apply, publish, onEvent, newPin: () => { cfg.pin = newPin(o.random); } };
  }

  function QZRemote({ show, thumbs, exec, esc }) {
    const G = globalThis;
    const QZB = G.QZB;
    let storage = null;
    try { storage = G.localStorage; } catch (e) { /* none */ }
    const r = core({ show, thumbs, exec, QZB, storage });
    const doc = G.document;
    const $ = (id) => (doc ? doc.getElementById(id) : null);

    function draw() {
      const box = $('rmBox');
      if (!box) return;
      $('rmWeb').hidden = !!QZB.desk;
      box.hidden = !QZB.desk;
      $('rmOn').checked = !!r.cfg.on;
      $('rmPort').value = r.cfg.port;
      const info = $('rmInfo');
      if (r.st.err) info.textContent = r.st.err;
      else if (r.cfg.on && r.st.info) {
        info.innerHTML = '<div class="rmqr" style="background:#fff;padding:8px;display:inline-block">' + r.st.info.qr + '</div>' +
          '<p>Con el celular en <b>la misma red Wi-Fi</b>, escanea el código o abre:</p>' +
          '<p><code style="user-select:all">' + esc(r.st.info.url) + '</code></p>' +
          '<p>PIN: <span style="font-size:22px;letter-spacing:.3em">' + esc(r.cfg.pin) + '</span></p>' +
          '<div class="btns"><button id="rmPin">Cambiar PIN</button></div>';
        $('rmPin').onclick = () => { r.newPin(); r.save(); r.apply().then(draw); };
      } else info.textContent = 'Apagado.';
    }

    if (QZB && QZB.desk && QZB.listen) QZB.listen('qz-remote', (p) => r.onEvent(p));
    if (doc && $('rmBox')) {
      $('rmOn').addEventListener('change', () => { r.cfg.on = $('rmOn').checked; r.save(); r.apply().then(draw); });
      $('rmPort').addEventListener('change', () => {
        const v = Math.round(Number($('rmPort').value));
        if (v >= 1024 && v <= 65535) { r.cfg.port = v; r.save(); r.apply().then(draw); } else draw();
      });
      const b = $('ctlBtn');
      if (b) b.addEventListener('click', draw);
    }
    if (r.cfg.on) r.apply().then(draw); else draw();
  }
  QZRemote.core = core;
  QZRemote.newPin = newPin;
  return QZRemote;
})();
