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

module.exports = { startStreamFromDock };
