'use strict';
// Runs in the control window: switches the stream output on as an operator
// would (Funciones → "Salida para transmisión", then its dock panel: the
// port, "Encender") and answers the address of the picture, or null.
async function startStreamFromDock(port) {
  document.getElementById('funBtn').click();
  const box = document.querySelector('#toolList input[data-tool="webout"]');
  box.checked = true;
  box.dispatchEvent(new Event('change', { bubbles: true }));
  document.getElementById('funX').click();
  const field = document.querySelector('#dockBody input[data-wo="port"]');
  field.value = String(port);
  field.dispatchEvent(new Event('change', { bubbles: true }));
  document.querySelector('#dockBody button[data-wo="start"]').click();
  for (const end = Date.now() + 60000; Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 20));
    const f = Array.from(document.querySelectorAll('#dockBody label')).find((l) => /Dirección de la imagen/.test(l.textContent));
    if (f) return f.querySelector('input').value;
  }
  return null;
}

// Reads the MJPEG stream at `url` (loopback), handing each JPEG to `onPart`
// as it arrives; `close()` ends the connection.
function streamParts(url, onPart) {
  const http = require('node:http');
  let buf = Buffer.alloc(0);
  const req = http.get(url, (res) => {
    res.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        const head = buf.indexOf('\r\n\r\n');
        if (head < 0) return;
        const m = /Content-Length: (\d+)/.exec(buf.subarray(0, head).toString('latin1'));
        if (!m) { buf = buf.subarray(head + 4); continue; } // the response's own head
        const end = head + 4 + Number(m[1]);
        if (buf.length < end + 2) return;
        onPart(Buffer.from(buf.subarray(head + 4, end)));
        buf = buf.subarray(end + 2);
      }
    });
  });
  req.on('error', () => {});
  return { close: () => req.destroy() };
}

module.exports = { startStreamFromDock, streamParts };
