'use strict';
// The program as people get it: installed into a prefix by the build's
// install rules, and as the Debian package made from the same rules. Reuses
// the finished build; nothing is compiled here.
const test = require('./lib/runner');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { BIN, launch, tempDir, gridDrawn } = require('./lib/program');
const x11 = require('./lib/x11');

const BUILD = path.dirname(BIN);
const ID = 'com.trelvix.app';
const VERSION = '0.20.2';
const SIZES = [16, 24, 32, 48, 64, 128, 256];
const root = tempDir('trelvix-install-');
const prefix = path.join(root, 'usr');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (r.error) throw r.error;
  return r;
}
function ok(cmd, args) {
  const r = run(cmd, args);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')} failed:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

// Every entry under `dir` as "d path", "f path", "x path" (an executable
// file) or "l path -> target", sorted.
function layout(dir) {
  const out = [];
  const walk = (rel) => {
    for (const name of fs.readdirSync(path.join(dir, rel))) {
      const r = rel ? `${rel}/${name}` : name;
      const p = path.join(dir, r);
      const st = fs.lstatSync(p);
      if (st.isSymbolicLink()) out.push(`l ${r} -> ${fs.readlinkSync(p)}`);
      else if (st.isDirectory()) { out.push(`d ${r}`); walk(r); }
      else out.push(`${st.mode & 0o111 ? 'x' : 'f'} ${r}`);
    }
  };
  walk('');
  return out.sort();
}

// The keys of a desktop entry's main group.
function desktopEntry(file) {
  const keys = {};
  let group = '';
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const g = /^\[(.*)\]$/.exec(line);
    if (g) group = g[1];
    else if (group === 'Desktop Entry' && /^[A-Za-z]+=/.test(line)) keys[line.slice(0, line.indexOf('='))] = line.slice(line.indexOf('=') + 1);
  }
  return keys;
}

test.before(() => ok('cmake', ['--install', BUILD, '--prefix', prefix]));
test.after(() => fs.rmSync(root, { recursive: true, force: true }));

test('the install puts the program, its tool links, the desktop entry, metainfo and icons in place', () => {
  const files = layout(prefix).filter((e) => !e.startsWith('d '));
  const tools = ['ffmpeg/ffmpeg', 'office/pdfinfo', 'office/pdftoppm', 'office/soffice'];
  assert.deepEqual(files, [
    'x bin/trelvix',
    ...tools.map((t) => `l lib/trelvix/${t} -> /usr/bin/${path.basename(t)}`),
    `f share/applications/${ID}.desktop`,
    ...SIZES.map((n) => `f share/icons/hicolor/${n}x${n}/apps/${ID}.png`),
    `f share/icons/hicolor/scalable/apps/${ID}.svg`,
    `f share/metainfo/${ID}.metainfo.xml`,
  ].sort());
  // The links lead to programs that run.
  for (const t of tools) fs.accessSync(path.join(prefix, 'lib/trelvix', t), fs.constants.X_OK);
  // Each icon is the size of its folder.
  for (const n of SIZES) {
    const png = fs.readFileSync(path.join(prefix, `share/icons/hicolor/${n}x${n}/apps/${ID}.png`));
    assert.equal(png.toString('latin1', 12, 16), 'IHDR');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [n, n], `${n} px icon`);
  }
  assert.match(fs.readFileSync(path.join(prefix, `share/icons/hicolor/scalable/apps/${ID}.svg`), 'utf8'), /^<svg [^>]*viewBox=/);
});

