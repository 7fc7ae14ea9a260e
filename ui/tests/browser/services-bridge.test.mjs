import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const progress = {
  transfer_id: 't1',
  state: 'Running',
  bytes_transferred: 10,
  total_bytes: 100,
  speed_bps: 5,
  eta_seconds: null,
  chunks_completed: 0,
  chunks_total: 1,
};

test('an event reaches its subscriber until it unsubscribes', async () => {
  const t = await h.open({ scene: 'services' });
  await t.page.evaluate(() => window.__scene.subscribeAll());
  assert.equal(t.listeners('transfer-progress'), 1);
  assert.equal(await t.emit('transfer-progress', progress), true);
  await t.emit('deep-link-error', { rawUrl: 'quarrytide://bad' });
  await t.page.evaluate(() => window.__scene.unsubscribe('progress'));
  assert.equal(t.listeners('transfer-progress'), 0, 'the shell is told to stop sending');
  // the shell no longer sends it; a stray delivery must not reach the handler either
  await t.page.evaluate((p) => window.__lanternwickEmit('transfer-progress', JSON.stringify(p)), progress);
  assert.deepEqual(await t.page.evaluate(() => window.__scene.received), [
    ['transfer-progress', progress],
    ['deep-link-error', 'quarrytide://bad', 'Unknown error'],
  ]);
  t.assertClean();
  await t.close();
});

test('a rejected command arrives as a ClientCommandError; answers are parsed JSON', async () => {
  const t = await h.open({
    scene: 'services',
    commands: {
      list_rooms: () => {
        throw new Error('network error: connection refused');
      },
      get_backend_settings: () => ({ serverUrl: 'https://native.example', defaultServerUrl: 'https://app.quarrytide.example', isDefault: false }),
    },
  });
  const got = await t.page.evaluate(async () => {
    const s = window.__scene;
    const fail = async () => {
      try {
        await s.invokeCommand('list_rooms');
        return null;
      } catch (e) {
        return { isClient: s.isClientCommandError(e), command: e.command, raw: e.rawMessage, message: e.message };
      }
    };
    const before = await fail();
    const view = await s.getBackendSettings();
    return { before, view, after: await fail() };
  });
  assert.deepEqual(got.before, {
    isClient: true,
    command: 'list_rooms',
    raw: 'network error: connection refused',
    message: 'Cannot reach https://app.quarrytide.example. Check your connection or Connection settings and try again.',
  });
  assert.equal(got.view.serverUrl, 'https://native.example');
  assert.equal(
    got.after.message,
    'Cannot reach https://native.example. Check your connection or Connection settings and try again.',
  );
  assert.deepEqual(t.callsOf('list_rooms')[0].args, {});
  t.assertClean();
  await t.close();
});

test('outside the desktop application the subscriptions are no-ops and no intents are asked for', async () => {
  const t = await h.open({ scene: 'services', desktop: false });
  const got = await t.page.evaluate(async () => {
    const s = window.__scene;
    await s.subscribeAll();
    for (const which of ['progress', 'open', 'error']) s.unsubscribe(which);
    return { desktop: s.isDesktopRuntime(), intents: await s.fetchPendingDeepZeziIntents() };
  });
  assert.deepEqual(got, { desktop: false, intents: [] });
  t.assertClean();
  await t.close();
});
