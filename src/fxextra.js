// Extra generators, the outline effect and the colour styles. Loaded before
// engine.js, which appends these rows to its own tables. Pure data at load
// time: no DOM, so node tests can read it.
var QZX = (function () {
  'use strict';

  const GENS = {
    olas: { n: 'Ondas de color' },
    hexa: { n: 'Hexágonos' },
    aurora: { n: 'Aurora' },
    cuadros: { n: 'Cuadrícula' },
    espectro: { n: 'Espectro circular' },
    humo: { n: 'Humo' },
    rayos: { n: 'Rayos de sol' },
    orbes: { n: 'Orbes de luz' },
  };

  const FX = {
    cont: {
      n: 'Contorno', d: 'Estilo', lab: 'Brillo',
      p: [['th', 'Grosor', 0.35], ['sp', 'Movimiento', 0.5], ['hu', 'Color', 0],
        ['da', 'Rayas', 0], ['bg', 'Imagen de fondo', 1]],
    },
  };

  // Colour styles: key -> [label, (r, g, b) in 0..1 -> [r, g, b]].
  const L = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
  const sat = (c, k) => { const l = L(c[0], c[1], c[2]); return c.map((v) => l + (v - l) * k); };
  const curve = (x, k) => (x < 0.5 ? 0.5 * Math.pow(2 * x, k) : 1 - 0.5 * Math.pow(2 * (1 - x), k));
  const curve3 = (r, g, b, k) => [curve(r, k), curve(g, k), curve(b, k)];

  const GRADES = {
    calido: ['Cálido', (r, g, b) => [1.08 * r + 0.02, 1.01 * g, 0.88 * b]],
    frio: ['Frío', (r, g, b) => [0.88 * r, g, 1.1 * b + 0.02]],
    cine: ['Cine (azul y naranja)', (r, g, b) => {
      const t = L(r, g, b) - 0.5;
      return sat([curve(r, 1.15) + 0.28 * t, curve(g, 1.15) + 0.04 * t, curve(b, 1.15) - 0.3 * t], 1.08);
    }],
    bnc: ['Blanco y negro', (r, g, b) => { const l = curve(L(r, g, b), 1.35); return [l, l, l]; }],
    neon: ['Neón', (r, g, b) => sat(curve3(r, g, b, 1.25), 1.8)],
    suave: ['Desvanecido', (r, g, b) => sat([0.84 * r + 0.1, 0.84 * g + 0.1, 0.84 * b + 0.12], 0.75)],
    fuerte: ['Alto contraste', (r, g, b) => sat(curve3(r, g, b, 1.6), 1.2)],
    sepia: ['Sepia', (r, g, b) => [
      0.393 * r + 0.769 * g + 0.189 * b,
      0.349 * r + 0.686 * g + 0.168 * b,
      0.272 * r + 0.534 * g + 0.131 * b]],
  };

  return { GENS, FX, GRADES };
})();
