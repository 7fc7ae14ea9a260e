// The web fallback in a plain browser: no bridge, and page.route stands in for the service.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';

const SERVICE = 'https://app.quarrytide.example';
const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': 'authorization, content-type',
  'access-control-allow-methods': 'GET, POST',
};

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

// Opens the services scene outside the desktop application. `service(path, request)` answers
// {status, body}; every request that reaches the service is recorded in `requests`.
async function openWeb(service, storage) {
  const t = await h.open({ scene: 'services', desktop: false, storage });
  const requests = [];
  await t.page.route(`${SERVICE}/**`, async (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const path = new URL(request.url()).pathname;
    requests.push({ path, body: request.postDataJSON(), authorization: request.headers().authorization ?? null });
    const { status = 200, body = {} } = service(path, request) ?? {};
    return route.fulfill({ status, headers: { ...CORS, 'content-type': 'application/json' }, body: JSON.stringify(body) });
  });
  t.requests = requests;
  t.run = (command, args) =>
    t.page.evaluate(
      async ([c, a]) => {
        try {
          return { ok: await window.__scene.invokeCommand(c, a) };
        } catch (e) {
          return { name: e.name, message: e.message, rawMessage: e.rawMessage };
        }
      },
      [command, args],
    );
  t.tokens = () =>
    t.page.evaluate(() => {
      const pick = (s) => ({ access: s.getItem('xqlink_access_token'), refresh: s.getItem('xqlink_refresh_token') });
      return { session: pick(sessionStorage), local: pick(localStorage) };
    });
  return t;
}

const none = { access: null, refresh: null };

test('a status 500 from the service shows the server-failure message', async () => {
  const t = await openWeb(() => ({ status: 500, body: null }));
  assert.deepEqual(await t.run('list_rooms'), {
    name: 'ClientCommandError',
    message: 'The server could not complete the request. Try again in a moment.',
    rawMessage: 'HTTP 500',
  });
  assert.deepEqual(t.requests.map((r) => r.path), ['/api/desktop-transfer/v1/rooms']);
  t.assertClean();
  await t.close();
});

test('sign-in without remember keeps no refresh token, and no token reaches local storage', async () => {
  const t = await openWeb(() => ({ body: { accessToken: 'acc', refreshToken: 'ref', user: { email: 'u@x' } } }), {
    // left behind by an older version
    local: { xqlink_access_token: 'old-a', xqlink_refresh_token: 'old-r' },
  });
  assert.deepEqual(await t.tokens(), { session: none, local: none }, 'old entries removed at start');
  await t.run('login', { input: { email: 'u@x', password: 'pw', remember: false } });
  assert.deepEqual(await t.tokens(), { session: { access: 'acc', refresh: null }, local: none });
  await t.run('login', { input: { email: 'u@x', password: 'pw', remember: true } });
  assert.deepEqual(await t.tokens(), { session: { access: 'acc', refresh: 'ref' }, local: none });
  assert.deepEqual(t.requests[0], {
    path: '/api/desktop-transfer/v1/auth/login',
    body: { email: 'u@x', password: 'pw' },
    authorization: null,
  });
  t.assertClean();
  await t.close();
});

test('restore without a refresh token answers signed out without a request', async () => {
  const t = await openWeb(() => ({ body: {} }), { session: { xqlink_access_token: 'stale' } });
  assert.deepEqual(await t.run('restore_session'), { ok: { restored: false } });
  assert.deepEqual(t.requests, []);
  assert.deepEqual(await t.tokens(), { session: none, local: none });
  t.assertClean();
  await t.close();
});

test('a failed sign-out still clears both tokens', async () => {
  const t = await openWeb(() => ({ status: 502, body: { error: 'bad gateway' } }), {
    session: { xqlink_access_token: 'a', xqlink_refresh_token: 'r' },
  });
  assert.deepEqual(await t.run('logout'), { name: 'ClientCommandError', message: 'bad gateway', rawMessage: 'bad gateway' });
  assert.deepEqual(t.requests, [{ path: '/api/desktop-transfer/v1/auth/logout', body: { refreshToken: 'r' }, authorization: null }]);
  assert.deepEqual(await t.tokens(), { session: none, local: none });
  // the next start cannot sign the user back in
  assert.deepEqual(await t.run('restore_session'), { ok: { restored: false } });
  assert.equal(t.requests.length, 1);
  t.assertClean();
  await t.close();
});

test('a launch link for another server is refused and its token never sent', async () => {
  const t = await openWeb(() => ({ body: { accessToken: 'scoped', roomId: 'r', mediaIds: [] } }));
  const text =
    'This link targets https://elsewhere.example, but Lanternwick is connected to https://app.quarrytide.example. Change Connection settings before opening it';
  assert.deepEqual(
    await t.run('claim_lanternwick_launch', { input: { server: 'https://elsewhere.example', launchToken: 'secret', enqueueDownload: false } }),
    { name: 'ClientCommandError', message: text, rawMessage: text },
  );
  assert.deepEqual(t.requests, []);
  // the connected server itself is claimed
  const ok = await t.run('claim_lanternwick_launch', { input: { server: `${SERVICE}/`, launchToken: 'secret', enqueueDownload: false } });
  assert.deepEqual(ok.ok.transferIds, []);
  assert.deepEqual(t.requests, [{ path: '/api/desktop-transfer/v1/auth/lanternwick/claim', body: { launchToken: 'secret' }, authorization: null }]);
  t.assertClean();
  await t.close();
});
