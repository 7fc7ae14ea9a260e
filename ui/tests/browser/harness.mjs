// The browser suites' fixture: a loopback server for ui/dist (the application) and
// tests/browser/.dist (the scenes, under /harness/), both with the application's content-security
// policy as a header; headless Chromium driven by playwright-core; and a fake of the desktop
// bridge routed to the test.
//
//   const h = await startHarness();                 // once per test file (before())
//   const t = await h.open({ scene: 'bridge', commands: { list_rooms: () => ({ rooms: [] }) } });
//   ... t.page, t.calls, t.emit(event, payload), t.clock ...
//   t.assertClean();                                // no console error, no policy violation
//   await t.close(); await h.stop();
//
// A command handler receives the call's args and returns the answer value, or throws (an Error or
// a text): the page's promise then rejects with that text, as the shell does. A command without a
// handler is refused with "Command {name} not found". "plugin:event|listen"/"unlisten" are
// answered null and recorded, so t.emit reaches only events the page listens to, as in the shell.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = resolve(here, '..', '..');
export const appDist = join(uiDir, 'dist');
export const harnessDist = join(here, '.dist');

// The application's policy, exactly as the shell serves it.
export const CSP =
  "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* " +
  'http://127.0.0.1:* http://[::1]:* ws://localhost:* ws://127.0.0.1:* ws://[::1]:*; img-src ' +
  "'self' asset: http://asset.localhost data: blob: https: http://localhost:* " +
  'http://127.0.0.1:* http://[::1]:*; media-src \'self\' asset: http://asset.localhost blob: ' +
  'https: http://localhost:* http://127.0.0.1:* http://[::1]:*; style-src \'self\' ' +
  "'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'none'; " +
  "frame-ancestors 'none'; form-action 'self'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

function serveFile(res, root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    res.writeHead(400, { 'Content-Security-Policy': CSP });
    res.end();
    return;
  }
  const rel = normalize(decoded).replace(/^(\.\.(\/|$))+/, '');
  let file = join(root, rel);
  if (!file.startsWith(root)) file = join(root, 'index.html');
  if (!existsSync(file) || rel === '/' || rel === '') file = join(root, 'index.html');
  if (!existsSync(file)) {
    res.writeHead(404, { 'Content-Security-Policy': CSP });
    res.end();
    return;
  }
  res.writeHead(200, {
    'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
    'Content-Security-Policy': CSP,
    'Cache-Control': 'no-store',
  });
  res.end(readFileSync(file));
}

function startServer() {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/favicon.ico') {
      res.writeHead(204);
      res.end();
    } else if (path === '/harness' || path.startsWith('/harness/')) {
      serveFile(res, harnessDist, path.slice('/harness'.length) || '/');
    } else {
      serveFile(res, appDist, path);
    }
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Chromium (not WebKit) reports the policy's [::1] sources as invalid: four console lines that
// say nothing about the page.
const IGNORED_CONSOLE = [
  /^The source list for the Content Security Policy directive '(connect-src|img-src|media-src)' contains an invalid source: '(http|ws):\/\/\[::1\]:\*'\. It will be ignored\.$/,
];

// In web mode the page calls the service (page.route in the tests) and a refused call is an
// expected answer, yet Chromium logs every non-2xx response as an error. Such lines are ignored
// for addresses outside the harness server only: a failed load of the page's own files still
// fails the test.
const REFUSED_RESPONSE = /^Failed to load resource: the server responded with a status of \d+/;

function isIgnored(msg, origin) {
  const text = msg.text();
  if (IGNORED_CONSOLE.some((re) => re.test(text))) return true;
  const url = msg.location()?.url ?? '';
  return REFUSED_RESPONSE.test(text) && url !== '' && !url.startsWith(`${origin}/`);
}

