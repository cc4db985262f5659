// Stage window: what the audience sees, the time, the countdown, the current
// and next moment and the message for the people on stage. Defines the one
// global QZStage.
var QZStage = (function () {
  'use strict';
  const G = globalThis;
  const two = (n) => String(n).padStart(2, '0');

  // Time of day as the control window shows it.
  const clock = (t) => new Date(t).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' });

  // The countdown to `end` at `now`: null without an end; after the end it
  // counts the overrun with a leading minus. Red from ten seconds left on.
  function timer(end, now) {
    if (!end) return null;
    const diff = Math.ceil((end - now) / 1000);
    const s = Math.abs(diff);
    return { text: (diff < 0 ? '-' : '') + two(Math.floor(s / 60)) + ':' + two(s % 60), late: diff <= 10 };
  }

  // Clip names as the monitor shows them.
  function clipName(c, QZ) {
    if (c.label) return c.label;
    if (c.k === 'gen') return (QZ && QZ.GENS && QZ.GENS[c.g] && QZ.GENS[c.g].n) || String(c.g);
    if (c.k !== 'text') return c.name || '';
    return c.mode === 'count' ? 'Cuenta regresiva' : String(c.txt || '').replace(/\r\n|\r|\n/g, ' ');
  }

  // Names of the on-air clips, bottom layer first.
  function onAir(S, QZ) {
    const out = [];
    for (const l of S.L || []) {
      if (!l.act) continue;
      const c = QZ.findClip(l, l.act);
      if (c) out.push(clipName(c, QZ));
    }
    return out;
  }

  // The texts of "Ahora", "Sigue" and the message band.
  function texts(S, QZ) {
    const kit = (S && S.kit) || {};
    const moments = Array.isArray(kit.moments) ? kit.moments : [];
    const i = typeof kit.moment === 'number' ? kit.moment : -1;
    const names = onAir(S, QZ);
    return {
      now: moments[i] ? String(moments[i].name) : names.length ? names.join(' + ') : '—',
      next: moments[i + 1] ? String(moments[i + 1].name) : '—',
      msg: kit.stage && kit.stage.msg ? String(kit.stage.msg) : '',
    };
  }

  function start() {
    const doc = G.document;
    const $ = (id) => doc.getElementById(id);
    let S = null;
    const set = (id, v) => { const el = $(id); if (el.textContent !== v) el.textContent = v; };

    function tick() {
      const t = Date.now();
      set('clock', clock(t));
      const end = S && S.kit && S.kit.stage ? S.kit.stage.endAt : 0;
      const r = timer(end, t);
      $('timerBox').hidden = !r;
      if (!r) return;
      set('timer', r.text);
      $('timer').classList.toggle('late', r.late);
    }

    G.QZOutput.run({
      state(E, s) {
        S = s;
        E.setState(s);
        const x = texts(s, G.QZ);
        set('now', x.now);
        set('next', x.next);
        set('msg', x.msg);
        tick();
      },
      ready: () => !!S,
    });
    G.setInterval(tick, 250);
    G.QZOutput.fullscreenOnDblclick();
  }

  if (G.document && G.QZB && G.QZOutput && G.document.getElementById('timerBox')) start();
  return { timer, texts, clock, clipName, onAir };
})();
