// Small PDFs made at test time: pages of given sizes in points, each
// optionally with a black square, and a correct cross-reference table.
'use strict';

// pages: [{w, h, square: [x, y, side] | undefined, text: [lines] | undefined}] -> Buffer
// Text is set in the standard Helvetica, which PDF.js takes from its own font folder.
function makePdf(pages) {
  const objs = [];
  const add = (text) => { objs.push(text); return objs.length; };
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add(null); // the page tree, once the pages are known
  const font = add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids = [];
  for (const p of pages) {
    let stream = '';
    if (p.square) {
      const [x, y, s] = p.square;
      stream += `0 0 0 rg ${x} ${y} ${s} ${s} re f\n`;
    }
    (p.text || []).forEach((line, i) => {
      const safe = String(line).replace(/[\\()]/g, (c) => '\\' + c);
      stream += `BT /F1 ${p.size || 28} Tf 0.1 0.1 0.4 rg 40 ${p.h - 60 - i * (p.size || 28) * 1.3} Td (${safe}) Tj ET\n`;
    });
    const contents = stream ? ` /Contents ${add(`<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}endstream`)} 0 R` : '';
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p.w} ${p.h}] /Resources << /Font << /F1 ${font} 0 R >> >>${contents} >>`));
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const at = [];
  objs.forEach((o, i) => {
    at.push(Buffer.byteLength(out, 'latin1'));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out, 'latin1');
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const a of at) out += `${String(a).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

module.exports = { makePdf };
