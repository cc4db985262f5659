'use strict';
// A sound server of the test's own: null sinks in a private runtime folder,
// so tests running side by side never share one.
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const { tempDir } = require('./program');
const { waitFor } = require('./net');

// Sinks by name, the first the default output; `inputs` names an input made
// from each sink's sound (what the sink plays is what the input hears: the
// page lists no sink monitors among its inputs), the first the default one.
// Resolves to {env (for the
// program), pactl(...args), play(sink, file) (a running player), record(sink,
// ms) (the peak that reached it), close()}.
async function soundServer(sinks, inputs = {}) {
  const run = tempDir('trelvix-pulse-');
  fs.chmodSync(run, 0o700);
  const env = { ...process.env, XDG_RUNTIME_DIR: run, PULSE_RUNTIME_PATH: path.join(run, 'pulse') };
  const proc = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '--log-target=stderr',
    '--load=module-native-protocol-unix', ...sinks.map((s) => `--load=module-null-sink sink_name=${s}`),
    ...Object.entries(inputs).map(([name, sink]) => `--load=module-remap-source source_name=${name} master=${sink}.monitor`)],
  { env, stdio: 'ignore' });
  const last = sinks[sinks.length - 1];
  await waitFor(() => {
    try { return execFileSync('pactl', ['list', 'short', 'sinks'], { env }).toString().includes(last); } catch { return false; }
  }, 10000, 'the sound server did not start');
  const input = Object.keys(inputs)[0];
  if (input) execFileSync('pactl', ['set-default-source', input], { env });
  const players = [];
  return {
    env: { XDG_RUNTIME_DIR: run, PULSE_RUNTIME_PATH: env.PULSE_RUNTIME_PATH },
    pactl: (...args) => execFileSync('pactl', args, { env }).toString(),
    play(sink, file) {
      const p = spawn('paplay', ['-d', sink, file], { env, stdio: 'ignore' });
      players.push(p);
      return p;
    },
    // Largest absolute 16-bit sample that reached the sink in ms.
    record(sink, ms) {
      // parec runs until the time limit ends it.
      const raw = spawnSync('timeout', [String(ms / 1000), 'parec', '--latency-msec=20', '-d', sink + '.monitor', '--raw',
        '--format=s16le', '--channels=1', '--rate=48000'], { env, maxBuffer: 1 << 26 }).stdout;
      let peak = 0;
      for (let i = 0; i + 1 < raw.length; i += 2) peak = Math.max(peak, Math.abs(raw.readInt16LE(i)));
      return peak;
    },
    close() {
      for (const p of players) if (p.exitCode === null) p.kill('SIGKILL');
      proc.kill('SIGTERM');
      fs.rmSync(run, { recursive: true, force: true });
    },
  };
}

module.exports = { soundServer };
