import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room, waitForToast } from './shell-data.mjs';
import { job, settle, transfer } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOM_A = room('room-a', 'Alpha', { slug: 'alpha' });
const ROOM_B = room('room-b', 'Bravo', { slug: 'Bravo-Cut', storageBackend: 'bunny' });

async function openShell({ commands, props = {}, storage = {}, clock = false, viewport } = {}) {
  const t = await h.open({
    scene: 'main-shell',
    commands: commands ?? accountCommands([ROOM_A, ROOM_B]),
    storage: { local: { 'file-view-mode': 'list', ...storage } },
    clock,
    viewport,
  });
  await t.page.evaluate((p) => window.__scene.mount(p), props);
  return t;
}

const roomButton = (t, name) => t.page.locator('.room-button', { hasText: name });
const isPressed = async (locator) => (await locator.getAttribute('aria-pressed')) === 'true';
const manifestCalls = (t) => t.callsOf('list_manifest').map((c) => c.args);

test('the first room is selected, or the initial room when it is in the list', async () => {
  const t = await openShell();
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  assert.ok(await isPressed(roomButton(t, 'Alpha')));
  assert.ok(!(await isPressed(roomButton(t, 'Bravo'))));
  assert.ok(manifestCalls(t).every((a) => a.roomId === 'room-a'));
  assert.deepEqual(t.callsOf('set_transfer_settings').length, 1);
  t.assertClean();
  await t.close();

  const b = await openShell({ props: { initialRoomId: 'room-b' } });
  await b.page.locator('[data-file-id="f1"]').first().waitFor();
  assert.ok(await isPressed(roomButton(b, 'Bravo')));
  b.assertClean();
  await b.close();
});

test('the room search is blind to case and counts what it shows', async () => {
  const t = await openShell();
  await roomButton(t, 'Alpha').waitFor();
  const search = t.page.getByRole('searchbox', { name: 'Search rooms and share links' });
  await search.fill('bravo-c');
  await t.page.getByText('Showing 1 of 2 rooms').waitFor();
  assert.deepEqual(await t.page.locator('.room-button').allTextContents(), ['Bravo']);
  await search.fill('nothing like it');
  await t.page.getByText('No rooms match your search.').waitFor();
  t.assertClean();
  await t.close();
});

test('uploads need the upload right and an R2 backend; drops go to the current folder', async () => {
  const commands = accountCommands([room('room-a', 'Alpha', { storageBackend: ' R2 ' }), ROOM_B], {
    enqueue_upload_many: (args) => ({
      jobId: 'job-u',
      label: 'clip.mov',
      queued: args.input.paths.map((path, i) => ({ transferId: `t${i}`, path, folderPath: args.input.folderPath })),
      failed: [],
    }),
  });
  const t = await openShell({ commands, storage: { 'file-view-mode': 'column' } });
  await t.page.locator('[data-folder-path="a"]').first().click();
  await t.page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'a' }).waitFor();
  assert.equal(await t.page.getByRole('button', { name: 'Upload', exact: true }).count(), 1);
  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov'] });
  await waitForToast(t.page, 'Queued 1 upload');
  const { roomId, paths, folderPath } = t.callsOf('enqueue_upload_many')[0].args.input;
  assert.deepEqual([roomId, paths, folderPath], ['room-a', ['/home/ed/clip.mov'], 'a']);

  await roomButton(t, 'Bravo').click();
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  assert.equal(await t.page.getByRole('button', { name: 'Upload', exact: true }).count(), 0);
  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov'] });
  await waitForToast(t.page, 'Uploads are disabled in this room.');
  assert.equal(t.callsOf('enqueue_upload_many').length, 1);
  t.assertClean();
  await t.close();
});

test('while the download dialog is open the file browser takes no keys, wherever the focus is', async () => {
  const t = await openShell();
  await t.page.locator('[data-file-id="f1"]').first().click();
  await t.page.locator('.btn-download', { hasText: 'Download (1)' }).click();
  const dialog = t.page.getByRole('dialog');
  await dialog.getByText('1 file selected').waitFor();
  // A click on the dialog's text leaves the focus on nothing in particular.
  await dialog.getByText('Download destination').click();
  await t.page.keyboard.press('Control+a');
  assert.equal((await t.page.locator('.btn-download').textContent()).trim(), 'Download (1)');
  await t.page.keyboard.press('ArrowDown');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await t.page.locator('.btn-download').textContent()).trim(), 'Download (1)');
  assert.deepEqual(await t.page.locator('[aria-pressed="true"][data-file-id]').evaluateAll((els) => els.map((e) => e.dataset.fileId)), ['f1']);
  t.assertClean();
  await t.close();
});

