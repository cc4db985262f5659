// Monitor window, the upper screen of the dual mode: preview of the selected
// clip, the scene on air, tempo, beat, clock and the layer list. Defines the
// one global QZMonitor.
var QZMonitor = (function () {
  'use strict';
  const G = globalThis;

  // The header and list texts for a show.
  function texts(S, QZ) {
    const name = (c) => G.QZStage.clipName(c, QZ);
    const l = S.L[S.sel && S.sel.li];
    const row = l && l.banks[S.bank];
    const sel = row && row[S.sel.ci];
    const air = G.QZStage.onAir(S, QZ);
    const rows = S.L.slice().reverse().map((x) => {
      const c = x.act ? QZ.findClip(x, x.act) : null;
      return { name: String(x.name), op: Math.round((Number(x.op) || 0) * 100) + '%', clip: c ? name(c) : 'Apagada', on: !!c };
    });
    return {
      bpm: String(S.bpm),
      pv: sel ? l.name + ' › ' + name(sel) : 'Nada seleccionado',
      lv: air.length ? air.join(' + ') : 'Nada al aire',
      rows,
    };
  }

  // The dot lit on beat `count`, -1 before the show starts.
  const beatOf = (S, now) => Math.floor(Math.max(0, now - S.t0) / (60000 / S.bpm));

  function start() {
    const doc = G.document;
    const $ = (id) => doc.getElementById(id);
    const pv = $('pcv').getContext('2d');
    let S = null;
    let count = -1;

    G.QZOutput.run({
      preview: true,
      state(E, s) {
        S = s;
        E.setState(s);
        const x = texts(s, G.QZ);
        $('dBpm').textContent = x.bpm;
        $('pvName').textContent = x.pv;
        $('lvName').textContent = x.lv;
        // Names are text, never markup.
        $('dLst').replaceChildren(...x.rows.map((r) => {
          const row = doc.createElement('div');
          if (r.on) row.className = 'on';
          const b = doc.createElement('b');
          b.textContent = r.name;
          const em = doc.createElement('em');
          em.textContent = ' ' + r.op + ' ';
          row.append(b, em, doc.createTextNode(r.clip));
          return row;
        }));
      },
      ready: () => !!S,
      ctx: () => pv,
      after(now) {
        const c = beatOf(S, now);
        if (c === count) return;
        count = c;
        Array.from($('bdots').children).forEach((d, i) => d.classList.toggle('on', i === c % 4));
      },
    });
    const clock = () => { $('clock').textContent = G.QZStage.clock(Date.now()); };
    clock();
    G.setInterval(clock, 1000);
  }

  if (G.document && G.QZB && G.QZOutput && G.document.getElementById('dLst')) start();
  return { texts, beatOf };
})();
