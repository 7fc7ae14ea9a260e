// The application itself under WebDriver: it starts, shows our page under the content-security
// policy it serves, keeps the framework's own commands behind the access list, and logs no
// console or policy error.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { alive, startEnvironment } from './harness.mjs';
import { waitFor } from './webdriver.mjs';

const POLICY =
  "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* " +
  'http://127.0.0.1:* http://[::1]:* ws://localhost:* ws://127.0.0.1:* ws://[::1]:*; img-src ' +
  "'self' asset: http://asset.localhost data: blob: https: http://localhost:* " +
  'http://127.0.0.1:* http://[::1]:*; media-src \'self\' asset: http://asset.localhost blob: ' +
  "https: http://localhost:* http://127.0.0.1:* http://[::1]:*; style-src 'self' " +
  "'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'none'; " +
  "frame-ancestors 'none'; form-action 'self'";

// Calls the bridge as the page's own script does and answers {ok} or {error}.
const BRIDGE_CALL = `
  const [cmd, args, done] = arguments;
  window.webkit.messageHandlers.lanternwick.postMessage({ cmd, args })
    .then((ok) => done({ ok }), (e) => done({ error: String(e && e.message !== undefined ? e.message : e) }));
`;

let world;
let session;

before(async () => {
  world = await startEnvironment();
  session = await world.session();
});

after(async () => {
  await world?.stop();
});

test('the application opens its own page in the main window', async () => {
  assert.equal(await session.url(), 'lanternwick://localhost/index.html');
  assert.match(await session.title(), /^Lanternwick · \S+$/);
  assert.equal(session.capabilities.browserName, 'Quarrytide Lanternwick');
  assert.match(session.capabilities.browserVersion, /^\d+\.\d+\.\d+$/);
  const rect = await session.windowRect();
  assert.deepEqual([rect.width, rect.height], [1280, 860]);
});

test('the page is served under the content-security policy and keeps it', async () => {
  const served = await session.executeAsync(`
    const done = arguments[0];
    fetch(location.href).then((r) => done(r.headers.get('content-security-policy')),
                              (e) => done('fetch failed: ' + e));
  `);
  assert.equal(served, POLICY);
  // The policy holds no script-src: an inline script falls back to 'self' and never runs; and the
  // page's prototype is frozen before its own scripts.
  const state = await session.execute(`
    return { frozen: Object.isFrozen(Object.prototype), evalBlocked: (() => {
      try { return (0, eval)('1') !== 1; } catch (e) { return true; } })() };
  `);
  assert.deepEqual(state, { frozen: true, evalBlocked: true });
});

test('framework commands outside the access list are refused by name', async () => {
  const emit = await session.executeAsync(BRIDGE_CALL,
    ['plugin:event|emit', { event: 'transfer-progress', payload: '{}' }]);
  assert.deepEqual(emit, { error: 'Command plugin:event|emit not allowed by ACL' });
  const listen = await session.executeAsync(BRIDGE_CALL,
    ['plugin:event|listen', { event: 'transfer-progress', handler: 1 }]);
  assert.equal(listen.error, undefined, 'listening to events stays allowed');
});

test('the end of the session ends the application; no console or policy error', async () => {
  // Whatever the page printed reached the driver by now; the session's end is the last step.
  await session.close();
  await waitFor('the application to exit', async () => !alive(session.appPid));
  assert.deepEqual(world.consoleErrors(), []);
});

test('a policy refusal reaches the console watch', async () => {
  // A plain-HTTP image from outside this computer is outside img-src; the refusal must show up
  // as the kind of line the other files fail on, or their clean checks would prove nothing.
  const probe = await world.session();
  const before = world.consoleErrors().length;
  const loaded = await probe.executeAsync(`
    const done = arguments[0];
    const img = new Image();
    img.onload = () => done('loaded');
    img.onerror = () => done('refused');
    img.src = 'http://192.0.2.1/probe.png';
  `);
  assert.equal(loaded, 'refused');
  await waitFor('a policy error line', async () =>
    world.consoleErrors().slice(before).some((line) => line.includes('SECURITY')));
  await probe.close();
});
