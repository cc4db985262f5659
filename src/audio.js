// Sound of the control window: the video-sound mixer (QZAudio() itself),
// and, as members of the factory, the tempo controls (QZAudio.tempo), the
// audio analysis that feeds the visuals (QZAudio.analysis) and the top-bar
// volume, meters, headphone cue and Audio dialog (QZAudio.controls).
// Pure parts (tap tempo, clock following, band values, meter levels) take
// data and return data so they run without a page.
(function (G) {
  'use strict';

  // ---------------------------------------------------------------- tempo

  const TAP_GAP = 2000;
  const TAP_KEEP = 6;
  // An input's own time stamp older than STAMP_AGE, or further ahead of the
  // page's clock than STAMP_AHEAD (the X server's and the page's clocks
  // differ by some milliseconds), is from some other clock.
  const STAMP_AGE = 10000;
  const STAMP_AHEAD = 1000;
  // Times a music file is tried before it counts as unplayable.
  const MUSIC_TRIES = 4;
  const CLOCK_KEY = 'trelvix-midiclk';
  const round1 = (v) => Math.round(v * 10) / 10;

  // One tap at n (ms epoch) into the kept taps; returns the new tempo, or
  // null when it stays (a single tap, or every tap in one millisecond, which
  // gives no finite tempo).
  function tapInto(taps, n) {
    if (taps.length && n - taps[taps.length - 1] > TAP_GAP) taps.length = 0;
    taps.push(n);
    if (taps.length > TAP_KEEP) taps.shift();
    if (taps.length < 2) return null;
    const avg = (taps[taps.length - 1] - taps[0]) / (taps.length - 1);
    if (!(avg > 0)) return null;
    return Math.round(60000 / avg * 10) / 10;
  }

  // When a tap happened (ms epoch): the input's own time stamp `at` when it
  // is believable, else now. A busy page handles input late, and timing a
  // tap by its handling would move it by up to a frame. A stamp far from now
  // is not believed; a tap never goes before the last kept one (taps may
  // come from sources with different stamps).
  function tapTime(at, now, last) {
    const n = typeof at === 'number' && at <= now + STAMP_AHEAD && now - at <= STAMP_AGE ? at : now;
    return typeof last === 'number' && n < last ? last : n;
  }

  // One beat message of a MIDI clock at wall time now. clk: {bpm, started}
  // (updated); returns {bpm, t0} of the grid after it.
  function clockBeat(clk, tempo, bpm, t0, now) {
    clk.bpm = clk.bpm === 0 ? tempo : clk.bpm * 0.8 + tempo * 0.2;
    const v = round1(clk.bpm);
    if (v >= 40 && v <= 240 && Math.abs(v - bpm) >= 0.15) bpm = v;
    if (clk.started) {
      const ms = 60000 / bpm;
      let ph = ((now - t0) / ms) % 1;
      if (ph > 0.5) ph -= 1;
      if (Math.abs(ph) > 0.06) t0 += ph * ms * 0.5;
    }
    return { bpm, t0 };
  }

  // app: the control window's shared context.
  function tempo(app) {
    const doc = app.doc;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();
    const taps = [];
    const clk = { on: app.readKey(CLOCK_KEY) === '1', bpm: 0, started: false };

    function showBpm() {
      const el = $('bpm');
      if (el) el.value = S().bpm;
    }

    // at: when the tap happened (ms epoch), from its input event; else now.
    function tap(at) {
      const n = tapTime(at, app.now(), taps[taps.length - 1]);
      const bpm = tapInto(taps, n);
      if (bpm !== null) {
        S().bpm = bpm;
        showBpm();
      }
      S().t0 = n;
      app.commit();
      app.redraw('dInfo');
    }

    function resync() {
      S().t0 = app.now();
      app.commit();
    }

    function typed(raw) {
      const v = Number(raw);
      if (raw === '' || !Number.isFinite(v) || v < 40 || v > 240) {
        showBpm();
        return false;
      }
      S().bpm = v;
      app.commit();
      return true;
    }

    function paintClock() {
      const b = $('midiClk');
      if (!b || !b.setAttribute) return;
      b.setAttribute('aria-pressed', String(clk.on));
      b.classList.toggle('tog', clk.on);
    }

    function toggleClock() {
      clk.on = !clk.on;
      clk.bpm = 0;
      clk.started = false;
      paintClock();
      app.writeKey(CLOCK_KEY, clk.on ? '1' : '0');
      app.toast(clk.on ? 'Siguiendo el tempo por MIDI clock. Dale Play en el otro programa.' : 'Ya no sigue el MIDI clock.');
    }

    // A followed clock sends a beat several times a second; the show is
    // committed only when the grid moved, and without pushing back an
    // autosave already waiting, so a fast clock never starves the autosave.
    function onClock(p) {
      if (!clk.on || !Array.isArray(p)) return;
      const s = S();
      if (p[1] === 'start') {
        clk.started = true;
        s.t0 = app.now();
        app.commitKeep();
        return;
      }
      const t = Number(p[0]);
      if (p[1] !== 'beat' || !(t > 0) || !Number.isFinite(t)) return;
      const next = clockBeat(clk, t, s.bpm, s.t0, app.now());
      if (next.bpm === s.bpm && next.t0 === s.t0) return;
      if (next.bpm !== s.bpm) {
        s.bpm = next.bpm;
        showBpm();
      }
      s.t0 = next.t0;
      app.commitKeep();
    }

    function wire() {
      const on = (id, ev, fn) => { const el = $(id); if (el && el.addEventListener) el.addEventListener(ev, fn); };
      on('tap', 'click', (e) => tap(app.eventTime(e)));
      on('sync', 'click', resync);
      on('bpm', 'change', (e) => typed(e.target.value));
      on('midiClk', 'click', toggleClock);
      paintClock();
      if (app.QZB && app.QZB.desk) app.QZB.listen('qz-midiclock', onClock);
    }

    return { tap, resync, typed, toggleClock, onClock, wire, taps, clock: clk };
  }

  // ------------------------------------------------------------- analysis

  const EDGES = Array.from({ length: 33 }, (_, i) => Math.floor(2 * Math.pow(2, i / 4)));
  const ease = (o, v) => o + (v - o) * (v > o ? 0.6 : 0.12);

  function mean(bins, a, b) {
    let s = 0;
    for (let i = a; i < b; i++) s += bins[i];
    return s / (b - a) / 255;
  }

  // Bin magnitudes (0..255, 1024 of them) into A, eased.
  function analyse(A, bins, gain) {
    for (let i = 0; i < 32; i++) {
      const a = EDGES[i];
      const b = Math.max(a + 1, EDGES[i + 1]);
      A.spec[i] = ease(A.spec[i], Math.min(1, mean(bins, a, b) * gain));
    }
    A.bass = ease(A.bass, Math.min(1, mean(bins, 1, 6) * gain));
    A.mid = ease(A.mid, Math.min(1, mean(bins, 6, 80) * gain));
    A.high = ease(A.high, Math.min(1, mean(bins, 80, 400) * gain * 1.5));
  }

  // No sound: values that follow the beat phase.
  function simulate(A, beat, ms) {
    const k = (1 - beat) * (1 - beat);
    for (let i = 0; i < 32; i++) {
      A.spec[i] = Math.max(0.02, (0.25 + 0.55 * k * (1 - i / 40)) *
        (0.55 + 0.45 * Math.sin(ms / 300 + 0.7 * i) * Math.sin(ms / 730 + 0.3 * i)));
    }
    A.bass = 0.12 + 0.7 * (1 - beat) * (1 - beat) * (1 - beat);
    A.mid = 0.3 + 0.15 * Math.sin(ms / 400);
    A.high = 0.2;
  }

  // app: shared context (state, toast, doc, win, A, beat(), QZB); mixer: the
  // QZAudio mixer (its sink and its settings).
  function analysis(app, mixer) {
    const doc = app.doc;
    const win = app.win || G;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const A = app.A;
    const st = { ac: null, an: null, bins: null, musicNode: null, stream: null, micNode: null, src: 'sim', gain: 1.2 };

    function ensureAC() {
      if (!st.ac) {
        const AC = win.AudioContext || win.webkitAudioContext;
        st.ac = new AC();
        st.an = st.ac.createAnalyser();
        st.an.fftSize = 2048;
        st.an.smoothingTimeConstant = 0.55;
        st.bins = new Uint8Array(1024);
      }
      if (st.ac.resume) st.ac.resume().catch(() => {});
      return st.ac;
    }

    function setStatus(t) {
      const el = $('status');
      if (el) el.textContent = t;
    }

    function toOut() {
      if (st.ac && mixer) mixer.sink(st.ac, mixer.cfg.out);
    }

    async function loadMusic(file) {
      const aud = $('aud');
      if (!file || !aud) return false;
      try {
        ensureAC();
        if (!st.musicNode) {
          st.musicNode = st.ac.createMediaElementSource(aud);
          st.musicNode.connect(st.an);
          st.musicNode.connect(st.ac.destination);
          toOut();
        }
        if (aud.src && aud.src.startsWith('blob:')) win.URL.revokeObjectURL(aud.src);
        const url = win.URL.createObjectURL(file);
        aud.src = url;
        // On a busy machine the media pipeline now and then reads a file held
        // in memory out of order and calls it unsupported; read again, the
        // same file plays. A file truly unplayable fails every time.
        for (let tries = 1; ; tries++) {
          try {
            await aud.play();
            break;
          } catch (e) {
            if (e.name !== 'NotSupportedError' || tries >= MUSIC_TRIES || aud.src !== url) throw e;
            aud.load();
          }
        }
      } catch (e) {
        app.toast('No se pudo reproducir esa canción.');
        return false;
      }
      st.src = 'music';
      setStatus(file.name || '');
      const pb = $('playBtn');
      if (pb) {
        pb.hidden = false;
        pb.textContent = 'Pausa';
      }
      return true;
    }

    function playPause() {
      const aud = $('aud');
      const pb = $('playBtn');
      if (!aud) return;
      if (aud.paused) {
        aud.play().catch(() => {});
        if (pb) pb.textContent = 'Pausa';
      } else {
        aud.pause();
        if (pb) pb.textContent = 'Reproducir';
      }
    }

    async function startMic() {
      try {
        ensureAC();
        const id = mixer ? mixer.cfg.mic : '';
        const audio = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
        if (id) audio.deviceId = { exact: id };
        const stream = await win.navigator.mediaDevices.getUserMedia({ audio });
        if (st.stream) {
          for (const t of st.stream.getTracks()) t.stop();
          try { st.micNode.disconnect(); } catch (e) { /* already gone */ }
        }
        st.stream = stream;
        st.micNode = st.ac.createMediaStreamSource(stream);
        st.micNode.connect(st.an);
      } catch (e) {
        app.toast(app.QZB && app.QZB.desk
          ? 'No se pudo abrir esa entrada. Revisa los permisos de micrófono del sistema.'
          : 'El micrófono no está disponible en esta vista. Carga una canción o usa la versión de escritorio.');
        return false;
      }
      st.src = 'mic';
      setStatus('entrada de audio en vivo');
      return true;
    }

    function setGain(v) {
      st.gain = Number(v);
      const o = $('gainO');
      if (o) o.textContent = st.gain.toFixed(1) + '×';
    }

    const bars = [];
    function audio(ms) {
      const aud = $('aud');
      const live = st.src === 'mic' || (st.src === 'music' && aud && !aud.paused);
      if (live && st.an) {
        st.an.getByteFrequencyData(st.bins);
        analyse(A, st.bins, st.gain);
      } else {
        simulate(A, app.beat(), ms);
      }
      if (!bars.length && doc) for (const id of ['m0', 'm1', 'm2']) bars.push($(id));
      const v = [A.bass, A.mid, A.high];
      for (let i = 0; i < 3; i++) if (bars[i]) bars[i].style.transform = 'scaleY(' + (0.05 + 0.95 * v[i]) + ')';
    }

    function wire() {
      const on = (id, ev, fn) => { const el = $(id); if (el && el.addEventListener) el.addEventListener(ev, fn); };
      on('musBtn', 'click', () => { const i = $('audIn'); if (i) i.click(); });
      on('audIn', 'change', (e) => {
        const f = e.target.files && e.target.files[0];
        e.target.value = '';
        if (f) loadMusic(f);
      });
      on('playBtn', 'click', playPause);
      on('micBtn', 'click', () => startMic());
      on('gain', 'input', (e) => setGain(e.target.value));
    }

    return {
      audio, startMic, loadMusic, playPause, setGain, wire, ensureAC, toOut,
      src: () => st.src, gain: () => st.gain, context: () => st.ac, analyser: () => st.an,
    };
  }

  // ---------------------------------------------------------------- mixer

  const AUDIO_KEY = 'trelvix-audio';
  const DEFAULTS = { out: '', phones: '', mic: '', newVol: 1 };

  // Settings from their stored text: stored keys over the defaults.
  function readCfg(text) {
    const cfg = Object.assign({}, DEFAULTS);
    try {
      const d = JSON.parse(text);
      if (d && typeof d === 'object' && !Array.isArray(d)) {
        for (const k of Object.keys(DEFAULTS)) if (k in d) cfg[k] = d[k];
      }
    } catch (e) { /* unreadable: the defaults */ }
    return cfg;
  }

  // Meter level of a peak: -48 dB .. 0 dB full scale onto 0..1.
  function peakLevel(peak) {
    if (!(peak > 0)) return 0;
    return Math.max(0, Math.min(1, 1 + 20 * Math.log10(peak) / 48));
  }

  function bufLevel(buf) {
    let p = 0;
    for (let i = 0; i < buf.length; i++) {
      const a = Math.abs(buf[i]);
      if (a > p) p = a;
    }
    return peakLevel(p);
  }

  // env (optional): {win, storage, QZB}; the page's own by default.
  function QZAudio(env = {}) {
    const win = env.win || G;
    // The desktop web view cannot choose sound devices; the shell's sound
    // commands do it through the sound server instead.
    const QZB = 'QZB' in env ? env.QZB : G.QZB;
    const native = !!(QZB && QZB.desk);
    const call = (cmd, args) => QZB.invoke(cmd, args).then((r) => r === true, () => false);
    let storage = env.storage;
    if (storage === undefined) {
      try { storage = win.localStorage; } catch (e) { storage = null; }
    }
    let stored = null;
    try { stored = storage ? storage.getItem(AUDIO_KEY) : null; } catch (e) { /* defaults */ }
    const cfg = readCfg(stored);
    const wired = new Map();
    const buf = new Float32Array(512);
    let ac = null;
    let bus = null;
    let master = null;
    let cue = null;
    let cueSrc = '';

    function save() {
      try { if (storage) storage.setItem(AUDIO_KEY, JSON.stringify(cfg)); } catch (e) { /* ignored */ }
    }

    function graph() {
      if (ac) return ac;
      const AC = win.AudioContext || win.webkitAudioContext;
      ac = new AC();
      bus = ac.createGain();
      master = ac.createAnalyser();
      master.fftSize = 512;
      bus.connect(master);
      bus.connect(ac.destination);
      sink(ac, cfg.out);
      return ac;
    }

    function resume() {
      if (ac && ac.state === 'suspended' && ac.resume) ac.resume().catch(() => {});
    }

    function set(video, level, layer) {
      let w = wired.get(video);
      if (!w) {
        if (!(level > 0)) {
          video.muted = true;
          return;
        }
        try {
          graph();
          const src = ac.createMediaElementSource(video);
          const gain = ac.createGain();
          const an = ac.createAnalyser();
          an.fftSize = 512;
          src.connect(gain);
          gain.connect(an);
          gain.connect(bus);
          w = { src, gain, an, layer, on: false };
          wired.set(video, w);
        } catch (e) {
          video.muted = false;
          video.volume = Math.min(1, level);
          return;
        }
      }
      video.muted = false;
      video.volume = 1;
      if (level > 0) {
        w.layer = layer;
        resume();
      }
      w.on = level > 0;
      w.gain.gain.value = Math.max(0, level);
    }

    function drop(video) {
      const w = wired.get(video);
      if (!w) return;
      for (const n of [w.src, w.gain, w.an]) {
        try { n.disconnect(); } catch (e) { /* already gone */ }
      }
      wired.delete(video);
    }

    function read(an) {
      an.getFloatTimeDomainData(buf);
      return bufLevel(buf);
    }

    function levels() {
      const layers = {};
      for (const w of wired.values()) {
        if (!w.on) continue;
        const v = read(w.an);
        if (!(w.layer in layers) || v > layers[w.layer]) layers[w.layer] = v;
      }
      return { layers, master: master ? read(master) : 0 };
    }

    function recordTrack(extra) {
      graph();
      resume();
      const dest = ac.createMediaStreamDestination();
      bus.connect(dest);
      let xs = null;
      if (extra) {
        xs = ac.createMediaStreamSource(extra);
        xs.connect(dest);
      }
      return {
        track: dest.stream.getAudioTracks()[0],
        stop() {
          try { bus.disconnect(dest); } catch (e) { /* ignored */ }
          try { if (xs) xs.disconnect(dest); } catch (e) { /* ignored */ }
        },
      };
    }

    function canSink(context) {
      return !!context && typeof context.setSinkId === 'function';
    }

    async function sinkAsync(context, id) {
      try {
        await context.setSinkId(id || '');
        return true;
      } catch (e) {
        try { await context.setSinkId(''); } catch (e2) { /* default stays */ }
        return false;
      }
    }

    // On the desktop every playback stream of the page goes to the room
    // output, whichever context it comes from.
    function sink(context, id) {
      if (native) return call('sound_route', { sink: id || '' });
      if (!canSink(context)) return false;
      return sinkAsync(context, id);
    }

    async function devices(ask) {
      const md = win.navigator && win.navigator.mediaDevices;
      if (!md) return { outputs: [], inputs: [] };
      if (ask) {
        try {
          const s = await md.getUserMedia({ audio: true });
          for (const t of s.getTracks()) t.stop();
        } catch (e) { /* refused: listed without names */ }
      }
      let list = [];
      try { list = await md.enumerateDevices(); } catch (e) { list = []; }
      const pick = (kind, word) => list
        .filter((d) => d.kind === kind && d.deviceId && d.deviceId !== 'default' && d.deviceId !== 'communications')
        .map((d, i) => [d.deviceId, d.label || word + ' ' + (i + 1)]);
      let outputs = pick('audiooutput', 'Salida');
      if (native) {
        // Outputs by the sound server's sink names; inputs stay the page's,
        // since the live input is opened by the page.
        try {
          const d = await QZB.invoke('sound_devices', {});
          outputs = d.outputs.map(([id, name], i) => [String(id), String(name || 'Salida ' + (i + 1))]);
        } catch (e) { outputs = []; }
      }
      return { outputs, inputs: pick('audioinput', 'Entrada') };
    }

    async function beep(deviceId) {
      if (native) return (await call('sound_beep', { sink: deviceId || '' })) || !deviceId;
      const AC = win.AudioContext || win.webkitAudioContext;
      let c;
      try { c = new AC(); } catch (e) { return !deviceId; }
      const ok = deviceId ? await sink(c, deviceId) : true;
      try {
        const o = c.createOscillator();
        const g = c.createGain();
        o.frequency.value = 660;
        const t = c.currentTime;
        g.gain.setValueAtTime(0.0001, t);
        g.gain.exponentialRampToValueAtTime(0.15, t + 0.05);
        g.gain.exponentialRampToValueAtTime(0.0001, t + 0.7);
        o.connect(g);
        g.connect(c.destination);
        o.onended = () => c.close().catch(() => {});
        o.start(t);
        o.stop(t + 0.75);
      } catch (e) { /* the answer stands */ }
      return ok;
    }

    function stopCue() {
      if (native && cueSrc) QZB.invoke('sound_cue_stop', {}).catch(() => {});
      if (native) cueSrc = '';
      if (!cue) return;
      try {
        cue.pause();
        cue.removeAttribute('src');
        cue.load();
      } catch (e) { /* ignored */ }
      cue = null;
      cueSrc = '';
    }

    function choose(key, value) {
      cfg[key] = value;
      save();
      if (key === 'out' && ac) sink(ac, value);
      if (key === 'out' || key === 'phones') stopCue();
    }

    const canCue = () => !!cfg.phones && cfg.phones !== cfg.out;

    // The cue element first goes to the headphones; where that cannot be
    // done it never plays, so the cue never sounds in the room.
    async function playCue(src, path) {
      stopCue();
      if (!canCue()) return false;
      if (native) {
        if (!path || !(await call('sound_cue', { path, sink: cfg.phones }))) return false;
        cueSrc = src;
        return true;
      }
      try {
        const el = win.document.createElement('audio');
        if (typeof el.setSinkId !== 'function') return false;
        await el.setSinkId(cfg.phones);
        el.src = src;
        await el.play();
        cue = el;
        cueSrc = src;
        return true;
      } catch (e) {
        return false;
      }
    }

    return {
      set, drop, levels, recordTrack, devices, beep, choose, playCue, stopCue, canCue, sink,
      get cfg() { return cfg; },
      get cueSrc() { return cueSrc; },
      context: () => ac,
      canChoose: () => native || typeof (win.AudioContext && win.AudioContext.prototype.setSinkId) === 'function',
    };
  }

  // -------------------------------------------------- volume, meters, dialog

  // app: shared context; mixer: QZAudio(); an: analysis().
  function controls(app, mixer, an) {
    const doc = app.doc;
    const $ = (id) => (doc ? doc.getElementById(id) : null);
    const S = () => app.state();
    let lastMeters = -Infinity;
    let cueClip = null;

    function showVolume() {
      const s = S();
      const v = typeof s.vol === 'number' ? s.vol : 1;
      const r = $('avol');
      if (r) r.value = v;
      const b = $('amute');
      if (b) {
        b.textContent = s.mute ? 'Silencio' : Math.round(v * 100) + '%';
        b.classList.toggle('on', !!s.mute);
        b.setAttribute('aria-pressed', String(!!s.mute));
      }
    }

    function setVolume(v) {
      S().vol = Math.max(0, Math.min(1, Number(v) || 0));
      showVolume();
      app.commit();
    }

    function toggleMute() {
      S().mute = !S().mute;
      showVolume();
      app.commit();
    }

    function paintMeter(el, v) {
      if (!el) return;
      el.style.width = Math.round(v * 100) + '%';
      el.classList.toggle('hot', v > 0.97);
    }

    function setCue(clip) {
      cueClip = clip;
      const b = $('pvCue');
      if (!b) return;
      b.setAttribute('aria-pressed', String(!!clip));
      b.classList.toggle('tog', !!clip);
    }

    function endCue() {
      mixer.stopCue();
      setCue(null);
    }

    function meters(now) {
      if (now - lastMeters < 60) return;
      lastMeters = now;
      const lv = mixer.levels();
      paintMeter($('avu'), lv.master);
      const s = S();
      if (doc) {
        for (const el of doc.querySelectorAll('[data-vu]')) {
          const l = s.L[Number(el.dataset.vu)];
          paintMeter(el, (l && lv.layers[l.id]) || 0);
        }
      }
      if (cueClip) {
        const l = s.L[s.sel.li];
        const sel = G.QZ ? G.QZ.clipAtSel(s) : null;
        if (!sel || sel.id !== cueClip || (l && l.act === cueClip)) endCue();
      }
    }

    async function cueButton() {
      if (cueClip) {
        endCue();
        return;
      }
      const s = S();
      const c = G.QZ ? G.QZ.clipAtSel(s) : null;
      if (!c || c.k !== 'video') {
        app.toast('Selecciona un video (clic en su nombre) para escucharlo.');
        return;
      }
      if (!mixer.canCue()) {
        openAudio();
        app.toast('Elige tus audífonos: deben ser distintos de la salida del público.');
        return;
      }
      const src = app.QZB && c.path ? app.QZB.src(c.path) : c.src;
      if (!(await mixer.playCue(src, c.path))) {
        app.toast('No se pudo reproducir en los audífonos.');
        return;
      }
      setCue(c.id);
    }

    function recordAudio() {
      const ac = an.context();
      let dest = null;
      if (ac && an.src() !== 'sim') {
        dest = ac.createMediaStreamDestination();
        an.analyser().connect(dest);
      }
      const r = mixer.recordTrack(dest ? dest.stream : null);
      return {
        track: r.track,
        stop() {
          r.stop();
          try { if (dest) an.analyser().disconnect(dest); } catch (e) { /* ignored */ }
        },
      };
    }

    // ---- The Audio dialog ----
    const modal = () => $('audModal');

    function options(sel, list, first, chosen) {
      if (!sel) return;
      sel.innerHTML = '<option value="">' + app.esc(first) + '</option>' + list.map(([id, name]) =>
        '<option value="' + app.esc(id) + '"' + (id === chosen ? ' selected' : '') + '>' + app.esc(name) + '</option>').join('');
      sel.value = chosen && list.some(([id]) => id === chosen) ? chosen : '';
    }

    async function fill(ask) {
      const d = await mixer.devices(ask);
      const cfg = mixer.cfg;
      options($('audOut'), d.outputs, 'La predeterminada del sistema', cfg.out);
      options($('audPhones'), d.outputs, 'Sin audífonos', cfg.phones);
      options($('audMic'), d.inputs, 'La predeterminada del sistema', cfg.mic);
      const askEl = $('audAsk');
      if (askEl) askEl.hidden = !!(d.outputs.length || d.inputs.length);
      return d;
    }

    function openAudio() {
      const m = modal();
      if (!m) return;
      m.hidden = false;
      const n = $('audNew');
      if (n) n.value = mixer.cfg.newVol ? '1' : '0';
      const g = $('audGain');
      if (g) g.value = an.gain();
      const go = $('audGainO');
      if (go) go.textContent = an.gain().toFixed(1) + '×';
      const note = $('audNote');
      if (note) note.hidden = mixer.canChoose();
      return fill(false);
    }

    function closeAudio() {
      const m = modal();
      if (m) m.hidden = true;
    }

    function allVideos(vol) {
      const s = S();
      let n = 0;
      for (const l of s.L) {
        for (const row of l.banks) {
          for (const c of row) {
            if (c && c.k === 'video') {
              c.vol = vol;
              n++;
            }
          }
        }
      }
      app.redraw('renderProps');
      app.commit();
      app.toast(n ? n + ' video(s) ' + (vol ? 'con sonido.' : 'en silencio.') : 'Todavía no hay videos en tu proyecto.');
      return n;
    }

    const val = (id) => { const el = $(id); return el ? el.value : ''; };

    function wire() {
      const on = (id, ev, fn) => { const el = $(id); if (el && el.addEventListener) el.addEventListener(ev, fn); };
      on('avol', 'input', (e) => setVolume(e.target.value));
      on('amute', 'click', toggleMute);
      on('pvCue', 'click', () => cueButton());
      on('audBtn', 'click', () => openAudio());
      on('audX', 'click', closeAudio);
      on('audModal', 'click', (e) => { if (e.target === modal()) closeAudio(); });
      on('audAllow', 'click', async () => {
        const d = await fill(true);
        if (!d.outputs.length && !d.inputs.length) {
          app.toast('No se dio el permiso. Revisa la configuración de privacidad del micrófono del sistema, y vuelve a abrir Trelvix.');
        }
      });
      on('audOut', 'change', () => {
        mixer.choose('out', val('audOut'));
        an.toOut();
      });
      on('audPhones', 'change', () => {
        const v = val('audPhones');
        mixer.choose('phones', v);
        if (v && v === mixer.cfg.out) app.toast('Esos audífonos son la salida del público: elige otro dispositivo.');
      });
      on('audMic', 'change', () => {
        mixer.choose('mic', val('audMic'));
        if (an.src() === 'mic') an.startMic();
      });
      on('audMicUse', 'click', () => an.startMic());
      on('audOutTest', 'click', async () => {
        if (!(await mixer.beep(val('audOut')))) app.toast('No se pudo usar ese dispositivo.');
      });
      on('audPhonesTest', 'click', async () => {
        const v = val('audPhones');
        if (!v) {
          app.toast('Primero elige tus audífonos.');
          return;
        }
        if (!(await mixer.beep(v))) app.toast('No se pudo usar ese dispositivo.');
      });
      on('audGain', 'input', (e) => {
        const g = $('gain');
        if (g) {
          g.value = e.target.value;
          g.dispatchEvent(new G.Event('input'));
        } else {
          an.setGain(e.target.value);
        }
        const o = $('audGainO');
        if (o) o.textContent = an.gain().toFixed(1) + '×';
      });
      on('audNew', 'change', () => mixer.choose('newVol', val('audNew') === '0' ? 0 : 1));
      on('audAllOn', 'click', () => allVideos(1));
      on('audAllOff', 'click', () => allVideos(0));
      const md = app.win && app.win.navigator && app.win.navigator.mediaDevices;
      if (md && md.addEventListener) md.addEventListener('devicechange', () => { if (!modal().hidden) fill(false); });
      showVolume();
    }

    return { setVolume, toggleMute, showVolume, meters, recordAudio, openAudio, closeAudio, cueButton, allVideos, wire,
      cue: () => cueClip };
  }

  Object.assign(QZAudio, {
    tempo, tapInto, tapTime, clockBeat, CLOCK_KEY,
    analysis, analyse, simulate, EDGES,
    controls, readCfg, peakLevel, bufLevel, AUDIO_KEY,
  });

  G.QZAudio = QZAudio;
})(globalThis);
