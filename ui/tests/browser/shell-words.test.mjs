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

const queued = (id, fields) => ({
  attempts: 0, error: null, fileName: `${id}.bin`, folderPath: null, id, jobId: 'j1', kind: 'download', lastRetryAt: null,
  localPath: `/home/ed/Downloads/${id}.bin`, mediaId: null, remoteId: null, roomId: 'room-a', sourceModifiedNs: null,
  state: 'queued', storageBackend: null, totalBytes: 1000, transferStrategy: null, transferredBytes: 0,
  updatedAt: '2026-01-15T11:00:00Z', ...fields,
});
const retryJob = { createdAt: null, destinationPath: '/home/ed/Downloads', folderPath: null, id: 'j1', kind: 'download', label: 'Two files', roomId: 'room-a', updatedAt: null };

test('"Retry failed" counts what it retried and tells a failed requeue by its own reason once the row holds it', async () => {
  // Two stopped transfers; the requeue of big-200MB fails. The first poll after the answer still
  // shows its row failed without a reason, the next one with the reason the native side wrote.
  let phase = 'before';
  let pollsAfter = 0;
  const t = await openShell(
    accountCommands([ROOM_A], {
      queue_status: () => {
        if (phase === 'before') {
          return {
            jobs: [retryJob],
            transfers: [
              queued('small', { state: 'failed', error: 'The app closed before this transfer finished' }),
              queued('big-200MB', { state: 'failed', error: 'The app closed before this transfer finished' }),
            ],
          };
        }
        pollsAfter += 1;
        return {
          jobs: [retryJob],
          transfers: [queued('small', { state: 'running' }), queued('big-200MB', { state: 'failed', error: pollsAfter > 1 ? 'not found' : null })],
        };
      },
      retry_all_failed: () => {
        phase = 'after';
        return 1;
      },
    }),
  );
  const retry = t.page.getByRole('button', { name: 'Retry failed' });
  await t.page.locator('.transfer-job-card').waitFor();
  await t.page.waitForFunction(() => !document.querySelector('.transfer-drawer-actions button')?.hasAttribute('disabled'));
  await retry.click();
  await t.page.locator('.toast-message', { hasText: 'Retrying 2 stopped transfers.' }).waitFor();
  const failure = t.page.locator('.toast-message', { hasText: 'The retry of big-200MB.bin failed' });
  await failure.waitFor();
  assert.match(await failure.textContent(), /The server could not find this room or file/);
  for (let i = 0; i < 300 && pollsAfter < 4; i += 1) await new Promise((ok) => setTimeout(ok, 20));
  const texts = await t.page.locator('.toast-message').allTextContents();
  assert.deepEqual(texts.filter((s) => s.includes('retry of') || s.includes('failed again')), [await failure.textContent()]);
  assert.equal(texts.some((s) => /no reason was given|app closed/i.test(s)), false);
  t.assertClean();
  await t.close();
});
