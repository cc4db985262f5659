'use strict';
// A small W3C WebDriver client over node's fetch, for WebKitWebDriver.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const { freePort, waitFor } = require('./net');

const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'; // W3C web element reference

class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value && value.error}: ${value && value.message}`);
    this.status = status;
    this.value = value;
  }
}

// Longer than any script timeout a session sets: a driver that stops
// answering fails the test instead of holding the run.
const REQUEST_MS = 180000;

async function request(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(REQUEST_MS),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await r.json().catch(() => ({}));
  if (!r.ok) throw new WebDriverError(r.status, json.value);
  return json.value;
}

class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  cmd(method, path, body) {
    return request(this.driver.base, method, `/session/${this.id}${path}`, body);
  }
  // Runs `fn` (a function or its source) in the page with JSON-able args.
  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: body(fn), args });
  }
  // `fn` gets the args and then `done`; its value comes back.
  executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: body(fn), args });
  }
  // Awaits the promise `fn` returns in the page: {ok, value} or {ok: false, error}.
  async evaluate(fn, ...args) {
    const src = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn.toString()})(...Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value: value === undefined ? null : value }),
              (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`;
    return this.cmd('POST', '/execute/async', { script: src, args });
  }
  // As `evaluate`, for a value the caller needs: a failure in the page fails
  // the caller with the page's error.
  async run(fn, ...args) {
    const r = await this.evaluate(fn, ...args);
    assert.ok(r.ok, r.error);
    return r.value;
  }
  // The reference of the first element that matches `css`.
  async element(css) {
    return (await this.cmd('POST', '/element', { using: 'css selector', value: css }))[ELEMENT];
  }
  // A real pointer click on `css`. Pages that redraw may replace the element
  // between the look-up and the click: a stale one is looked up again up to
  // `retries` times, `pause` ms apart.
  async click(css, { retries = 0, pause = 200 } = {}) {
    for (let i = 0; ; i++) {
      try {
        await this.cmd('POST', `/element/${await this.element(css)}/click`, {});
        return;
      } catch (e) {
        if (i >= retries || !/stale element/.test(e.message)) throw e;
        await new Promise((r) => setTimeout(r, pause));
      }
    }
  }
  title() { return this.cmd('GET', '/title'); }
  url() { return this.cmd('GET', '/url'); }
  windowHandle() { return this.cmd('GET', '/window'); }
  windowHandles() { return this.cmd('GET', '/window/handles'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  closeWindow() { return this.cmd('DELETE', '/window'); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }
  navigate(url) { return this.cmd('POST', '/url', { url }); }
  async screenshot() { return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64'); }
  delete() { return this.cmd('DELETE', ''); }
}

function body(fn) {
  return typeof fn === 'function' ? `return (${fn.toString()}).apply(null, arguments);` : fn;
}

class WebDriver {
  constructor(proc, base) {
    this.proc = proc;
    this.base = base;
  }
  static async start() {
    const port = await freePort();
    const proc = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'ignore', 'pipe'] });
    proc.stderr.resume();
    const base = `http://127.0.0.1:${port}`;
    await waitFor(async () => {
      const r = await fetch(base + '/status').catch(() => null);
      return r && r.ok;
    }, 10000, 'WebDriver did not start');
    return new WebDriver(proc, base);
  }
  async newSession(capabilities) {
    const v = await request(this.base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(this, v.sessionId);
  }
  stop() {
    if (this.proc.exitCode === null) this.proc.kill('SIGTERM');
  }
}

module.exports = { WebDriver, Session, WebDriverError, ELEMENT };
