/* QZAutosave: where the control window keeps its autosave. The web storage
 * key takes it while it fits; once the storage refuses the show (too large,
 * or unavailable) a file of the program's data folder takes it, through the
 * native safe save (write_bytes), and the stale storage copy is dropped. While that file
 * holds a show it is the newest one: it is written before the storage is
 * tried again, and emptied once the storage takes the show back, so a start
 * that finds it non-empty takes it.
 *
 * QZAutosave({storage, key, QZB, toast, holds, pause}) → {save(text) →
 *   promise of true when the show was kept somewhere}
 *   holds: the file held the show at start; pause(): a promise that lets
 *   the page draw (a zero timer by default).
 * QZAutosave.readCopy(QZB) → promise of the file's text ('' when none).
 */
(function (G) {
  'use strict';

  const FILE = 'autoguardado.trelvix';
  const MOVED = 'El show ya no cabe en el almacenamiento de la ventana: el autoguardado sigue en un archivo.';
  const FAILED = 'No se pudo hacer el autoguardado del show: ';
  const NO_ROOM = 'no cabe en el almacenamiento del navegador.';

  // Characters encoded between two pauses: a show of megabytes encoded at
  // once would hold the next frame back.
  const SLICE = 1 << 18;

  // The text as UTF-8 bytes, a slice at a time with `pause()` (a promise)
  // between slices.
  async function encode(text, pause) {
    const enc = new TextEncoder();
    if (text.length <= SLICE) return enc.encode(text);
    const out = new Uint8Array(text.length * 3);
    let read = 0;
    let written = 0;
    while (read < text.length) {
      let end = Math.min(text.length, read + SLICE);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++; // a pair stays whole
      written += enc.encodeInto(text.slice(read, end), out.subarray(written)).written;
      read = end;
      if (read < text.length) await pause();
    }
    return out.subarray(0, written);
  }

  function pathOf(QZB) {
    const P = QZB && QZB.desk && QZB.T && QZB.T.path;
    if (!P || typeof P.appDataDir !== 'function') return null;
    return P.join(P.appDataDir(), FILE);
  }

  function readCopy(QZB) {
    const path = pathOf(QZB);
    if (!path) return Promise.resolve('');
    return Promise.resolve()
      .then(() => QZB.invoke('read_text', { path }))
      .then((t) => (typeof t === 'string' ? t : ''), () => '');
  }

  function create({ storage, key, QZB, toast, holds = false, pause = () => new Promise((r) => G.setTimeout(r, 0)) }) {
    let inFile = !!holds; // the file holds the newest show
    let told = false; // the first refusal of this run was reported
    let failing = false; // a run of failures was reported
    let busy = null; // the save in progress
    let next = null; // the newest text waiting behind it

    function toStorage(text) {
      try {
        if (!storage) return false;
        storage.setItem(key, text);
        return true;
      } catch (e) {
        return false;
      }
    }

    async function toFile(text) {
      const path = pathOf(QZB);
      if (!path) throw new Error(NO_ROOM);
      // As raw bytes: a show of megabytes escaped into a JSON request would
      // cost the page more than the write itself.
      const body = await encode(text, pause);
      await QZB.invoke('write_bytes', body, { headers: { 'x-path': encodeURIComponent(path), 'x-append': '0' } });
    }

    async function write(text) {
      if (inFile) {
        let refused = null;
        try { await toFile(text); } catch (e) { refused = e; }
        if (toStorage(text)) {
          try { await toFile(''); inFile = false; } catch (e) { /* stays the newest copy */ }
          return;
        }
        if (refused) throw refused;
        return;
      }
      if (toStorage(text)) return;
      const first = !told;
      told = true;
      await toFile(text);
      inFile = true;
      try { storage.removeItem(key); } catch (e) { /* room for the other keys only */ }
      if (first) toast(MOVED);
    }

    async function run(text) {
      try {
        await write(text);
        failing = false;
        return true;
      } catch (e) {
        if (!failing) toast(FAILED + String(e && e.message ? e.message : e));
        failing = true;
        return false;
      }
    }

    // One save at a time; texts that arrive meanwhile collapse into the
    // newest. The usual case, the storage taking the show, is done when
    // save returns.
    function start(text) {
      const p = run(text);
      busy = p;
      p.then(() => { if (busy === p) busy = null; });
      return p;
    }
    function save(text) {
      if (!busy && !inFile && toStorage(text)) {
        failing = false;
        return Promise.resolve(true);
      }
      if (!busy) return start(text);
      if (next) {
        next.text = text;
        return next.done;
      }
      const waiting = { text };
      next = waiting;
      waiting.done = busy.then(() => {
        next = null;
        return start(waiting.text);
      });
      return waiting.done;
    }

    return { save };
  }

  create.readCopy = readCopy;
  create.encode = encode;
  create.FILE = FILE;
  create.MOVED = MOVED;
  create.FAILED = FAILED;
  G.QZAutosave = create;
})(globalThis);
