// The world of one end-to-end test file: its own X server, the demo service seeded for the file,
// a D-Bus session with an unlocked gnome-keyring, and WebKitWebDriver, whose sessions start the
// real application (through a wrapper that records the application's pid). Everything the file
// starts is stopped by its process id when the file ends; every wait is bounded.
//
// Paths come from the environment CTest sets (LANTERNWICK_APP_BINARY, LANTERNWICK_DEMO_SERVICE),
// else the debug build of this checkout. Run the suite with `ctest --preset debug -R ui_app`, or,
// after building the debug preset, `cd ui && node --test --test-concurrency=1 tests/app/`.

import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile, chmod } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Session, waitFor } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
const build = path.join(repo, 'build/debug');
export const appBinary = process.env.LANTERNWICK_APP_BINARY ?? path.join(build, 'app/lanternwick');
const demoBinary = process.env.LANTERNWICK_DEMO_SERVICE ??
  path.join(build, 'tests/helpers/lanternwick_demo_service');
const withKeyring = path.join(repo, 'tests/support/with-keyring');

const START_TIMEOUT_MS = 30_000;
const STOP_TIMEOUT_MS = 10_000;

// The demo service's accounts and the server origin variable the application reads.
export const DEMO_EMAIL = 'demo@quarrytide.example';
export const DEMO_PASSWORD = 'lanternwick-demo';
const SERVER_URL_VARIABLE = 'VAZUZOZOZE_ZADA_SERVER_URL';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Splits a stream into lines for `onLine`.
function lines(stream, onLine) {
  let rest = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    rest += chunk;
    let end;
    while ((end = rest.indexOf('\n')) >= 0) {
      onLine(rest.slice(0, end));
      rest = rest.slice(end + 1);
    }
  });
  stream.on('end', () => { if (rest) onLine(rest); });
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function shellQuote(text) {
  return `'${text.split("'").join(`'\\''`)}'`;
}

export class Environment {
  constructor(root) {
    this.root = root;
    this.home = path.join(root, 'home');
    this.dialogFile = path.join(root, 'dialogs.jsonl');
    this.pidFile = path.join(root, 'app.pid');
    this.wrapper = path.join(root, 'lanternwick-session');
    this.children = [];  // { name, child, group }
    this.output = [];    // the driver's (and so the application's) output lines
    this.demoReplies = [];
    this.demoWaiters = [];
    this.sessions = [];
  }

  spawnChild(name, command, args, options) {
    const child = spawn(command, args, { ...options, detached: true });
    const entry = { name, child, exited: false };
    child.on('exit', () => { entry.exited = true; });
    child.on('error', () => { entry.exited = true; });
    this.children.push(entry);
    return child;
  }

  async start(seed) {
    await writeFile(this.dialogFile, '');
    // Two lines: the pid, then the application in its place, so the test can signal it.
    await writeFile(this.wrapper, `#!/bin/sh\necho $$ > ${shellQuote(this.pidFile)}\n` +
      `exec ${shellQuote(appBinary)} "$@"\n`);
    await chmod(this.wrapper, 0o755);

    this.display = await this.startXvfb();
    this.origin = await this.startDemo(seed);
    this.port = await freePort();
    this.driverBase = `http://127.0.0.1:${this.port}`;
    const driver = this.spawnChild('driver', withKeyring, [
      'env', `DISPLAY=:${this.display}`, `${SERVER_URL_VARIABLE}=${this.origin}`,
      `LANTERNWICK_TEST_DIALOGS=${this.dialogFile}`, 'NO_AT_BRIDGE=1',
      'WebKitWebDriver', `--port=${this.port}`,
    ], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, LANTERNWICK_KEYRING_HOME: this.home },
    });
    lines(driver.stdout, (line) => this.output.push(line));
    lines(driver.stderr, (line) => this.output.push(line));
    await waitFor('WebKitWebDriver to answer /status', async () => {
      const reply = await fetch(`${this.driverBase}/status`, { signal: AbortSignal.timeout(2000) });
      return reply.ok && (await reply.json()).value?.ready;
    }, { timeoutMs: START_TIMEOUT_MS });
  }

  async startXvfb() {
    const xvfb = this.spawnChild('xvfb', 'Xvfb',
      ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1200x24'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    const number = await withTimeout(new Promise((resolve, reject) => {
      let text = '';
      xvfb.stdio[3].setEncoding('utf8');
      xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
    }), START_TIMEOUT_MS, 'Xvfb to name its display');
    return number;
  }

  async startDemo(seed) {
    const args = [];
    if (seed) {
      const seedFile = path.join(this.root, 'seed.json');
      await writeFile(seedFile, JSON.stringify(seed));
      args.push('--seed', seedFile);
    }
    const demo = this.spawnChild('demo', demoBinary, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.demo = demo;
    let errors = '';
    demo.stderr.on('data', (chunk) => { errors += chunk; });
    const origin = await withTimeout(new Promise((resolve, reject) => {
      let first = true;
      lines(demo.stdout, (line) => {
        if (first) {
          first = false;
          resolve(line.trim());
          return;
        }
        const waiter = this.demoWaiters.shift();
        if (waiter) waiter(line); else this.demoReplies.push(line);
      });
      demo.on('exit', (code) => reject(new Error(`demo service ended with ${code}: ${errors}`)));
    }), START_TIMEOUT_MS, 'the demo service to print its origin');
    return origin;
  }

  // One command of the demo service (release, stalled N MS, count METHOD PATTERN): its reply.
  demoCommand(line, timeoutMs = 60_000) {
    const reply = new Promise((resolve) => {
      const ready = this.demoReplies.shift();
      if (ready !== undefined) resolve(ready); else this.demoWaiters.push(resolve);
    });
    this.demo.stdin.write(`${line}\n`);
    return withTimeout(reply, timeoutMs, `demo command ${line}`);
  }

  // The answers of the next dialogs, in order: a list of paths, or null for a cancel.
  async scriptDialogs(...answers) {
    const old = await readFile(this.dialogFile, 'utf8');
    await writeFile(this.dialogFile, old + answers.map((a) => `${JSON.stringify(a)}\n`).join(''));
  }

  // A WebDriver session: the application, started with --automation and `args`.
  async session(args = []) {
    await rm(this.pidFile, { force: true });
    const session = await Session.create(this.driverBase, {
      binary: this.wrapper, args: ['--automation', ...args],
    });
    this.sessions.push(session);
    session.appPid = Number(await waitFor('the application pid', async () =>
      (await readFile(this.pidFile, 'utf8')).trim()));
    await waitFor('our page', async () => (await session.url()).startsWith('lanternwick://'));
    return session;
  }

  // Ends the application at once (SIGKILL) and waits until it is gone.
  async killApp(session) {
    process.kill(session.appPid, 'SIGKILL');
    await waitFor('the application to die', async () => !alive(session.appPid));
    session.closed = true;
    // The driver still holds the dead session; ending it lets a new one start.
    await fetch(`${this.driverBase}/session/${session.id}`,
      { method: 'DELETE', signal: AbortSignal.timeout(10_000) }).catch(() => {});
  }

  // The console lines of the application that report errors (policy refusals included).
  consoleErrors() {
    return this.output.filter((line) => line.includes('CONSOLE') && line.includes('ERROR'));
  }

  async stop() {
    for (const session of this.sessions) {
      await withTimeout(session.close(), STOP_TIMEOUT_MS, 'closing a session').catch(() => {});
      if (session.appPid && alive(session.appPid)) {
        try { process.kill(session.appPid, 'SIGKILL'); } catch { /* gone meanwhile */ }
      }
    }
    // Each child leads its own process group: the keyring, the bus and WebKit's helpers follow.
    for (const entry of this.children.reverse()) {
      const group = entry.child.pid;
      if (!group) continue;
      try { process.kill(-group, 'SIGTERM'); } catch { /* already gone */ }
      const deadline = Date.now() + STOP_TIMEOUT_MS;
      while (!entry.exited && Date.now() < deadline) await sleep(50);
      try { process.kill(-group, 'SIGKILL'); } catch { /* already gone */ }
    }
    await rm(this.root, { recursive: true, force: true });
  }
}

export async function startEnvironment({ seed } = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'lanternwick-e2e-'));
  const environment = new Environment(root);
  // Should the file end without its after hook (a crash), its process groups still go.
  process.once('exit', () => {
    for (const { child } of environment.children) {
      try { if (child.pid) process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    }
  });
  try {
    await environment.start(seed);
  } catch (error) {
    await environment.stop();
    throw error;
  }
  return environment;
}
