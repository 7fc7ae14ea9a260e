// The main shell when the native side refuses: a room whose files cannot be listed, a room list
// that cannot be loaded and a launch link whose files cannot be resolved each end in a state the
// screen shows, not only in a toast that goes away.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room, waitForToast } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOM_A = room('room-a', 'Alpha');
const ROOM_B = room('room-b', 'Bravo');

async function openShell(commands, props = {}) {
  const t = await h.open({ scene: 'main-shell', commands, storage: { local: { 'file-view-mode': 'list' } } });
  await t.page.evaluate((p) => window.__scene.mount(p), props);
  return t;
}

const listed = manifest();

test('a room whose files cannot be listed shows the failure, offers Retry and downloads nothing', async () => {
  const failing = new Set(['room-b']);
  const t = await openShell(
    accountCommands([ROOM_A, ROOM_B], {
      list_manifest: (args) => {
        if (failing.has(args.roomId)) throw new Error('room access denied');
        return listed(args);
      },
    }),
  );
  const page = t.page;
  await page.locator('[data-file-id="f1"]').click();
  await page.locator('.room-button', { hasText: 'Bravo' }).click();
  await page.getByText('Files could not be loaded').waitFor();
  assert.equal(await page.locator('[data-file-id]').count(), 0, "Alpha's files are gone");
  assert.equal(await page.getByText('Empty folder').count(), 0);
  assert.ok(await page.locator('.btn-download').isDisabled());

  failing.clear();
  await page.getByRole('button', { name: 'Retry', exact: true }).click();
  await page.locator('[data-file-id="f1"]').waitFor();
  assert.equal(await page.getByText('Files could not be loaded').count(), 0);
  assert.deepEqual(t.callsOf('list_manifest').slice(-2).map((c) => c.args), [{ roomId: 'room-b' }, { roomId: 'room-b' }]);
  t.assertClean();
  await t.close();

  // The first load of the first room fails alike.
  const first = await openShell(
    accountCommands([ROOM_A], {
      list_manifest: () => {
        throw new Error('timed out');
      },
    }),
  );
  await first.page.getByText('Files could not be loaded').waitFor();
  assert.equal(await first.page.getByText('Empty folder').count(), 0);
  first.assertClean();
  await first.close();
});

test('a room list that cannot be loaded says so after its toast, and Retry loads it', async () => {
  let fail = true;
  const t = await openShell(
    accountCommands([], {
      list_rooms: () => {
        if (fail) throw new Error('timed out');
        return { rooms: [ROOM_A] };
      },
    }),
  );
  const page = t.page;
  await page.getByText('Rooms could not be loaded').waitFor();
  assert.equal(await page.getByText('No rooms are available for this session.').count(), 0);
  fail = false;
  await page.locator('.sidebar').getByRole('button', { name: 'Retry', exact: true }).click();
  await page.locator('.room-button', { hasText: 'Alpha' }).waitFor();
  assert.equal(await page.getByText('Rooms could not be loaded').count(), 0);
  t.assertClean();
  await t.close();
});

test('a launch link whose files cannot be resolved ends on the panel with the error', async () => {
  const linkRoom = room('link-1', 'Reel', { accessLevel: 'LANTERNWICK', storageBackend: 'bunny', viewerCanUpload: false });
  const t = await h.open({
    scene: 'main-shell',
    commands: accountCommands([], {
      restore_session: { restored: true, sessionType: 'zezi', label: 'Reel', resumedTransfers: 0 },
      list_manifest: () => {
        throw new Error('room access denied');
      },
    }),
  });
  await t.page.evaluate(
    ([r, c]) => window.__scene.mount({ initialRoomId: r.id, seedRoom: r, seedLanternwickClaim: c }),
    [linkRoom, { roomId: 'link-1', label: 'Reel', mediaIds: [], displayFolderPath: null, folderPath: 'raw' }],
  );
  const panel = t.page.locator('.download-browser-panel');
  await waitForToast(t.page, 'Access denied for this room or link scope.');
  await panel.getByText('Access denied for this room or link scope.').waitFor();
  assert.equal(await panel.getByText('Preparing files…').count(), 0);
  assert.equal(await panel.locator('.spinner').count(), 0);
  assert.equal(await t.page.getByRole('dialog').count(), 0);
  t.assertClean();
  await t.close();
});