test('the desktop entry and the metainfo are valid and name the program', () => {
  const entry = path.join(prefix, `share/applications/${ID}.desktop`);
  const checked = run('desktop-file-validate', [entry]);
  assert.equal(checked.status, 0, checked.stdout + checked.stderr);
  assert.equal((checked.stdout + checked.stderr).trim(), '', 'no hints either');
  const keys = desktopEntry(entry);
  assert.equal(keys.Type, 'Application');
  assert.equal(keys.Name, 'Trelvix');
  assert.equal(keys.Comment, 'Trelvix: software de visuales en vivo');
  assert.equal(keys.Exec, 'trelvix');
  assert.equal(keys.Icon, ID);
  assert.equal(keys.StartupWMClass, ID);
  assert.ok(keys.GenericName);
  assert.deepEqual(keys.Categories.split(';').filter(Boolean).sort(), ['AudioVideo', 'Video']);

  // The tree check also ties the metainfo to the entry and the icons; no
  // network checks.
  ok('appstreamcli', ['validate-tree', '--no-net', '--pedantic', root]);
  const meta = fs.readFileSync(path.join(prefix, `share/metainfo/${ID}.metainfo.xml`), 'utf8');
  assert.match(meta, new RegExp(`<id>${ID.replace(/\./g, '\\.')}</id>`));
  assert.match(meta, new RegExp(`<launchable type="desktop-id">${ID}\\.desktop</launchable>`));
  assert.match(meta, new RegExp(`<release version="${VERSION}" date="\\d{4}-\\d{2}-\\d{2}"/>`));
});

test('the installed program draws its grid, finds the converter in its own folder and its windows carry the entry class', async () => {
  const app = await launch({ bin: path.join(prefix, 'bin/trelvix') });
  try {
    await gridDrawn(app.session);
    assert.deepEqual(await app.invoke('convert_available', {}), { ok: true, value: true });
    // Only the installed folder counts: with its link out of the way the
    // converter is gone, although the build tree still has one.
    const folder = path.join(prefix, 'lib/trelvix/ffmpeg');
    fs.renameSync(folder, folder + '-away');
    try {
      assert.deepEqual(await app.invoke('convert_available', {}), { ok: true, value: false });
    } finally {
      fs.renameSync(folder + '-away', folder);
    }
    assert.deepEqual(await app.invoke('convert_available', {}), { ok: true, value: true });

    const win = x11.windows().find((w) => w.title === 'Trelvix' && w.width === 1440 &&
      x11.windowClass(w.id).pid === app.proc.pid);
    assert.ok(win, 'the control window');
    const { instance, cls } = x11.windowClass(win.id);
    assert.equal(instance, desktopEntry(path.join(prefix, `share/applications/${ID}.desktop`)).StartupWMClass);
    assert.equal(cls.toLowerCase(), ID);
  } finally {
    await app.close();
  }
});

test('the Debian package holds the same layout and depends on the libraries and outside programs', () => {
  const out = path.join(root, 'package');
  ok('cpack', ['--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', out]);
  const arch = ok('dpkg', ['--print-architecture']).trim();
  const deb = path.join(out, `trelvix_${VERSION}_${arch}.deb`);
  assert.ok(fs.existsSync(deb), fs.readdirSync(out).join(', '));

  const info = ok('dpkg-deb', ['-I', deb]);
  assert.match(info, /^ Package: trelvix$/m);
  assert.match(info, new RegExp(`^ Version: ${VERSION.replace(/\./g, '\\.')}$`, 'm'));
  // Each dependency as its list of alternatives, versions left out.
  const depends = /^ Depends: (.*)$/m.exec(info)[1].split(',')
    .map((d) => d.split('|').map((a) => a.trim().replace(/\s*\(.*\)$/, '')));
  const needs = (name) => depends.some((alts) => alts.includes(name));
  for (const name of ['ffmpeg', 'poppler-utils', 'libreoffice-impress', 'gstreamer1.0-plugins-good',
    'libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libqrencode4', 'librtmidi6', 'liboscpack1', 'libbrotli1']) {
    assert.ok(needs(name), `depends on ${name}: ${JSON.stringify(depends)}`);
  }
  // The dependencies are met on this machine, which scripts/setup made ready
  // to run the program.
  ok('apt-get', ['install', '--simulate', '-qq', deb]);

  const unpacked = path.join(root, 'unpacked');
  ok('dpkg', ['-x', deb, unpacked]);
  assert.deepEqual(layout(unpacked), ['d usr', ...layout(prefix).map((e) => e.replace(/^(\w) /, '$1 usr/'))].sort());
});
