// Small PDFs made at test time: pages of given sizes in points, each
// optionally with a black square, and a correct cross-reference table.
'use strict';

// pages: [{w, h, square: [x, y, side] | undefined}] -> Buffer
function makePdf(pages) {
  const objs = [];
  const add = (text) => { objs.push(text); return objs.length; };
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add(null); // the page tree, once the pages are known
  const kids = [];
  for (const p of pages) {
    let contents = '';
    if (p.square) {
      const [x, y, s] = p.square;
      const stream = `0 0 0 rg ${x} ${y} ${s} ${s} re f`;
      contents = ` /Contents ${add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`)} 0 R`;
    }
    kids.push(add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${p.w} ${p.h}]${contents} >>`));
  }
  objs[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const at = [];
  objs.forEach((o, i) => {
    at.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const a of at) out += `${String(a).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

module.exports = { makePdf };
