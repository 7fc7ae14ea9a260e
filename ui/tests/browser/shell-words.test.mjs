// What the main shell says when the service or the network is not there: the offline state while
// the shell reports it, and the room list's own reason.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, room } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOM_A = room('room-a', 'Alpha');

async function openShell(commands, props = {}) {
  const t = await h.open({ scene: 'main-shell', commands, storage: { local: { 'file-view-mode': 'list' } } });
  await t.page.evaluate((p) => window.__scene.mount(p), props);
  return t;
}

async function waitForListener(t, event) {
  for (let i = 0; i < 300 && t.listeners(event) === 0; i += 1) await new Promise((ok) => setTimeout(ok, 10));
  assert.ok(t.listeners(event) > 0, `the page listens to ${event}`);
}

test('the shell says it is offline while the network-status event says so', async () => {
  const t = await openShell(accountCommands([ROOM_A]));
  await t.page.locator('.room-button', { hasText: 'Alpha' }).waitFor();
  await waitForListener(t, 'network-status-change');
  const banner = t.page.getByRole('status').filter({ hasText: 'This computer is offline' });
  assert.equal(await banner.count(), 0);
  await t.emit('network-status-change', { circuit: 'closed', online: 'offline' });
  await banner.waitFor();
  assert.match(await banner.textContent(), /Transfers wait for the network and go on by themselves\./);
  await t.emit('network-status-change', { circuit: 'halfOpen', online: 'online' });
  await banner.waitFor({ state: 'detached' });
  t.assertClean();
  await t.close();
});

test('a room list that cannot be loaded names its reason in words', async () => {
  const t = await openShell(
    accountCommands([], {
      list_rooms: () => {
        throw new Error('circuit breaker open');
      },
    }),
  );
  const failed = t.page.locator('.room-list-failed');
  await failed.getByText('Rooms could not be loaded').waitFor();
  await failed.getByText('The service is not answering right now.', { exact: false }).waitFor();
  assert.equal(await failed.getByText('circuit breaker open').count(), 0);
  t.assertClean();
  await t.close();
});
