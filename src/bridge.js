/* QZB: where the front end meets the desktop shell. Loaded first by every page
 * shown in a program window.
 *
 * QZB = { desk, T, emit(name, payload), listen(name, fn), src(path),
 *         invoke(cmd, args, options), label(), hold(fn) }
 *
 * hold(fn): while fn() is true the page still works off outside input it
 * was given (OSC, DMX), and the receivers keep the next for it meanwhile.
 *
 * QZB.T is the shell's page object (absent outside the desktop program):
 *   T.label                          this window's label ('main', 'stage', 'output-disp-2' ...)
 *   T.invoke(cmd, args, options)     native command; args an object of named arguments, or a
 *                                    Uint8Array/ArrayBuffer body with options.headers
 *                                    ({'x-path': ..., 'x-append': '1'}); promise of the JSON result,
 *                                    rejected with the error text
 *   T.src(path)                      URL that loads the local file `path` (media, images)
 *   T.event.emit(name, payload)      to every other window; promise
 *   T.event.listen(name, fn)         fn({event, payload}); promise of the function that stops it
 *   T.event.hold(fn)                 the receivers' next batch waits while fn() is true (up to 1 s)
 *   T.path.dirname(p), T.path.join(a, b, ...), T.path.appDataDir()   plain texts, synchronous;
 *                                    the last is the program's own data folder
 *   T.dialog.open({title, multiple, directory, filters: [{name, extensions: ['mp4', ...]}],
 *                  defaultPath})     promise of null (cancelled), a path, or a list when multiple
 *   T.dialog.save({title, defaultPath, filters})     promise of null or the chosen path
 *   T.dialog.message(text, {title}) / T.dialog.ask(text, {title})   native boxes; ask gives a boolean
 *   T.window.current()               this window's handle
 *   T.window.get(label)              promise of a handle, or null when no such window is open
 *   T.window.create(label, {url, title, x, y, width, height, decorations, focus, alwaysOnTop,
 *                           resizable})   a handle at once; url is a page of the program
 *                                    ('stage.html', 'identify.html?n=2'); x, y, width, height in
 *                                    logical pixels; without a title, the shell gives
 *                                    'Trelvix · Proyector' (labels starting "output"),
 *                                    'Trelvix · Escenario' (stage) or 'Trelvix · Monitores'
 *   handle: {label, close(), setFullscreen(on), isFullscreen(),
 *            once('created' | 'error' | 'destroyed', fn)}   ('error' hands fn {payload: text})
 *   T.window.monitors()              promise of [{name, position: {x, y}, size: {width, height},
 *                                    scaleFactor}], physical pixels of the desktop
 *   T.window.currentMonitor()        promise of the monitor this window is on, or null
 *   T.webview.onDragDrop(fn)         files dragged in from other programs: fn({type: 'over' |
 *                                    'drop' | 'leave', paths, position: {x, y}}), physical pixels;
 *                                    promise of the function that stops it
 * The page's alert() shows a native box; confirm() returns a promise of a boolean.
 * Windows other than main, monitor, output, output-* and stage may call commands only.
 */
(function (g) {
  'use strict';
  const T = g.__TRELVIX_SHELL__;
  const desk = !!(T && typeof T.invoke === 'function');
  g.QZB = desk
    ? {
        desk: true,
        T,
        emit: (name, payload) => T.event.emit(name, payload),
        listen: (name, fn) => T.event.listen(name, (e) => fn(e.payload)),
        src: (path) => T.src(path),
        invoke: (cmd, args, options) => T.invoke(cmd, args, options),
        label: () => T.label,
        hold: (fn) => { if (T.event.hold) T.event.hold(fn); },
      }
    : {
        desk: false,
        T: undefined,
        emit: () => Promise.resolve(),
        listen: () => Promise.resolve(() => {}),
        src: (path) => path,
        invoke: (cmd) => Promise.reject('sin escritorio: ' + cmd),
        label: () => 'main',
        hold: () => {},
      };
})(globalThis);