test('a refused download is told in words over the open dialog, its raw text kept as the tooltip', async () => {
  const cases = [
    [
      'invalid input: download destination already exists: /home/ed/Downloads/alpha.mov',
      'The download folder already holds a file or folder of that name.',
    ],
    [
      "io error: create destination failed for '/media/archive': Permission denied",
      'Cannot write to the selected download folder. Choose a writable folder (for example your Downloads folder).',
    ],
  ];
  for (const [raw, words] of cases) {
    const t = await openShell({
      commands: accountCommands([ROOM_A], {
        enqueue_download: () => {
          throw new Error(raw);
        },
      }),
    });
    await t.page.locator('[data-file-id="f1"]').first().click();
    await t.page.locator('.btn-download').click();
    const dialog = t.page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Download', exact: true }).click();
    const message = t.page.locator('.toast-message', { hasText: words });
    await message.waitFor();
    assert.equal(await message.getAttribute('title'), raw);
    assert.equal(await dialog.isVisible(), true);
    t.assertClean();
    await t.close();
  }
});

test('downloads of many ids carry their count, and the recent folders keep the newest three', async () => {
  const files = Array.from({ length: 12 }, (_, i) => ({
    id: `m${i}`,
    originalName: `shot-${String(i).padStart(2, '0')}.mov`,
    folderPath: '',
    fileSize: '1',
    mediaKind: 'video',
  }));
  const picks = ['/media/X', '/media/Y', '/media/Z', '/media/X'];
  const commands = accountCommands([ROOM_A], {
    list_manifest: manifest({ files, folders: [] }),
    pick_download_directory: () => picks.shift(),
    enqueue_download: (args) => ({ jobId: `job-${args.input.destinationDir}`, transferIds: args.input.mediaIds }),
  });
  const t = await openShell({ commands });
  await t.page.locator('[data-file-id="m0"]').first().waitFor();
  await t.page.locator('[data-file-id="m0"]').first().click();
  await t.page.keyboard.press('Control+a');
  await t.page.locator('.btn-download', { hasText: 'Download (12)' }).click();
  const dialog = t.page.getByRole('dialog');
  await dialog.getByText('12 files selected (12 files)').waitFor();
  // The destination starts as the native default folder.
  assert.equal(await dialog.getByLabel('Save to').inputValue(), '/home/ed/Downloads');
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  await t.page.locator('[data-file-id="m3"]').first().click();
  for (let round = 0; round < 4; round += 1) {
    await t.page.locator('.btn-download').click();
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await dialog.getByRole('button', { name: 'Download', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
  }
  const sent = t.callsOf('enqueue_download').map((c) => c.args.input);
  assert.deepEqual(
    sent.map((i) => [i.destinationDir, i.label, i.mediaIds.join()]),
    ['/media/X', '/media/Y', '/media/Z', '/media/X'].map((d) => [d, '1 file selected', 'm3']),
  );
  const stored = await t.page.evaluate(() => [
    localStorage.getItem('lanternwick-recent-download-dirs'),
    localStorage.getItem('last-download-dir'),
  ]);
  assert.deepEqual(stored, [JSON.stringify(['/media/X', '/media/Z', '/media/Y']), '/media/X']);
  assert.deepEqual(
    t.callsOf('pick_download_directory').map((c) => c.args.defaultPath),
    ['/home/ed/Downloads', '/media/X', '/media/Y', '/media/Z'],
  );
  t.assertClean();
  await t.close();
});

test('deep links: an unknown room keeps the current one; a known one opens its media', async () => {
  const commands = accountCommands([ROOM_A, ROOM_B]);
  const t = await openShell({ commands });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.emit('deep-link-open', { action: 'room', slug: 'nowhere', mediaIds: [], rawUrl: 'quarrytide://room/nowhere' });
  await waitForToast(t.page, 'Deep link room "nowhere" is not available in this session.');
  assert.ok(await isPressed(roomButton(t, 'Alpha')));

  // The slug is compared exactly, the media lie two folders down: the shell opens their folder
  // once the room's listing is in, then selects them.
  await t.emit('deep-link-open', { action: 'review', slug: 'Bravo-Cut', mediaIds: ['f5'], rawUrl: 'quarrytide://review/Bravo-Cut?m=f5' });
  await t.page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'b' }).waitFor();
  assert.ok(await isPressed(roomButton(t, 'Bravo')));
  await t.page.locator('[data-file-id="f5"][aria-pressed="true"]').first().waitFor();
  assert.deepEqual(manifestCalls(t).at(-1), { roomId: 'room-b', folder: 'a/b' });
  t.assertClean();
  await t.close();
});

