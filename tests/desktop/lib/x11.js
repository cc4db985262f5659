'use strict';
// What the X server shows: top-level windows with their titles and geometry.
const { execFileSync } = require('node:child_process');

// [{id, title, x, y, width, height}] of the named windows on the display.
function windows() {
  // The query fails when a window goes while it is being read: ask again.
  let out;
  for (let tries = 0; ; tries++) {
    try {
      out = execFileSync('xwininfo', ['-root', '-tree', '-int'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
      break;
    } catch (e) {
      if (tries >= 4) throw e;
    }
  }
  const list = [];
  const re = /^\s+(\d+) "((?:[^"\\]|\\.)*)": \([^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/;
  for (const line of out.split('\n')) {
    const m = re.exec(line);
    if (m) list.push({ id: +m[1], title: m[2], width: +m[3], height: +m[4], x: +m[5], y: +m[6] });
  }
  return list;
}

module.exports = { windows };

// Xvfb has no window manager, and full screen is the window manager's job.
// Starts one on the test's display for as long as the caller needs it.
async function withWindowManager(fn) {
  const { spawn } = require('node:child_process');
  const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
  let ended = false;
  const gone = new Promise((resolve) => wm.on('exit', () => { ended = true; resolve(); }));
  // Running once it names itself on the root window, however long that takes.
  const named = () => {
    try {
      const id = /window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
      return !!id && /_NET_WM_NAME/.test(execFileSync('xprop', ['-id', id[1], '_NET_WM_NAME'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
    } catch {
      return false;
    }
  };
  while (!ended && !named()) await new Promise((r) => setTimeout(r, 50));
  if (ended) throw new Error('the window manager did not start');
  try {
    return await fn();
  } finally {
    wm.kill('SIGTERM');
    await gone;
  }
}

module.exports.withWindowManager = withWindowManager;

// The icon sizes a window offers to the desktop, e.g. ['16x16', '32x32'].
function iconSizes(id) {
  const out = execFileSync('xprop', ['-id', String(id), '_NET_WM_ICON'], { encoding: 'utf8' });
  return [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
}

module.exports.iconSizes = iconSizes;

// The screen's pixels in a rectangle, one grey byte each, as the X server
// shows them (menus and popups included; the pointer left out).
function grabGray(x, y, width, height) {
  return execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0',
    '-video_size', `${width}x${height}`, '-i', `${process.env.DISPLAY}+${x},${y}`,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: width * height + 1024 });
}

module.exports.grabGray = grabGray;

// The screen's pixels in a rectangle as [r, g, b] bytes, as grabGray.
function grabRgb(x, y, width, height) {
  return execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'x11grab', '-draw_mouse', '0',
    '-video_size', `${width}x${height}`, '-i', `${process.env.DISPLAY}+${x},${y}`,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: width * height * 3 + 1024 });
}

// Whether the window `id` is mapped and shown on the screen.
function viewable(id) {
  try {
    return /Map State:\s+IsViewable/.test(execFileSync('xwininfo', ['-id', String(id)], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
  } catch (e) {
    return false;
  }
}

module.exports.grabRgb = grabRgb;
module.exports.viewable = viewable;

// The window's WM_CLASS as [instance, class], and the process that owns it.
function windowClass(id) {
  const out = execFileSync('xprop', ['-id', String(id), 'WM_CLASS', '_NET_WM_PID'], { encoding: 'utf8' });
  const cls = /WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"/.exec(out);
  const pid = /_NET_WM_PID\(CARDINAL\) = (\d+)/.exec(out);
  return { instance: cls && cls[1], cls: cls && cls[2], pid: pid ? Number(pid[1]) : null };
}

module.exports.windowClass = windowClass;
