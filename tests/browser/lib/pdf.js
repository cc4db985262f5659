// Documents made at test time: small PDFs (pages of given sizes in points,
// optionally a black square and lines of text, a correct cross-reference
// table) and flat OpenDocument presentations for the office program.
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

const xmlText = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// slides: [{text, hidden}], page size in cm (24 x 18 is 4:3) -> the text of a .fodp file
function flatOdp(slides, { w = 24, h = 18 } = {}) {
  const pages = slides.map((s, i) => `<draw:page draw:name="s${i + 1}" draw:master-page-name="Default"` +
    `${s.hidden ? ' draw:style-name="hid"' : ''}><draw:frame svg:x="2cm" svg:y="2cm" svg:width="${w - 4}cm" ` +
    `svg:height="4cm"><draw:text-box><text:p>${xmlText(s.text)}</text:p></draw:text-box></draw:frame></draw:page>`);
  return `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles/>
<office:automatic-styles>
<style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="${w}cm" fo:page-height="${h}cm" style:print-orientation="landscape"/></style:page-layout>
<style:style style:name="hid" style:family="drawing-page"><style:drawing-page-properties presentation:visibility="hidden"/></style:style>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PL"/></office:master-styles>
<office:body><office:presentation>
${pages.join('\n')}
</office:presentation></office:body>
</office:document>
`;
}

module.exports = { makePdf, flatOdp };