test('two uploads finishing 300 ms apart reload the folder once, 500 ms after the second', async () => {
  let state = 'running';
  const job = () => ({
    transfers: ['t1', 't2'].map((id) => ({
      id,
      jobId: 'job-u',
      fileName: `${id}.mov`,
      state,
      direction: 'upload',
      transferredBytes: 0,
      totalBytes: 10,
      attempts: 0,
    })),
    jobs: [{ id: 'job-u', kind: 'upload', roomId: 'room-a', label: 'Clips', createdAt: null, updatedAt: null }],
  });
  const commands = accountCommands([ROOM_A], { queue_status: () => job() });
  const t = await openShell({ commands, clock: true });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.page.locator('.transfer-drawer', { hasText: 'Clips' }).first().waitFor();
  // From here on time moves only when the test says so. The page's clock runs on until the pause,
  // so on a busy machine the moment read can be past by the time it is named: read it again.
  for (;;) {
    try {
      await t.page.clock.pauseAt((await t.page.evaluate(() => Date.now())) + 50);
      break;
    } catch (error) {
      if (!String(error).includes('to the past')) throw error;
    }
  }
  const before = manifestCalls(t).length;
  const progress = (id) => ({
    transfer_id: id,
    state: 'Completed',
    bytes_transferred: 10,
    total_bytes: 10,
    speed_bps: 0,
    eta_seconds: null,
    chunks_completed: 1,
    chunks_total: 1,
  });
  await t.emit('transfer-progress', progress('t1'));
  await t.page.clock.runFor(300);
  await t.emit('transfer-progress', progress('t2'));
  state = 'completed';
  await t.page.clock.runFor(499);
  await t.page.evaluate(() => undefined);
  assert.equal(manifestCalls(t).length, before);
  await t.page.clock.runFor(1);
  await t.page.evaluate(() => undefined);
  assert.equal(manifestCalls(t).length, before + 1);
  await t.page.clock.runFor(5000);
  const reloads = manifestCalls(t).slice(before);
  assert.deepEqual(reloads, [{ roomId: 'room-a' }]);
  t.assertClean();
  await t.close();
});

test('a retried transfer that fails again is reported with its reason in words', async () => {
  const lost = {
    id: 't9',
    jobId: 'job-d',
    fileName: 'lost.mov',
    state: 'failed',
    direction: 'download',
    transferredBytes: 0,
    totalBytes: 10,
    error: 'The app closed before this transfer finished. Retry to resume it.',
    attempts: 0,
  };
  let after = null;
  const commands = accountCommands([ROOM_A], {
    queue_status: () => ({ transfers: [after ?? lost], jobs: [{ id: 'job-d', kind: 'download', roomId: 'room-a', label: 'Lost' }] }),
    retry_all_failed: () => {
      // The requeued job meets a service that no longer knows the room.
      after = { ...lost, error: 'not found', attempts: 1 };
      return 1;
    },
  });
  const t = await openShell({ commands });
  const retry = t.page.getByRole('button', { name: 'Retry failed' });
  await retry.click();
  const started = t.page.locator('.toast', { hasText: 'Retrying 1 stopped transfer.' });
  await started.waitFor();
  assert.match(await started.getAttribute('class'), /toast-info/);
  const failedAgain = t.page.locator('.toast-message', {
    hasText: 'The retry of lost.mov failed: The server could not find this room or file.',
  });
  await failedAgain.waitFor();
  assert.equal(await failedAgain.getAttribute('title'), 'not found');
  t.assertClean();
  await t.close();
});

