// Projector window: renders the show it receives from the control window with
// its own engine, through this display's route and mapping screen. Defines the
// one global QZOutput.
var QZOutput = (function () {
  'use strict';
  const G = globalThis;

  // Device-pixel size the engine renders at for a window of w × h device
  // pixels and a picture of aspect a: "keep" fits it whole, "fill" covers the
  // window, "stretch" takes the window as it is.
  function fit(w, h, a, shape) {
    if (shape !== 'stretch') {
      if ((w / h > a) === (shape === 'keep')) w = h * a;
      else h = w / a;
    }
    return { w: Math.round(w), h: Math.round(h), objectFit: shape === 'fill' ? 'cover' : shape === 'stretch' ? 'fill' : 'contain' };
  }

  // The mapping screen a route draws through: its own, else the first.
  function pickScreen(map, route) {
    const list = (map && map.screens) || [];
    return (route && list.find((s) => s.id === route.screen)) || list[0] || null;
  }

  // Start shared by the projector, monitor and stage pages: engine, events,
  // announcement and the frame loop. hooks: {state(s), screens(m), ready(),
  // ctx(), preview, after(now)}.
  function run(hooks) {
    const QZB = G.QZB;
    const doc = G.document;
    const label = QZB.label();
    const cv = doc.getElementById('cv');
    // Announced before the engine is made (its graphics context takes a
    // while on a software renderer), so that the control window's answer is
    // on its way meanwhile. Events run in later tasks, once E is there.
    let E = null;
    QZB.listen('qz-state', (s) => { if (E) hooks.state(E, s); });
    QZB.listen('qz-tick', (a) => { if (E) E.setAudio(a); });
    if (hooks.screens) QZB.listen('qz-screens', (m) => { if (E) hooks.screens(E, m); });
    QZB.emit('qz-hello', { label });
    E = G.QZ.createEngine(cv, { onError: (m) => QZB.emit('qz-error', String(m)) });
    if (hooks.preview) E.setPreview(true);
    if (G.BroadcastChannel) {
      const ch = new G.BroadcastChannel('qz-screen');
      ch.onmessage = (e) => { if (e.data && e.data.b) E.setFrame(e.data.id, e.data.b); };
    }
    // The control window started again (after a failure): it knows no window
    // until each announces itself.
    QZB.listen('trelvix:control-reloaded', () => QZB.emit('qz-hello', { label }));
    // Said as early as the page knows it is going, so the message can still
    // leave; once only.
    let gone = false;
    const bye = () => { if (!gone) { gone = true; QZB.emit('qz-bye', { label }); } };
    G.addEventListener('beforeunload', bye);
    G.addEventListener('pagehide', bye);
    if (doc.fonts) doc.fonts.ready.then(() => E.refreshText());
    let last = G.performance.now();
    const loop = () => {
      G.requestAnimationFrame(loop);
      const p = G.performance.now();
      const dt = Math.min(0.1, (p - last) / 1000);
      last = p;
      if (!hooks.ready()) return;
      const t = Date.now();
      try {
        E.frame(dt, t, hooks.ctx ? hooks.ctx() : null);
        if (hooks.after) hooks.after(t);
      } catch (err) {
        QZB.emit('qz-error', String(err && err.message ? err.message : err));
      }
    };
    G.requestAnimationFrame(loop);
    return E;
  }

  // Double-click switches this window's full screen (desktop only).
  function fullscreenOnDblclick() {
    G.addEventListener('dblclick', () => {
      const T = G.QZB.T;
      if (!T) return;
      const w = T.window.current();
      Promise.resolve(w.isFullscreen()).then((on) => w.setFullscreen(!on)).catch(() => {});
    });
  }

  function start() {
    const label = G.QZB.label();
    const cv = G.document.getElementById('cv');
    let route = null;
    let map = null;
    let res = [1280, 720];
    let ready = false;
    let E = null;
    // Wall-clock times of the way to the first picture: the page announced,
    // its first show in, the first picture drawn from it.
    const times = { hello: Date.now(), state: 0, picture: 0 };

    function apply() {
      if (!map || !E) return;
      const screen = pickScreen(map, route);
      if (!screen) return;
      const own = (route && route.size) || res;
      const shape = (route && route.shape) || screen.shape || 'keep';
      const a = G.QZMap.contentAspect(screen, own[0], own[1]);
      const r = G.devicePixelRatio || 1;
      const f = fit(G.innerWidth * r, G.innerHeight * r, a, shape);
      cv.style.objectFit = f.objectFit;
      E.setScreen(screen, f.w, f.h, map.test, map.guide);
    }

    E = run({
      state(eng, s) {
        const next = (s.routes && s.routes[label]) || null;
        const changed = JSON.stringify(next) !== JSON.stringify(route) || JSON.stringify(s.res) !== JSON.stringify(res);
        route = next;
        res = Array.isArray(s.res) ? s.res.slice() : res;
        eng.setSize(route ? route.size : null);
        eng.setView(route);
        eng.setState(s);
        if (!times.state) times.state = Date.now();
        ready = true;
        if (changed) apply();
      },
      screens(eng, m) { map = m; apply(); },
      ready: () => ready,
      after: () => { if (!times.picture) times.picture = Date.now(); },
    });
    G.addEventListener('resize', apply);
    fullscreenOnDblclick();
    G.__qzOut = { route: () => route, res: () => res, ready: () => ready, times: () => Object.assign({}, times), canvas: cv };
  }

  if (G.document && G.QZB && G.QZ && G.document.getElementById('cv') && /output\.html$/.test(G.location.pathname)) start();
  return { fit, pickScreen, run, fullscreenOnDblclick };
})();
