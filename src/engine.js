// The compositor engine module. Defines the one global QZ: the vocabulary
// tables the show stores indexes and keys into, the show accessors, and the
// engine factory. Nothing here touches the DOM or WebGL at load time.
var QZ = (function () {
  'use strict';

  // Generators: key -> {n label, f GLSL body}. Table order is the order the
  // add-clip dialog, the library and the thumbnails use.
  const GENS = {
    plasma: { n: 'Plasma' },
    tunel: { n: 'Túnel' },
    retro: { n: 'Atardecer retro' },
    estrellas: { n: 'Hiperespacio' },
    flor: { n: 'Caleidoflor' },
    anillos: { n: 'Anillos al ritmo' },
    barras: { n: 'Ecualizador' },
    flash: { n: 'Flash al ritmo' },
    color: { n: 'Color sólido' },
    degradado: { n: 'Degradado' },
    espiral: { n: 'Espiral' },
    lluvia: { n: 'Lluvia digital' },
    burbujas: { n: 'Burbujas' },
    laser: { n: 'Rayos láser' },
    fuego: { n: 'Fuego' },
    confeti: { n: 'Confeti' },
  };

  // Effects: key -> {n label, d category, f GLSL body, lab amount label,
  // p extra parameters [key, label, default]}. `none` has no body and never
  // stands in a list.
  const FX = {
    none: { n: 'Ninguno' },
    hue: { n: 'Cambio de color', d: 'Color' },
    kal: { n: 'Caleidoscopio', d: 'Distorsión' },
    mir: { n: 'Espejo', d: 'Distorsión' },
    pix: { n: 'Pixelar', d: 'Estilo' },
    rgb: { n: 'Separación RGB', d: 'Estilo' },
    inv: { n: 'Invertir', d: 'Color' },
    strobe: { n: 'Estrobo', d: 'Ritmo' },
    zoom: { n: 'Zoom al golpe', d: 'Ritmo' },
    wave: { n: 'Ondas', d: 'Distorsión' },
    glow: { n: 'Resplandor', d: 'Estilo' },
    bn: { n: 'Blanco y negro', d: 'Color' },
    bri: { n: 'Brillo', d: 'Color' },
    con: { n: 'Contraste', d: 'Color' },
    sat: { n: 'Saturación', d: 'Color' },
    tinte: { n: 'Tinte', d: 'Color' },
    post: { n: 'Posterizar', d: 'Color' },
    negro: { n: 'Quitar negro', d: 'Recorte' },
    verde: { n: 'Quitar verde', d: 'Recorte' },
    blur: { n: 'Desenfoque', d: 'Estilo' },
    bordes: { n: 'Bordes', d: 'Estilo' },
    lineas: { n: 'Líneas de TV', d: 'Estilo' },
    vin: { n: 'Viñeta', d: 'Estilo' },
    grano: { n: 'Grano', d: 'Estilo' },
    glitch: { n: 'Glitch', d: 'Estilo' },
    torb: { n: 'Torbellino', d: 'Distorsión' },
    abom: { n: 'Abombar', d: 'Distorsión' },
    mosaico: { n: 'Mosaico', d: 'Distorsión' },
    girar: { n: 'Girar', d: 'Distorsión' },
    temblor: { n: 'Temblor al golpe', d: 'Ritmo' },
  };

  const X = typeof QZX === 'object' && QZX ? QZX : null;
  if (X) {
    Object.assign(GENS, X.GENS);
    Object.assign(FX, X.FX);
  }

  const BLENDS = ['Normal', 'Sumar', 'Pantalla', 'Multiplicar', 'Diferencia', 'Oscurecer',
    'Aclarar', 'Restar', 'Superponer', 'Luz suave', 'Sobreexponer'];
  const MASKS = ['No', 'Recortar con brillo', 'Recortar invertido', 'Recortar con silueta'];
  const TRANSITIONS = ['Corte', 'Fundido', 'Barrido', 'Zoom', 'Disolver', 'Destello blanco',
    'Barrido vertical', 'Deslizar', 'Empujar', 'Círculo', 'Persianas', 'Pixelado', 'Giro',
    'Cortina', 'Glitch', 'Por negro'];
  const FITS = ['Llenar', 'Ajustar', 'Estirar', 'A lo ancho', 'A lo alto', 'Original'];
  const KNOBS = 8;
  const ANIMS = ['Fijo', 'Sube', 'Baja', 'Ida y vuelta', 'Onda suave', 'Al golpe',
    'Con los graves', 'Con los medios', 'Con los agudos'];
  for (let i = 1; i <= KNOBS; i++) ANIMS.push('Perilla ' + i);
  const GRADES = X && X.GRADES ? X.GRADES : {};

  // Show accessors, shared by the whole front end.
  function allClips(l) {
    const out = [];
    for (const row of (l && l.banks) || []) {
      for (const c of row || []) if (c) out.push(c);
    }
    return out;
  }

  function findClip(l, id) {
    if (id === null || id === undefined || id === '') return null;
    return allClips(l).find((c) => c.id === id) || null;
  }

  function clipAtSel(S) {
    const sel = S && S.sel;
    if (!sel) return null;
    const l = S.L && S.L[sel.li];
    const row = l && l.banks && l.banks[S.bank];
    return (row && row[sel.ci]) || null;
  }

  return {
    GENS, FX, BLENDS, TRANSITIONS, MASKS, FITS, ANIMS, KNOBS, GRADES,
    allClips, findClip, clipAtSel,
  };
})();