test('retry and settings report through toasts; applying a connection signs out', async () => {
  let retried = 2;
  let saveFails = true;
  const failed = {
    id: 't9',
    jobId: 'job-d',
    fileName: 'lost.mov',
    state: 'failed',
    direction: 'download',
    transferredBytes: 0,
    totalBytes: 10,
    error: 'network',
    attempts: 1,
  };
  const commands = accountCommands([ROOM_A], {
    queue_status: { transfers: [failed], jobs: [{ id: 'job-d', kind: 'download', roomId: 'room-a', label: 'Lost' }] },
    retry_all_failed: () => retried,
    set_transfer_settings: (args) => {
      if (saveFails && args.settings.maxConcurrentDownloads !== 5) throw new Error('state error: store is busy');
      return args.settings;
    },
    get_backend_settings: { serverUrl: 'https://media.example.test', defaultServerUrl: 'https://media.example.test', isDefault: true },
    set_backend_settings: (args) => ({ serverUrl: args.input.serverUrl, defaultServerUrl: 'https://media.example.test', isDefault: false }),
    logout: null,
  });
  const t = await openShell({ commands });
  const retry = t.page.getByRole('button', { name: 'Retry failed' });
  await retry.click();
  await waitForToast(t.page, 'Retrying 2 stopped transfers.');
  retried = 0;
  await retry.click();
  await waitForToast(t.page, 'No stopped transfers were waiting for retry.');

  await t.page.getByRole('button', { name: 'Transfer settings' }).click();
  const settings = t.page.getByRole('dialog');
  await settings.getByLabel('Downloads at once').fill('8');
  await settings.getByRole('button', { name: 'Save' }).click();
  await waitForToast(t.page, 'state error: store is busy');
  saveFails = false;
  await settings.getByRole('button', { name: 'Save' }).click();
  await waitForToast(t.page, 'Transfer settings saved');
  await settings.waitFor({ state: 'detached' });
  assert.equal(JSON.parse(await t.page.evaluate(() => localStorage.getItem('lanternwick-transfer-settings'))).maxConcurrentDownloads, 8);

  await t.page.getByRole('button', { name: 'Transfer settings' }).click();
  await t.page.getByRole('button', { name: 'Connection' }).click();
  const connection = t.page.getByRole('dialog');
  await connection.getByLabel('Server URL').fill('https://other.example.test');
  await connection.getByRole('button', { name: 'Save' }).click();
  await t.page.locator('.main-shell').waitFor({ state: 'detached' });
  assert.equal(t.callsOf('logout').length, 1);
  t.assertClean();
  await t.close();
});

test('a subroom entry keeps its own id for the selection and sends its room id to the commands', async () => {
  const sub = room('room-a:subroom:s1', 'Alpha · Selects', { roomId: 'room-a', subroomId: 's1' });
  const commands = accountCommands([sub], {
    enqueue_upload_many: (args) => ({
      jobId: 'job-u',
      label: 'clip.mov',
      queued: args.input.paths.map((path, i) => ({ transferId: `t${i}`, path, folderPath: args.input.folderPath })),
      failed: [],
    }),
  });
  const t = await openShell({ commands });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  assert.ok(await isPressed(roomButton(t, 'Alpha · Selects')));
  assert.ok(manifestCalls(t).length > 0);
  assert.ok(manifestCalls(t).every((a) => a.roomId === 'room-a'));
  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov'] });
  await waitForToast(t.page, 'Queued 1 upload');
  assert.equal(t.callsOf('enqueue_upload_many')[0].args.input.roomId, 'room-a');
  t.assertClean();
  await t.close();
});

test('the file keys act only with the focus in the file browser: not from the sidebar or the drawer', async () => {
  const queue = { jobs: [job('j1', { roomId: 'room-a' })], transfers: [transfer('done', { state: 'completed', transferredBytes: 1000 })] };
  const t = await openShell({
    commands: accountCommands([ROOM_A, ROOM_B], { queue_status: queue }),
    storage: { 'file-view-mode': 'column' },
  });
  const page = t.page;
  await page.locator('[data-folder-path="a"]').first().click();
  await page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'a' }).waitFor();
  // The open folder shows pressed in its parent's pane: only the current pane's rows count.
  const selected = () => page.locator('.column-pane-current [aria-pressed="true"]').count();
  await page.keyboard.press('Escape');
  assert.equal(await selected(), 0);

  await roomButton(t, 'Alpha').focus();
  await page.keyboard.press('ArrowDown');
  assert.equal(await selected(), 0, 'ArrowDown on a room selected a file');

  const clear = page.getByRole('button', { name: 'Clear finished' });
  await clear.waitFor();
  await clear.focus();
  await page.keyboard.press('Backspace');
  await settle();
  assert.equal(await page.locator('nav[aria-label="Folder path"] [aria-current="page"]').textContent(), 'a', 'Backspace on the drawer left the folder');

  // On the page itself the keys still work.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Backspace');
  await page.locator('nav[aria-label="Folder path"] [aria-current="page"][aria-label="Room root"]').waitFor();
  t.assertClean();
  await t.close();
});
