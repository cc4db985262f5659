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

  return { norm };
})();
