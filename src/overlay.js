// On-screen graphics of the show tools: frames, logos, the lower-third title
// and the notice, drawn from the tools record alone and a shared clock so that
// every window (and the stream graphics page) shows the same at the same time.
// QZOverlay(onError) -> draw(kit, now, W, H) -> null | {canvas, dirty}.
var QZOverlay = (function () {
  'use strict';

  const FADE = 350;
  const FONT = 'Sora, Inter, sans-serif';
  const RUN = 22; // running-text speed, units per second

  const ease = (x) => 1 - Math.pow(1 - Math.min(1, Math.max(0, x)), 3);

  function shown(on, at, now) {
    if (on) return ease((now - at) / FADE);
    return at ? 1 - ease((now - at) / FADE) : 0;
  }

  // Visibility of a notice, which hides itself `secs` after it was switched on.
  function noticeShown(n, now) {
    const at = +n.at || 0;
    const secs = +n.secs || 0;
    if (n.on && secs > 0 && now - at > secs * 1000) return shown(false, at + secs * 1000, now);
    return shown(!!n.on, at, now);
  }

  const oneLine = (t) => String(t || '').replace(/\s*\n\s*/g, ' · ');

  return function QZOverlay(onError) {
    const canvas = document.createElement('canvas');
    canvas.width = 1;
    canvas.height = 1;
    const g = canvas.getContext('2d');
    const cache = new Map(); // url -> {img, ok}
    let sig = null;
    let loaded = 0;

    function image(url) {
      let e = cache.get(url);
      if (e) return e.ok ? e.img : null;
      const img = new Image();
      e = { img, ok: false };
      cache.set(url, e);
      if (!/^(blob|data):/.test(url)) img.crossOrigin = 'anonymous';
      img.onload = () => { e.ok = true; loaded++; };
      img.onerror = () => {
        if (onError) {
          try { onError('No se pudo abrir una imagen de marcos y logos.'); } catch (x) { /* caller's */ }
        }
      };
      img.src = url;
      return null;
    }

    // Sets the font for `text` at `size`, shrunk so it fits `room`; the width used.
    function fit(text, size, weight, room) {
      g.font = `${weight} ${size}px ${FONT}`;
      const w = g.measureText(text).width;
      if (w > room && w > 0) {
        g.font = `${weight} ${size * room / w}px ${FONT}`;
        return room;
      }
      return w;
    }

    function logo(it, img, W, H) {
      const w = W * num(it.size, 0.14);
      const r = img.naturalHeight / img.naturalWidth;
      const h = Number.isFinite(r) ? w * r : w;
      const m = 0.04 * H;
      let x;
      let y;
      switch (num(it.pos, 1)) {
        case 0: x = m; y = m; break;
        case 1: x = W - m - w; y = m; break;
        case 2: x = m; y = H - m - h; break;
        case 3: x = W - m - w; y = H - m - h; break;
        case 4: x = (W - w) / 2; y = (H - h) / 2; break;
        case 6: x = (W - w) / 2; y = m; break;
        default: x = (W - w) / 2; y = H - m - h;
      }
      g.globalAlpha = num(it.op, 1);
      g.drawImage(img, x, y, w, h);
    }

    function title(t, k, lift, W, H) {
      const u = H / 100;
      const col = t.color || '#ff2e88';
      const name = String(t.name || '');
      const sub = String(t.sub || '');
      const y0 = H - 9 * u - lift;
      g.save();
      g.globalAlpha = k;
      g.textBaseline = 'alphabetic';
      if (t.style === 'elegante') {
        g.textAlign = 'center';
        g.shadowColor = '#000c';
        g.shadowBlur = 3 * u;
        g.fillStyle = '#ffffff';
        const nw = fit(name, 8 * u, 600, 0.82 * W);
        g.fillText(name, W / 2, sub ? y0 - 6 * u : y0);
        const hw = Math.max(nw / 2, 18 * u) * k;
        g.fillStyle = col;
        const ry = sub ? y0 - 4.4 * u : y0 + 2 * u;
        g.fillRect(W / 2 - hw, ry - 0.225 * u, 2 * hw, 0.45 * u);
        if (sub) {
          g.fillStyle = '#ffffff';
          fit(sub, 3.8 * u, 600, 0.8 * W);
          g.fillText(sub, W / 2, y0 + 0.6 * u);
        }
      } else if (t.style === 'neon') {
        g.textAlign = 'center';
        g.shadowColor = col;
        g.shadowBlur = 4 * u;
        const rise = (1 - k) * 8 * u;
        g.fillStyle = '#ffffff';
        fit(name, 10 * u, 800, 0.9 * W);
        g.fillText(name, W / 2, (sub ? y0 - 6 * u : y0) + rise);
        if (sub) {
          g.fillStyle = col;
          fit(sub, 4.4 * u, 600, 0.85 * W);
          g.fillText(sub, W / 2, y0 + 0.4 * u + rise);
        }
      } else {
        g.textAlign = 'left';
        const x = 6 * u - (1 - k) * 40 * u;
        const nw = fit(name, 6.4 * u, 800, 0.7 * W);
        const sw = sub ? fit(sub, 3.4 * u, 600, 0.7 * W) : 0;
        const bw = Math.max(nw, sw) + 6 * u;
        const bh = (sub ? 15 : 10) * u;
        const by = y0 - bh + 2 * u;
        g.fillStyle = '#000000cc';
        g.fillRect(x, by, bw, bh);
        g.fillStyle = col;
        g.fillRect(x, by, 1.1 * u, bh);
        g.fillStyle = '#ffffff';
        fit(name, 6.4 * u, 800, 0.7 * W);
        g.fillText(name, x + 3.4 * u, sub ? y0 - 5.4 * u : y0 - 0.8 * u);
        if (sub) {
          g.fillStyle = col;
          fit(sub, 3.4 * u, 600, 0.7 * W);
          g.fillText(sub, x + 3.4 * u, y0 - 0.4 * u);
        }
      }
      g.restore();
    }

    function notice(n, k, now, W, H) {
      const u = H / 100;
      const bg = n.bg || '#ff2e88';
      const ink = n.ink || '#ffffff';
      g.save();
      g.textBaseline = 'middle';
      if (n.mode === 'pantalla') {
        const lines = String(n.text || '').split('\n').map((s) => s.trim()).filter((s) => s);
        const cnt = lines.length;
        const size = Math.min(10 * u, 60 * u / Math.max(1, cnt));
        let wide = 0;
        for (const s of lines) wide = Math.max(wide, fit(s, size, 800, 0.8 * W));
        const bw = wide + 10 * u;
        const bh = cnt * size * 1.25 + 6 * u;
        g.globalAlpha = k;
        g.fillStyle = bg;
        g.fillRect((W - bw) / 2, (H - bh) / 2, bw, bh);
        g.fillStyle = ink;
        g.textAlign = 'center';
        lines.forEach((s, i) => {
          fit(s, size, 800, 0.8 * W);
          g.fillText(s, W / 2, H / 2 + (i - (cnt - 1) / 2) * size * 1.25);
        });
      } else {
        const top = H - 10 * u * k;
        const text = oneLine(n.text);
        g.fillStyle = bg;
        g.fillRect(0, top, W, 10 * u);
        g.fillStyle = ink;
        const cy = top + 5 * u;
        if (n.mode === 'corre') {
          g.font = `800 ${5.2 * u}px ${FONT}`;
          const tw = g.measureText(text).width;
          const off = (((now - (+n.at || 0)) / 1000) * RUN * u) % (W + tw);
          g.textAlign = 'left';
          g.fillText(text, W - off, cy);
        } else {
          g.textAlign = 'center';
          fit(text, 5.2 * u, 800, 0.94 * W);
          g.fillText(text, W / 2, cy);
        }
      }
      g.restore();
    }

    return function draw(kit, now, W, H) {
      if (!kit) { sig = null; return null; }
      const items = (Array.isArray(kit.over) ? kit.over : []).filter((it) => it && it.on && it.src);
      const t = kit.title || {};
      const n = kit.notice || {};
      const nk = noticeShown(n, now);
      const tk = shown(!!t.on, +t.at || 0, now);
      if (!items.length && nk <= 0 && tk <= 0) { sig = null; return null; }
      const moving = (tk > 0 && tk < 1) || (nk > 0 && nk < 1) || (nk > 0 && n.mode === 'corre');
      for (const it of items) image(it.src);
      const s = JSON.stringify([W, H, loaded,
        items.map((it) => [it.src, it.kind, it.pos, it.size, it.op]),
        tk > 0 ? [t.name, t.sub, t.style, t.color] : false,
        nk > 0 ? [n.text, n.mode, n.bg, n.ink] : false,
        moving ? now : [tk, nk]]);
      if (s === sig) return { canvas, dirty: false };
      sig = s;
      if (canvas.width !== W || canvas.height !== H) {
        canvas.width = W;
        canvas.height = H;
      }
      g.clearRect(0, 0, W, H);
      g.save();
      for (const it of items) {
        if (it.kind !== 'frame') continue;
        const img = image(it.src);
        if (!img) continue;
        g.globalAlpha = num(it.op, 1);
        g.drawImage(img, 0, 0, W, H);
      }
      for (const it of items) {
        if (it.kind === 'frame') continue;
        const img = image(it.src);
        if (img) logo(it, img, W, H);
      }
      g.restore();
      if (tk > 0) title(t, tk, nk > 0 && n.mode !== 'pantalla' ? 8 * (H / 100) * nk : 0, W, H);
      if (nk > 0) notice(n, nk, now, W, H);
      return { canvas, dirty: true };
    };
  };

  function num(v, d) {
    return v === null || v === undefined || v === '' || !Number.isFinite(+v) ? d : +v;
  }
})();
