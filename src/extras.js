/* QZExtras: recording and snapshots of the composition, DMX fixtures painted
 * from the picture and Art-Net input, and SMPTE timecode cue marks.
 *
 * QZExtras(o) -> { needsFrame(), tick(now), render(), open(), close(), startRec(), stopRec(), snapshot(),
 *                  startLtc(deviceId), stopLtc(), listInputs(), onTimecode(frame), applyIn(), dmx }
 * o: { canvas, getState, commit, toast, esc, exec, cueOptions, recordAudio, dmxInput, dmxFrame,
 *      QZB, QZLtc, QZBlocks, doc, win, storage, nav, now }
 * dmxFrame(universe, changes), when given, takes a whole event of the Art-Net
 * input at once (the control window's waiting input); otherwise each channel
 * goes to dmxInput as it comes.
 * The pure helpers (fixture rows, frame sampling, stamps, cue firing) hang off
 * QZExtras as well, so node tests and benchmarks use them without a page.
 */
(function (G) {
  'use strict';

  const KEY = 'trelvix-dmx';
  const TYPES = { RGB: 3, RGBW: 4, Dimmer: 1 };
  const SW = 64;
  const SH = 36;
  const SEND_MS = 33;
  const FORMATS = [
    ['video/mp4;codecs=avc1.42E028,mp4a.40.2', 'mp4'],
    ['video/mp4', 'mp4'],
    ['video/webm;codecs=vp9,opus', 'webm'],
    ['video/webm', 'webm'],
  ];

  const clamp = (v, a, b) => Math.min(b, Math.max(a, v));
  const num = (v) => (v === '' || v == null ? NaN : Number(v));

  function defaults() {
    return { in: { on: false, lan: false }, out: { on: false, ip: '255.255.255.255', universe: 0, fixtures: [] } };
  }

  function loadDmx(storage) {
    const d = defaults();
    try {
      const raw = storage ? storage.getItem(KEY) : null;
      const v = raw ? JSON.parse(raw) : null;
      if (v && typeof v === 'object') {
        if (v.in && typeof v.in === 'object') Object.assign(d.in, v.in);
        if (v.out && typeof v.out === 'object') Object.assign(d.out, v.out);
      }
    } catch (e) { /* unreadable: the defaults */ }
    if (!Array.isArray(d.out.fixtures)) d.out.fixtures = [];
    d.out.fixtures = d.out.fixtures.filter((f) => f && TYPES[f.type] && Number.isFinite(f.ch) &&
      Number.isFinite(f.x) && Number.isFinite(f.y));
    return d;
  }

  function validIp(text) {
    const t = String(text).trim();
    if (!/^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(t)) return null;
    return t.split('.').every((g) => Number(g) < 256) ? t : null;
  }

  // "Agregar en fila": fixtures spread at the centres of n equal slots, as many as fit below 513.
  function addRow(form) {
    let n = Math.round(num(form.n));
    n = Number.isFinite(n) ? clamp(n, 1, 170) : 1;
    const type = TYPES[form.type] ? form.type : 'RGB';
    const size = TYPES[type];
    let ch = Math.round(num(form.ch));
    ch = Number.isFinite(ch) ? Math.max(1, ch) : 1;
    let y = num(form.y);
    y = Number.isFinite(y) ? clamp(y / 100, 0, 1) : 0.5;
    const added = [];
    for (let i = 0; i < n && ch + size - 1 <= 512; i++) {
      added.push({ type, ch, x: (i + 0.5) / n, y });
      ch += size;
    }
    return { added, next: Math.min(512, ch) };
  }

  function fixValues(type, r, g, b) {
    if (type === 'RGBW') {
      const w = Math.min(r, g, b);
      return [r - w, g - w, b - w, w];
    }
    if (type === 'Dimmer') return [Math.round(0.299 * r + 0.587 * g + 0.114 * b)];
    return [r, g, b];
  }

  // One DMX frame from a 64 × 36 RGBA picture: channels 1 .. highest written.
  function sample(fixtures, px) {
    const ch = new Uint8Array(512);
    let top = 0;
    const colors = [];
    for (const f of fixtures) {
      const col = Math.min(SW - 1, Math.max(0, Math.floor(f.x * SW)));
      const row = Math.min(SH - 1, Math.max(0, Math.floor(f.y * SH)));
      const o = (row * SW + col) * 4;
      const r = px[o];
      const g = px[o + 1];
      const b = px[o + 2];
      colors.push('rgb(' + r + ',' + g + ',' + b + ')');
      const vals = fixValues(f.type, r, g, b);
      for (let k = 0; k < vals.length; k++) {
        const c = f.ch + k;
        if (c < 1 || c > 512) continue;
        ch[c - 1] = vals[k];
        if (c > top) top = c;
      }
    }
    return { frame: Array.from(ch.subarray(0, top)), colors };
  }

  const two = (v) => String(v).padStart(2, '0');

  function stamp(d) {
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + '.' + two(d.getMinutes()) + '.' + two(d.getSeconds());
  }

  function recLabel(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    return '■ Detener ' + Math.floor(s / 60) + ':' + two(s % 60);
  }

  function pickFormat(supported) {
    for (const [mime, ext] of FORMATS) {
      try { if (supported(mime)) return { mime, ext }; } catch (e) { /* not offered */ }
    }
    return null;
  }

  // The code stood still or moved forward by at most two seconds.
  function steady(prev, n, fps) {
    return prev !== null && n >= prev && n - prev <= 2 * fps;
  }

  // Cue marks fire when the code moves forward by at most two seconds and passes their frame.
  function cueStep(marks, prev, n, fps, tcFrames) {
    const fire = [];
    if (steady(prev, n, fps) && n > prev) {
      for (const c of marks) {
        const f = tcFrames(c.tc, fps);
        if (f !== null && prev < f && f <= n) fire.push(c.id);
      }
    }
    return fire;
  }

  function QZExtras(o) {
    const QZB = o.QZB || G.QZB || { desk: false, invoke: () => Promise.reject('sin escritorio') };
    const L = o.QZLtc || G.QZLtc;
    const Blocks = o.QZBlocks || G.QZBlocks;
    const doc = o.doc || null;
    const win = o.win || null;
    const now = o.now || (() => Date.now());
    const esc = o.esc;
    const toast = o.toast;
    const $ = (id) => (doc ? doc.getElementById(id) : null);

    // --- Art-Net -----------------------------------------------------------
    const cfg = loadDmx(o.storage);
    const dmx = { cfg, lastSend: 0, sending: false, colors: [], dmxError: '', small: null, open: false };

    function store() {
      try { if (o.storage) o.storage.setItem(KEY, JSON.stringify(cfg)); } catch (e) { /* ignored */ }
    }

    function send(frame) {
      if (!QZB.desk || dmx.sending || !frame.length) return;
      dmx.sending = true;
      Promise.resolve()
        .then(() => QZB.invoke('artnet_send', { ip: cfg.out.ip, universe: cfg.out.universe, data: frame }))
        .then(() => { dmx.dmxError = ''; }, (e) => { dmx.dmxError = 'No se pudo enviar: ' + String(e && e.message ? e.message : e); })
        .then(() => { dmx.sending = false; });
    }

    // Blacks the fixtures out. A send still in flight keeps its flag, so the
    // zeros go out as soon as it answers instead of racing it.
    function darken() {
      if (!QZB.desk) return;
      dmx.dark = true;
      flushDark();
    }

    function flushDark() {
      if (!dmx.dark || dmx.sending) return;
      dmx.dark = false;
      send(new Array(512).fill(0));
    }

    function grab() {
      if (!o.canvas || !doc) return null;
      if (!dmx.small) {
        const c = doc.createElement('canvas');
        c.width = SW;
        c.height = SH;
        dmx.small = c.getContext('2d', { willReadFrequently: true });
      }
      if (!dmx.small) return null;
      dmx.small.drawImage(o.canvas, 0, 0, SW, SH);
      return dmx.small.getImageData(0, 0, SW, SH).data;
    }

    function dmxTick(t) {
      if (dmx.dark) { flushDark(); return; }
      if (!(cfg.out.on || dmx.open) || !cfg.out.fixtures.length || t - dmx.lastSend < SEND_MS) return;
      dmx.lastSend = t;
      const px = grab();
      if (!px) return;
      const r = sample(cfg.out.fixtures, px);
      dmx.colors = r.colors;
      if (cfg.out.on) send(r.frame);
      if (dmx.open) {
        for (const d of doc.querySelectorAll('#fixList [data-dot]')) {
          const c = dmx.colors[Number(d.dataset.dot)];
          if (c) d.style.background = c;
        }
      }
    }

    function applyIn() {
      if (!QZB.desk) return Promise.resolve();
      const p = cfg.in.on ? QZB.invoke('artnet_start', { lan: !!cfg.in.lan }) : QZB.invoke('artnet_stop', {});
      return Promise.resolve(p).then(() => { dmx.dmxError = ''; }, (e) => {
        dmx.dmxError = 'No se pudo abrir Art-Net (¿otro programa lo está usando?): ' + String(e && e.message ? e.message : e);
        if (cfg.in.on) { cfg.in.on = false; store(); }
      }).then(() => render());
    }

    function onDmx(p) {
      if (!p || !Array.isArray(p.changes)) return;
      if (typeof o.dmxFrame === 'function') { o.dmxFrame(p.universe, p.changes); return; }
      if (typeof o.dmxInput !== 'function') return;
      for (const c of p.changes) {
        if (!Array.isArray(c)) continue;
        o.dmxInput('dmx:' + p.universe + ':' + c[0], c[1] / 255);
      }
    }

    // --- Timecode ------------------------------------------------------------
    const tc = { ltc: null, tcNow: '', tcPrev: null, tcSeen: 0, tcJump: null, run: 0 };

    // A frame that jumps against the reference (backwards, or forwards by more
    // than cues allow) is believed only once the next frame follows it: until
    // then it shows nothing, fires nothing and leaves the reference alone, so a
    // single misread frame can neither fire a mark nor hold marks back. A frame
    // that skips ahead within that limit waits for the next one the same way
    // (sound lost in the capture can splice two frames into a time a little
    // ahead, which would fire marks early and again when the code comes back);
    // once confirmed, it fires the marks it skipped.
    function onTimecode(frame) {
      const text = L.formatTc(frame);
      const n = L.tcFrames(text, frame.fps);
      if (n === null) return;
      const steady = QZExtras.steady(tc.tcPrev, n, frame.fps);
      if (!steady || n - tc.tcPrev > 1) {
        if (tc.tcJump === null || !QZExtras.steady(tc.tcJump, n, frame.fps)) {
          tc.tcJump = n;
          return;
        }
        if (!steady) tc.tcPrev = tc.tcJump;
      }
      tc.tcJump = null;
      tc.tcNow = text;
      tc.tcSeen = now();
      const S = o.getState();
      const marks = S && Array.isArray(S.cues) ? S.cues : [];
      for (const id of cueStep(marks, tc.tcPrev, n, frame.fps, L.tcFrames)) {
        try { o.exec(id, 1); } catch (e) { /* one failing mark does not stop the others */ }
      }
      tc.tcPrev = n;
    }

    function stopLtc() {
      const l = tc.ltc;
      tc.ltc = null;
      tc.tcPrev = null;
      tc.tcJump = null;
      tc.tcNow = '';
      tc.run++;
      if (l) release(l);
    }

    function release(l) {
      try { if (l.tap) l.tap.stop(); } catch (e) { /* ignored */ }
      try { for (const k of l.stream.getTracks()) k.stop(); } catch (e) { /* ignored */ }
      try { if (l.ac) l.ac.close(); } catch (e) { /* ignored */ }
    }

    // The input's blocks of 1024 samples come whole and numbered from the
    // audio thread, so the decoder sees where audio was lost. The code is read
    // from the input's first channel alone: mixed with a second channel that
    // runs out of step it no longer decodes.
    async function startLtc(deviceId) {
      stopLtc();
      const run = tc.run;
      const l = { stream: null, ac: null, tap: null };
      try {
        const nav = o.nav || (win && win.navigator);
        const audio = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
        if (deviceId) audio.deviceId = { exact: deviceId };
        l.stream = await nav.mediaDevices.getUserMedia({ audio });
        const AC = win.AudioContext || win.webkitAudioContext;
        l.ac = new AC();
        const src = l.ac.createMediaStreamSource(l.stream);
        const process = L.createLtcDecoder(l.ac.sampleRate, onTimecode);
        l.tap = await Blocks.open(l.ac, src, { size: 1024, channels: 1, first: true }, (at, chans) => {
          if (tc.ltc === l) process(chans[0], at);
        }, win);
        await l.ac.resume();
        if (tc.run !== run) throw new Error('detenido');  // stopped or restarted meanwhile
        tc.ltc = l;
        listInputs();
      } catch (e) {
        release(l);
        if (tc.run === run) toast('No se pudo abrir la entrada de audio: ' + (e && e.message ? e.message : String(e)));
      }
      render();
    }

    async function listInputs() {
      const sel = $('ltcDev');
      const nav = o.nav || (win && win.navigator);
      if (!sel || !nav || !nav.mediaDevices) return;
      try {
        const prev = sel.value;
        const all = await nav.mediaDevices.enumerateDevices();
        let n = 0;
        let h = '<option value="">Entrada predeterminada</option>';
        for (const d of all) {
          if (d.kind !== 'audioinput' || !d.deviceId || d.deviceId === 'default') continue;
          n++;
          h += '<option value="' + esc(d.deviceId) + '">' + esc(d.label || 'Entrada ' + n) + '</option>';
        }
        sel.innerHTML = h;
        sel.value = prev;
        if (sel.value !== prev) sel.value = '';
      } catch (e) { /* no list: the default input stays */ }
    }

    function tcTick(t) {
      const live = !!tc.ltc && t - tc.tcSeen < 500;
      const wrap = $('tcWrap');
      if (wrap) {
        wrap.hidden = !tc.ltc;
        const out = $('tcOut');
        const want = live ? tc.tcNow : 'sin señal';
        if (tc.ltc && out && out.textContent !== want) out.textContent = want;
      }
      if (dmx.open) {
        const big = $('tcBig');
        const want = live ? tc.tcNow : tc.ltc ? 'Sin señal' : '--:--:--:--';
        if (big && big.textContent !== want) big.textContent = want;
      }
    }

    function addCue() {
      const t = String($('cueTc').value).trim();
      if (L.tcFrames(t, 30) === null) {
        toast('Escribe el tiempo como 00:01:30:00 (horas:minutos:segundos:cuadros).');
        return;
      }
      const S = o.getState();
      if (!Array.isArray(S.cues)) S.cues = [];
      S.cues.push({ tc: t, id: $('cueAct').value });
      S.cues.sort((a, b) => L.tcFrames(a.tc, 30) - L.tcFrames(b.tc, 30));
      o.commit();
      render();
    }

    // --- Recording and snapshots --------------------------------------------
    const rc = { rec: null, starting: false, snap: false };

    function recBtn() {
      const b = $('recBtn');
      if (!b) return;
      b.classList.toggle('on', !!rc.rec);
      b.textContent = rc.rec ? recLabel(now() - rc.rec.t0) : '● Grabar';
    }

    function errText(e) {
      return e && e.message ? e.message : String(e);
    }

    function download(blob, name) {
      const url = win.URL.createObjectURL(blob);
      const a = doc.createElement('a');
      a.href = url;
      a.download = name;
      doc.body.appendChild(a);
      a.click();
      a.remove();
      win.setTimeout(() => win.URL.revokeObjectURL(url), 10000);
    }

    function writeBytes(path, bytes, append) {
      return QZB.invoke('write_bytes', bytes, { headers: { 'x-path': encodeURIComponent(path), 'x-append': append ? '1' : '0' } });
    }

    async function startRec() {
      if (rc.rec || rc.starting) return;
      // The desktop web view's own recorder delivers empty MP4 pieces; the
      // native one stands in for it there.
      const MR = win && (QZB.desk && win.QZRecorder ? win.QZRecorder : win.MediaRecorder);
      const fmt = MR && MR.isTypeSupported ? pickFormat((m) => MR.isTypeSupported(m)) : null;
      if (!fmt || !o.canvas || typeof o.canvas.captureStream !== 'function') {
        toast('Este equipo no permite grabar.');
        return;
      }
      const name = 'Trelvix ' + stamp(new Date(now())) + '.' + fmt.ext;
      rc.starting = true;
      try {
        let path = null;
        if (QZB.desk) {
          path = await QZB.T.dialog.save({ defaultPath: name, filters: [{ name: 'Video', extensions: [fmt.ext] }] });
          if (!path) return;
        }
        const stream = o.canvas.captureStream(30);
        let snd = null;
        // The sound's connections and every captured track end with the recording.
        const release = () => {
          try { if (snd && snd.stop) snd.stop(); } catch (e) { /* ignored */ }
          for (const k of stream.getTracks()) { try { k.stop(); } catch (e) { /* ignored */ } }
        };
        try {
          snd = o.recordAudio ? o.recordAudio() : null;
          if (snd && snd.track) stream.addTrack(snd.track);
          const mr = new MR(stream, { mimeType: fmt.mime, videoBitsPerSecond: 8000000 });
          const job = { chain: Promise.resolve(), first: true, failed: '', pieces: [] };
          mr.ondataavailable = (e) => {
            if (!e.data || !e.data.size) return;
            if (!QZB.desk) { job.pieces.push(e.data); return; }
            const piece = e.data;
            job.chain = job.chain.then(async () => {
              try {
                const bytes = new Uint8Array(await piece.arrayBuffer());
                await writeBytes(path, bytes, !job.first);
                job.first = false;
              } catch (err) {
                job.failed = errText(err);
              }
            });
          };
          mr.onerror = (e) => { job.failed = errText(e && e.error ? e.error : e); };
          mr.onstop = async () => {
            release();
            // Pieces delivered with the stop event come just before it; let them queue.
            await new Promise((r) => win.setTimeout(r, 0));
            await job.chain;
            if (!QZB.desk) download(new Blob(job.pieces, { type: fmt.mime }), name);
            toast(job.failed ? 'No se pudo guardar la grabación: ' + job.failed : 'Grabación guardada.');
          };
          await mr.start(1000);
          rc.rec = { mr, t0: now() };
        } catch (e) {
          release();
          throw e;
        }
      } catch (e) {
        toast('No se pudo grabar: ' + errText(e));
      } finally {
        rc.starting = false;
        recBtn();
      }
    }

    function stopRec() {
      if (!rc.rec) return;
      const { mr } = rc.rec;
      rc.rec = null;
      try { mr.stop(); } catch (e) { /* already stopped */ }
      recBtn();
    }

    async function takeSnap() {
      const name = 'Trelvix ' + stamp(new Date(now())) + '.png';
      let blob = null;
      try {
        blob = await new Promise((res) => o.canvas.toBlob(res, 'image/png'));
      } catch (e) { blob = null; }
      if (!blob) { toast('No se pudo tomar la foto.'); return; }
      if (!QZB.desk) { download(blob, name); return; }
      const path = await QZB.T.dialog.save({ defaultPath: name, filters: [{ name: 'Imagen', extensions: ['png'] }] });
      if (!path) return;
      try {
        await writeBytes(path, new Uint8Array(await blob.arrayBuffer()), false);
        toast('Foto guardada.');
      } catch (e) {
        toast('No se pudo guardar: ' + errText(e));
      }
    }

    // --- Dialog ------------------------------------------------------------
    function render() {
      if (!doc || !$('dmxModal')) return;
      const st = $('dmxState');
      if (st) st.textContent = QZB.desk ? dmx.dmxError
        : 'Art-Net solo funciona en la versión de escritorio. Aquí puedes preparar las luces.';
      $('dinOn').checked = !!cfg.in.on;
      $('dinOn').disabled = !QZB.desk;
      $('dinLan').checked = !!cfg.in.lan;
      $('doutOn').checked = !!cfg.out.on;
      $('doutIp').value = cfg.out.ip;
      $('doutUni').value = cfg.out.universe;
      const fx = cfg.out.fixtures;
      $('fixList').innerHTML = fx.length ? fx.map((f, i) =>
        '<div class="fixrow"><span class="fixdot" data-dot="' + i + '" style="background:' + esc(dmx.colors[i] || '#000') +
        '"></span><span>' + esc(f.type) + ' · canal ' + f.ch + '</span>' +
        '<label>X <input type="number" min="0" max="100" data-fx="' + i + '" data-k="x" value="' + Math.round(f.x * 100) + '"></label>' +
        '<label>Y <input type="number" min="0" max="100" data-fx="' + i + '" data-k="y" value="' + Math.round(f.y * 100) + '"></label>' +
        '<button data-rm="' + i + '" aria-label="Quitar luz" title="Quitar luz">✕</button></div>').join('')
        : '<p>Todavía no hay luces.</p>';
      $('ltcBtn').textContent = tc.ltc ? 'Dejar de leer' : 'Leer código de tiempo';
      const opts = o.cueOptions ? o.cueOptions() : [];
      const act = $('cueAct');
      const was = act.value;
      act.innerHTML = opts.map(([id, label]) => '<option value="' + esc(id) + '">' + esc(label) + '</option>').join('');
      if (was) act.value = was;
      if (!act.value && opts.length) act.value = opts[0][0];
      const S = o.getState();
      const marks = S && Array.isArray(S.cues) ? S.cues : [];
      const labelOf = new Map(opts);
      $('cueList').innerHTML = marks.length ? marks.map((c, i) =>
        '<div class="cuerow"><b>' + esc(c.tc) + '</b> <span>' + esc(labelOf.has(c.id) ? labelOf.get(c.id) : c.id) +
        '</span> <button data-cue="' + i + '">Quitar</button></div>').join('') : '<p>Sin marcas.</p>';
      tcTick(now());
    }

    function open() {
      const m = $('dmxModal');
      if (!m) return;
      dmx.open = true;
      m.hidden = false;
      render();
      listInputs();
    }

    function close() {
      const m = $('dmxModal');
      if (m) m.hidden = true;
      dmx.open = false;
    }

    function wire() {
      const on = (id, ev, fn) => { const el = $(id); if (el) el.addEventListener(ev, fn); };
      on('dmxBtn', 'click', open);
      on('dmxX', 'click', close);
      on('dmxModal', 'click', (e) => { if (e.target === $('dmxModal')) close(); });
      doc.addEventListener('keydown', (e) => { if (e.key === 'Escape' && dmx.open) close(); });
      on('dinOn', 'change', () => { cfg.in.on = $('dinOn').checked; store(); applyIn(); });
      on('dinLan', 'change', () => { cfg.in.lan = $('dinLan').checked; store(); applyIn(); });
      on('doutOn', 'change', () => {
        const was = cfg.out.on;
        cfg.out.on = $('doutOn').checked;
        store();
        if (was && !cfg.out.on) darken();
        render();
      });
      on('doutIp', 'change', () => {
        const ip = validIp($('doutIp').value);
        if (ip) { cfg.out.ip = ip; store(); }
        $('doutIp').value = cfg.out.ip;
      });
      on('doutUni', 'change', () => {
        const v = Math.round(num($('doutUni').value));
        cfg.out.universe = Number.isFinite(v) ? clamp(v, 0, 32767) : 0;
        store();
        render();
      });
      on('fixAdd', 'click', () => {
        const r = addRow({ n: $('fixN').value, type: $('fixType').value, ch: $('fixCh').value, y: $('fixY').value });
        cfg.out.fixtures.push(...r.added);
        $('fixCh').value = r.next;
        store();
        render();
      });
      on('fixClear', 'click', () => {
        // With output off nothing is lit, so there is nothing to black out.
        if (cfg.out.on) darken();
        cfg.out.fixtures = [];
        $('fixCh').value = 1;
        store();
        render();
      });
      on('fixList', 'click', (e) => {
        const b = e.target.closest('[data-rm]');
        if (!b) return;
        if (cfg.out.on) darken();
        cfg.out.fixtures.splice(Number(b.dataset.rm), 1);
        store();
        render();
      });
      on('fixList', 'change', (e) => {
        const t = e.target;
        if (!t.dataset || t.dataset.fx === undefined) return;
        const f = cfg.out.fixtures[Number(t.dataset.fx)];
        if (!f) return;
        const v = num(t.value);
        f[t.dataset.k] = Number.isFinite(v) ? clamp(v / 100, 0, 1) : 0;
        store();
      });
      on('ltcBtn', 'click', () => { if (tc.ltc) { stopLtc(); render(); } else startLtc($('ltcDev').value); });
      on('cueUse', 'click', () => { if (tc.tcNow) $('cueTc').value = tc.tcNow; });
      on('cueAdd', 'click', addCue);
      on('cueList', 'click', (e) => {
        const b = e.target.closest('[data-cue]');
        if (!b) return;
        const S = o.getState();
        S.cues.splice(Number(b.dataset.cue), 1);
        o.commit();
        render();
      });
      on('recBtn', 'click', () => { if (rc.rec) stopRec(); else startRec(); });
      on('snapBtn', 'click', () => { rc.snap = true; });
    }

    if (doc && doc.addEventListener) wire();
    if (QZB.desk) {
      Promise.resolve(QZB.listen('qz-dmx', onDmx)).catch(() => {});
      if (cfg.in.on) applyIn();
    }

    return {
      needsFrame: () => !!rc.rec || rc.snap || cfg.out.on,
      tick(t) {
        if (rc.snap) { rc.snap = false; takeSnap(); }
        if (rc.rec && rc.rec.mr.frame) rc.rec.mr.frame(t);
        // Twice a second, in whichever frame comes first in each half
        // second: a slow frame rate can step over any narrower window.
        if (rc.rec && Math.floor(t / 500) !== rc.half) { rc.half = Math.floor(t / 500); recBtn(); }
        dmxTick(t);
        tcTick(t);
      },
      render, open, close, startRec, stopRec, startLtc, stopLtc, listInputs, onTimecode, applyIn, onDmx,
      dmx, tc, rc,
    };
  }

  Object.assign(QZExtras, { KEY, TYPES, FORMATS, defaults, loadDmx, validIp, addRow, fixValues, sample, stamp, recLabel,
    pickFormat, cueStep, steady });
  G.QZExtras = QZExtras;
  if (typeof module === 'object' && module && module.exports) module.exports = QZExtras;
})(globalThis);