// The page side of the fake bridge: installed before the page's scripts, as the shell's are.
function bridgeInitScript() {
  Object.freeze(Object.prototype);
  const post = (message) =>
    window.__lanternwickTestBridge(message).then((reply) => {
      if (reply.ok) return reply.json;
      throw new Error(reply.error);
    });
  window.webkit = { messageHandlers: { lanternwick: { postMessage: post } } };
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`);
  });
}

function webInitScript() {
  Object.freeze(Object.prototype);
  document.addEventListener('securitypolicyviolation', (e) => {
    console.error(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`);
  });
}

export async function startHarness() {
  assert.ok(existsSync(join(appDist, 'index.html')), `no build in ${appDist}: run npm run build`);
  const server = await startServer();
  const origin = `http://127.0.0.1:${server.address().port}`;
  const executablePath = process.env.LANTERNWICK_CHROMIUM ?? '/usr/bin/chromium';
  assert.ok(existsSync(executablePath), `chromium is required for the browser suites (${executablePath})`);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });

  // options: scene (a harness scene) or path (of the application, default "/"); commands (fake
  // bridge handlers); desktop (default true: false opens the page as in a plain browser);
  // clock (default false: true installs page.clock before the page loads); viewport;
  // storage ({local: {...}, session: {...}} written before the page's scripts run).
  async function open(options = {}) {
    const desktop = options.desktop ?? true;
    const context = await browser.newContext({ viewport: options.viewport ?? { width: 1280, height: 860 } });
    const page = await context.newPage();
    const problems = [];
    const calls = [];
    const listening = new Map();
    const commands = { ...(options.commands ?? {}) };

    page.on('console', (msg) => {
      if (msg.type() === 'error' && !isIgnored(msg, origin)) problems.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));

    if (options.clock) await page.clock.install({ time: options.clockTime ?? new Date('2026-01-15T12:00:00Z') });
    if (options.storage) {
      await page.addInitScript((storage) => {
        for (const [k, v] of Object.entries(storage.local ?? {})) window.localStorage.setItem(k, v);
        for (const [k, v] of Object.entries(storage.session ?? {})) window.sessionStorage.setItem(k, v);
      }, options.storage);
    }
    if (desktop) {
      await page.exposeBinding('__lanternwickTestBridge', async (_source, message) => {
        const { cmd, args } = message;
        calls.push({ cmd, args });
        if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') {
          const n = listening.get(args.event) ?? 0;
          listening.set(args.event, cmd.endsWith('|listen') ? n + 1 : Math.max(0, n - 1));
          return { ok: true, json: 'null' };
        }
        if (cmd.startsWith('plugin:')) return { ok: false, error: `Command ${cmd} not allowed by ACL` };
        const h = commands[cmd];
        if (!h) return { ok: false, error: `Command ${cmd} not found` };
        try {
          const value = await (typeof h === 'function' ? h(args, calls) : h);
          return { ok: true, json: JSON.stringify(value === undefined ? null : value) };
        } catch (error) {
          return { ok: false, error: error instanceof Error ? error.message : String(error) };
        }
      });
      await page.addInitScript(bridgeInitScript);
    } else {
      await page.addInitScript(webInitScript);
    }

    const path = options.scene ? `/harness/?scene=${encodeURIComponent(options.scene)}` : (options.path ?? '/');
    await page.goto(origin + path);

    return {
      page,
      context,
      calls,
      commands,
      origin,
      // Calls of one command, in order.
      callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
      listeners: (event) => listening.get(event) ?? 0,
      // Delivers an event as the shell does: only while the page listens to it. The page applies
      // progress on its next frame: under the test's clock that frame is run here.
      emit: async (event, payload) => {
        if ((listening.get(event) ?? 0) === 0) return false;
        await page.evaluate(([e, text]) => window.__lanternwickEmit?.(e, text), [event, JSON.stringify(payload)]);
        if (options.clock) await page.clock.runFor(16);
        return true;
      },
      problems,
      assertClean: () => assert.deepEqual(problems, [], 'console or policy errors'),
      close: () => context.close(),
    };
  }

  return {
    origin,
    browser,
    open,
    stop: async () => {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
}
