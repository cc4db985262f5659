// Loads front-end scripts into a fresh vm context, the way a page loads them:
// one after another in one global scope. TRELVIX_SRC points at another
// front-end folder (a build's copy, for example).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SRC = process.env.TRELVIX_SRC || path.join(__dirname, '..', '..', '..', 'src');

function load(files, globals = {}) {
  const ctx = vm.createContext(Object.assign({ console }, globals));
  for (const f of files) {
    vm.runInContext(fs.readFileSync(path.join(SRC, f), 'utf8'), ctx, { filename: f });
  }
  return ctx;
}

// Values made inside a context have that context's prototypes; a JSON round
// trip gives plain values of this realm that deepStrictEqual can compare.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

module.exports = { load, plain, SRC };
