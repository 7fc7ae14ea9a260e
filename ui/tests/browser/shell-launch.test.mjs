import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, waitForToast } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const LINK_ROOM = {
  id: 'link-1',
  roomId: 'link-1',
  name: 'Reel',
  slug: 'link-1',
  accessLevel: 'LANTERNWICK',
  reviewRoomId: null,
  storageBackend: 'bunny',
  viewerCanUpload: false,
  viewerCanDownload: true,
  subroomId: null,
  subroomSlug: null,
  subroomName: null,
};

async function openLaunch(claim, extra = {}) {
  const commands = accountCommands([], {
    restore_session: { restored: true, sessionType: 'zezi', label: 'Reel', resumedTransfers: 0 },
    enqueue_download: (args) => ({ jobId: 'job-l', transferIds: args.input.mediaIds }),
    ...extra,
  });
  const t = await h.open({ scene: 'main-shell', commands });
  await t.page.evaluate(
    ([room, c]) => window.__scene.mount({ initialRoomId: room.id, seedRoom: room, seedLanternwickClaim: c }),
    [LINK_ROOM, claim],
  );
  return t;
}

test('a launch claim of more than 10,000 ids fails before anything is queued', async () => {
  const ids = Array.from({ length: 10_001 }, (_, i) => `m${i}`);
  const t = await openLaunch({ roomId: 'link-1', label: 'Reel', mediaIds: ids, folderPath: null });
  await waitForToast(t.page, 'This link contains more than 10,000 files. Open a narrower folder in Brackenfold.');
  assert.equal(await t.page.getByRole('dialog').count(), 0);
  assert.equal(t.callsOf('enqueue_download').length, 0);
  t.assertClean();
  await t.close();
});

test('a claim of a folder whose shown folder is empty tries its own folder, then downloads', async () => {
  const files = [
    { id: 'r1', originalName: 'one.mov', folderPath: 'raw/b', fileSize: '1', mediaKind: 'video' },
    { id: 'r2', originalName: 'two.mov', folderPath: 'raw/b', fileSize: '1', mediaKind: 'video' },
  ];
  const t = await openLaunch(
    { roomId: 'link-1', label: 'Reel', mediaIds: [], displayFolderPath: 'Shown/A', folderPath: '/raw//b/' },
    { list_manifest: manifest({ files, folders: ['raw', 'raw/b'] }) },
  );
  const dialog = t.page.getByRole('dialog');
  await dialog.getByText('Reel (2 files)').waitFor();
  const folders = t.callsOf('list_manifest').map((c) => c.args.folder).filter((f) => f !== undefined);
  assert.deepEqual(folders, ['Shown/A', 'raw/b']);
  await dialog.getByRole('button', { name: 'Download', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(t.callsOf('enqueue_download')[0].args.input, {
    roomId: 'link-1',
    mediaIds: ['r1', 'r2'],
    destinationDir: '/home/ed/Downloads',
    label: 'Reel (2 files)',
  });
  // The launch panel stands in place of the browser and follows the queued job.
  await t.page.locator('.download-browser-panel').getByText('Added to Transfers.').waitFor();
  t.assertClean();
  await t.close();
});

test('a claim with nothing to download says so on the panel and in a toast', async () => {
  const t = await openLaunch(
    { roomId: 'link-1', label: 'Reel', mediaIds: [], displayFolderPath: null, folderPath: '' },
    { list_manifest: manifest({ files: [], folders: [] }) },
  );
  await waitForToast(t.page, 'This link contains no downloadable files');
  await t.page.locator('.download-browser-panel').getByText('This link contains no downloadable files.').waitFor();
  assert.deepEqual(
    t.callsOf('list_manifest').map((c) => c.args).at(-1),
    { roomId: 'link-1' },
  );
  t.assertClean();
  await t.close();
});

test('a launch link opened while signed in is claimed without a download and offered in the dialog', async () => {
  let fail = true;
  const commands = accountCommands([], {
    list_rooms: { rooms: [] },
    claim_lanternwick_launch: (args) => {
      if (fail) throw new Error('This link targets https://a.example, but Lanternwick is connected to https://b.example. Change Connection settings before opening it');
      return {
        claim: { roomId: 'link-9', label: 'Dailies', reviewRoomId: null, storageBackend: null, mediaIds: [' m1', 'm2', 'm1'], folderPath: null, displayFolderPath: null },
        jobId: null,
        transferIds: [],
        echo: args.input,
      };
    },
  });
  const t = await h.open({ path: '/', commands });
  await t.page.getByText('No rooms are available for this session.').waitFor();
  const link = (n) => ({ action: 'download', server: 'https://a.example', launchToken: `tok-${n}`, mediaIds: [], rawUrl: `quarrytide://download?n=${n}` });
  await t.emit('deep-link-open', link(1));
  await waitForToast(t.page, 'This link targets https://a.example');
  fail = false;
  await t.emit('deep-link-open', link(2));
  const dialog = t.page.getByRole('dialog');
  await dialog.getByText('Dailies (2 files)').waitFor();
  assert.deepEqual(t.callsOf('claim_lanternwick_launch').at(-1).args.input, {
    server: 'https://a.example',
    launchToken: 'tok-2',
    enqueueDownload: false,
  });
  // The link room replaces the account's rooms, and the panel waits for the destination.
  await t.page.locator('.room-button', { hasText: 'Dailies' }).waitFor();
  await t.page.locator('.download-browser-panel').getByText('Ready to download').waitFor();
  t.assertClean();
  await t.close();
});
