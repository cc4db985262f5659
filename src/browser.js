// Media browser of the library's files tab (desktop only): favourite
// folders, their subfolders (never above the favourite), a name filter and
// thumbnails that load as tiles come into view. Defines the one global
// QZBrowser.
//
// QZBrowser({esc, toast, pick, QZB, storage, doc, win}) -> {mount(el)}; QZB,
// storage, doc and win default to the page's own.
var QZBrowser = (function () {
  'use strict';

  const KEY = 'trelvix-folders';
  const LIMIT = 150;
  const VIDEO = /\.(mp4|webm|mov|m4v|ogv)$/i;

  // The last non-empty part of a path (the whole text when there is none).
  function base(p) {
    const parts = String(p).split(/[\\/]/).filter((x) => x !== '');
    return parts.length ? parts[parts.length - 1] : String(p);
  }

  // The folder above: without its last part and an optional trailing
  // separator.
  const parent = (p) => String(p).replace(/[\\/][^\\/]*[\\/]?$/, '');

  function QZBrowser(o) {
    const G = globalThis;
    const B = o.QZB || G.QZB;
    const doc = o.doc || G.document;
    const win = o.win || G;
    let storage = o.storage;
    if (storage === undefined) {
      try { storage = G.localStorage; } catch (e) { storage = null; }
    }

    let favs = [];
    try {
      const v = JSON.parse(storage ? storage.getItem(KEY) : 'null');
      if (Array.isArray(v)) favs = v.filter((x) => typeof x === 'string' && x !== '');
    } catch (e) { /* unreadable: no favourites */ }
    let root = favs[0] || null;
    let dir = root;
    let query = '';
    let host = null;
    let listing = { folders: [], files: [] };
    let token = 0;
    let seen = null;

    function save() {
      try { if (storage) storage.setItem(KEY, JSON.stringify(favs)); } catch (e) { /* kept in memory */ }
    }

    function load() {
      const mine = ++token;
      if (!dir) {
        listing = { folders: [], files: [] };
        draw();
        return Promise.resolve();
      }
      return B.invoke('list_media', { dir }).then((r) => {
        if (mine !== token) return;
        listing = {
          folders: Array.isArray(r && r.folders) ? r.folders.map(String) : [],
          files: Array.isArray(r && r.files) ? r.files.map(String) : [],
        };
        draw();
      }, (err) => {
        if (mine !== token) return;
        listing = { folders: [], files: [] };
        o.toast('No se pudo abrir la carpeta: ' + String(err && err.message ? err.message : err));
        draw();
      });
    }

    function go(to) {
      dir = to;
      query = '';
      frame();
      return load();
    }

    function frame() {
      if (!host) return;
      const e = o.esc;
      const opts = favs.length
        ? favs.map((f) => `<option value="${e(f)}"${f === root ? ' selected' : ''}>${e(base(f))}</option>`).join('')
        : '<option value="">Sin carpetas favoritas</option>';
      host.innerHTML = `<div class="br-top"><select class="br-fav" aria-label="Carpeta favorita">${opts}</select>`
        + '<button type="button" class="br-add" title="Agregar una carpeta favorita">+ Carpeta</button>'
        + (root ? '<button type="button" class="br-del" title="Quitar de favoritas (no borra nada)">Quitar</button>' : '')
        + '</div><div class="br-top"><button type="button" class="br-up" title="Subir un nivel"'
        + (dir && dir !== root ? '' : ' disabled') + '>↑</button>'
        + `<input type="search" class="br-q" placeholder="Buscar en esta carpeta" aria-label="Buscar" value="${e(query)}">`
        + '</div><div class="br-list"></div>';
      draw();
    }

    function draw() {
      if (!host || !host.isConnected) return;
      const list = host.querySelector('.br-list');
      if (!list) return;
      const e = o.esc;
      if (!dir) {
        list.innerHTML = '<p class="note">Agrega la carpeta donde guardas tus videos e imágenes.</p>';
        return;
      }
      const q = query.trim().toLowerCase();
      const match = (p) => !q || base(p).toLowerCase().includes(q);
      const folders = listing.folders.filter(match);
      const files = listing.files.filter(match);
      let h = folders.map((f) => `<button type="button" class="br-dir" data-dir="${e(f)}">📁 ${e(base(f))}</button>`).join('');
      h += '<div class="lib-g">' + files.slice(0, LIMIT).map((f) => {
        const pic = VIDEO.test(f)
          ? `<video muted preload="metadata" data-thumb="${e(f)}"></video>`
          : `<img alt="" draggable="false" data-thumb="${e(f)}">`;
        return `<button type="button" class="br-file" data-file="${e(f)}" title="${e(base(f))}">${pic}<span>${e(base(f))}</span></button>`;
      }).join('') + '</div>';
      if (files.length > LIMIT) h += `<p class="note">Se muestran ${LIMIT} de ${files.length}; usa el buscador.</p>`;
      h += folders.length + files.length
        ? '<p class="note">Clic para ponerlo en la celda seleccionada, o arrástralo a una celda.</p>'
        : '<p class="note">No hay videos ni imágenes aquí.</p>';
      list.innerHTML = h;
      watch(list);
    }

    // Each thumbnail loads once, when it first shows.
    function watch(list) {
      if (seen) seen.disconnect();
      seen = null;
      const els = list.querySelectorAll('[data-thumb]');
      const show = (el) => {
        const p = el.dataset.thumb;
        el.src = B.src(p) + (el.tagName === 'VIDEO' ? '#t=0.5' : '');
      };
      if (typeof win.IntersectionObserver !== 'function') {
        els.forEach(show);
        return;
      }
      seen = new win.IntersectionObserver((entries, obs) => {
        for (const en of entries) {
          if (!en.isIntersecting) continue;
          obs.unobserve(en.target);
          show(en.target);
        }
      });
      els.forEach((el) => seen.observe(el));
    }

    async function addFolder() {
      let f = await B.T.dialog.open({ directory: true, title: 'Carpeta de videos e imágenes' });
      if (Array.isArray(f)) f = f[0];
      if (!f) return;
      if (!favs.includes(f)) favs.push(f);
      root = f;
      save();
      await go(f);
    }

    function removeFolder() {
      favs = favs.filter((f) => f !== root);
      root = favs[0] || null;
      save();
      return go(root);
    }

    function up() {
      if (!dir || dir === root) return undefined;
      const p = parent(dir);
      return go(p.length < root.length ? root : p);
    }

    function wire(el) {
      el.addEventListener('click', (ev) => {
        const b = ev.target.closest('button');
        if (!b || !el.contains(b)) return;
        if (b.classList.contains('br-add')) addFolder();
        else if (b.classList.contains('br-del')) removeFolder();
        else if (b.classList.contains('br-up')) up();
        else if (b.dataset.dir !== undefined) go(b.dataset.dir);
        else if (b.dataset.file !== undefined) o.pick(b.dataset.file);
      });
      el.addEventListener('change', (ev) => {
        if (!ev.target.classList.contains('br-fav')) return;
        const f = ev.target.value;
        if (!favs.includes(f)) return;
        root = f;
        go(f);
      });
      el.addEventListener('input', (ev) => {
        if (!ev.target.classList.contains('br-q')) return;
        query = ev.target.value;
        draw();
      });
    }

    const wired = new WeakSet();

    function mount(el) {
      host = el;
      if (!wired.has(el)) {
        wired.add(el);
        wire(el);
      }
      frame();
      return load();
    }

    return {
      mount, load, up, go, addFolder, removeFolder,
      state: () => ({ favs: favs.slice(), root, dir, query, listing }),
    };
  }

  return Object.assign(QZBrowser, { base, parent, KEY, LIMIT });
})();
