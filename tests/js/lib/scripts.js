// Loads front-end plain scripts into one fresh vm context, in order, the way
// the pages load them, and returns that context (its globals are the scripts').
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SRC = path.join(__dirname, '..', '..', '..', 'src');

function loadScripts(names, globals = {}) {
  const ctx = vm.createContext({ console, ...globals });
  for (const name of names) {
    const file = path.join(SRC, name);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

// Values made inside the context have that context's prototypes; strict deep
// comparison needs them copied into this realm first.
const plain = (v) => JSON.parse(JSON.stringify(v));

module.exports = { loadScripts, plain, SRC };
