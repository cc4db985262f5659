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
 * QZAutosave.putText(QZB, path, text, pause) → promise: the text into a file
 *   as UTF-8 bytes through the native safe save, a long text in pieces.
 */
(function (G) {
  'use strict';

  const FILE = 'autoguardado.trelvix';
  const MOVED = 'El show ya no cabe en el almacenamiento de la ventana: el autoguardado sigue en un archivo.';
  const FAILED = 'No se pudo hacer el autoguardado del show: ';
  const NO_ROOM = 'no cabe en el almacenamiento del navegador.';

  // Characters encoded and sent at a time: a show of megabytes encoded or
  // sent at once would hold the next frame back.
  const SLICE = 1 << 18;

  // Where a long text's pieces are gathered before it is put in place.
  const GATHER = 'guardando.parte';

  function dataPath(QZB, name) {
    const P = QZB && QZB.desk && QZB.T && QZB.T.path;
    if (!P || typeof P.appDataDir !== 'function') return null;
    return P.join(P.appDataDir(), name);
  }
  const pathOf = (QZB) => dataPath(QZB, FILE);

  // The end of the piece that starts at `from`: SLICE characters, one more
  // when a surrogate pair would be cut.
  function pieceEnd(text, from) {
    let end = Math.min(text.length, from + SLICE);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++;
    return end;
  }

  // The shell takes a request of megabytes in one go, holding every window's
  // frames meanwhile: a long text goes as pieces appended to a file of the
  // data folder, each encoded and sent while the page draws between them,
  // and the last piece puts them all in place with one safe save (x-from),
  // so a failure on the way never touches the file at `path`.
  async function send(QZB, path, text, pause) {
    const enc = new TextEncoder();
    const target = { 'x-path': encodeURIComponent(path), 'x-append': '0' };
    const gather = dataPath(QZB, GATHER);
    if (text.length <= SLICE || !gather) return QZB.invoke('write_bytes', enc.encode(text), { headers: target });
    const via = encodeURIComponent(gather);
    for (let read = 0; ;) {
      const end = pieceEnd(text, read);
      const bytes = enc.encode(text.slice(read, end));
      if (end >= text.length) return QZB.invoke('write_bytes', bytes, { headers: { ...target, 'x-from': via } });
      await QZB.invoke('write_bytes', bytes, { headers: { 'x-path': via, 'x-append': read === 0 ? '0' : '1' } });
      read = end;
      await pause();
    }
  }

  // One text at a time goes through the pieces' file.
  let writing = Promise.resolve();
  function putText(QZB, path, text, pause = () => new Promise((r) => G.setTimeout(r, 0))) {
    const job = writing.then(() => send(QZB, path, String(text), pause));
    writing = job.then(() => {}, () => {});
    return job;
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
      await putText(QZB, path, text, pause);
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
  create.putText = putText;
  create.GATHER = GATHER;
  create.FILE = FILE;
  create.MOVED = MOVED;
  create.FAILED = FAILED;
  G.QZAutosave = create;
})(globalThis);
