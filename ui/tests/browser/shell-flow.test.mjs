// The main shell against actions that race polls, a room link at start, refreshes that keep the
// user's place, one load per room switch, and what polls and toasts re-render.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, room, waitForToast } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOM_A = room('room-a', 'Alpha', { slug: 'alpha' });
const ROOM_B = room('room-b', 'Bravo', { slug: 'Bravo-Cut' });

async function openShell(commands, props = {}) {
  const t = await h.open({ scene: 'main-shell', commands, storage: { local: { 'file-view-mode': 'list' } } });
  await t.page.evaluate((p) => window.__scene.mount(p), props);
  return t;
}

const manifestCalls = (t) => t.callsOf('list_manifest').map((c) => c.args);
const renders = (t) => t.page.evaluate(() => ({ ...window.__renders }));
const isPressed = async (locator) => (await locator.getAttribute('aria-pressed')) === 'true';

async function waitFor(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 25));
  }
}

function transfer(id, state, extra = {}) {
  return { id, jobId: 'job-d', fileName: `${id}.mov`, state, direction: 'download', transferredBytes: 0, totalBytes: 100, attempts: 0, ...extra };
}
const downloadJob = { id: 'job-d', kind: 'download', roomId: 'room-a', label: 'Dailies', createdAt: null, updatedAt: null };

test('resume pressed while a poll is in flight is not undone by its answer', async () => {
  let native = 'paused';
  let hold = null;
  const commands = accountCommands([ROOM_A], {
    queue_status: async () => {
      const answer = { transfers: [transfer('t1', native)], jobs: [downloadJob] };
      if (hold) await hold;
      return answer;
    },
    resume_transfer: () => {
      native = 'running';
      return null;
    },
  });
  const t = await openShell(commands);
  const card = t.page.locator('[data-job-id="job-d"]');
  await card.getByRole('button', { name: 'Resume' }).waitFor();

  // The next poll reads the queue while the row is still paused and answers only after the
  // user pressed Resume.
  let release;
  hold = new Promise((ok) => {
    release = ok;
  });
  const sent = t.callsOf('queue_status').length;
  await waitFor(async () => t.callsOf('queue_status').length > sent, 'the held poll');
  await card.getByRole('button', { name: 'Resume' }).click();
  await card.getByRole('button', { name: 'Pause' }).waitFor();
  hold = null;
  release();

  // Later polls say running: the row follows them instead of holding "paused".
  await waitFor(async () => t.callsOf('queue_status').length > sent + 2, 'two later polls');
  assert.equal(await card.getByRole('button', { name: 'Pause' }).count(), 1);
  assert.equal(await card.getByRole('button', { name: 'Resume' }).count(), 0);
  t.assertClean();
  await t.close();
});

test('a room link that started the application waits for the room list', async () => {
  let answerRooms;
  const roomsAnswered = new Promise((ok) => {
    answerRooms = ok;
  });
  const commands = accountCommands([ROOM_A, ROOM_B], {
    current_deep_zezi_intents: [{ action: 'room', slug: 'Bravo-Cut', mediaIds: ['f2'], rawUrl: 'quarrytide://room/Bravo-Cut?m=f2' }],
    list_rooms: async () => {
      await roomsAnswered;
      return { rooms: [ROOM_A, ROOM_B] };
    },
  });
  const t = await openShell(commands);
  await waitFor(async () => t.callsOf('list_rooms').length === 1, 'the room load');
  await new Promise((ok) => setTimeout(ok, 200));
  answerRooms();
  await t.page.locator('[data-file-id="f2"][aria-pressed="true"]').first().waitFor();
  assert.ok(await isPressed(t.page.locator('.room-button', { hasText: 'Bravo' })));
  assert.deepEqual(manifestCalls(t), [{ roomId: 'room-b' }]);
  assert.deepEqual(await t.page.locator('.toast-message').allTextContents(), []);
  t.assertClean();
  await t.close();
});

test('a room switch loads the root once', async () => {
  const t = await openShell(accountCommands([ROOM_A, ROOM_B]));
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.page.locator('.room-button', { hasText: 'Bravo' }).click();
  await t.page.waitForFunction(() => document.querySelector('.room-button[aria-pressed="true"]')?.textContent?.includes('Bravo'));
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await new Promise((ok) => setTimeout(ok, 300));
  assert.deepEqual(manifestCalls(t), [{ roomId: 'room-a' }, { roomId: 'room-b' }]);
  t.assertClean();
  await t.close();
});

test('a finished upload reloads the folder and keeps the search text and the selection', async () => {
  let state = 'running';
  const commands = accountCommands([ROOM_A], {
    queue_status: () => ({
      transfers: [{ ...transfer('u1', state), jobId: 'job-u', direction: 'upload' }],
      jobs: [{ ...downloadJob, id: 'job-u', kind: 'upload', label: 'Clips' }],
    }),
  });
  const t = await openShell(commands);
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.page.getByRole('searchbox', { name: 'Search files' }).fill('a');
  await t.page.locator('[data-file-id="f1"]').first().click();
  await t.page.locator('[data-file-id="f1"][aria-pressed="true"]').first().waitFor();
  const before = manifestCalls(t).length;
  state = 'completed';
  await waitFor(async () => manifestCalls(t).length > before, 'the reload');
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(await t.page.getByRole('searchbox', { name: 'Search files' }).inputValue(), 'a');
  assert.ok(await isPressed(t.page.locator('[data-file-id="f1"]').first()));
  t.assertClean();
  await t.close();
});

test('polls and toasts do not re-render the file browser; an unchanged poll renders nothing', async () => {
  let bytes = 10;
  let changing = false;
  const commands = accountCommands([ROOM_A], {
    queue_status: () => {
      if (changing) bytes += 5;
      return { transfers: [transfer('t1', 'running', { transferredBytes: bytes }), transfer('t2', 'failed')], jobs: [downloadJob] };
    },
    retry_all_failed: () => 0,
  });
  const t = await openShell(commands);
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.page.locator('[data-job-id="job-d"]').waitFor();
  await new Promise((ok) => setTimeout(ok, 300));
  const settled = await renders(t);
  const polls = t.callsOf('queue_status').length;
  await waitFor(async () => t.callsOf('queue_status').length >= polls + 2, 'two unchanged polls');
  assert.deepEqual(await renders(t), settled);

  changing = true;
  const moving = t.callsOf('queue_status').length;
  await waitFor(async () => t.callsOf('queue_status').length >= moving + 2, 'two changing polls');
  const after = await renders(t);
  assert.ok(after.TransferDrawer > settled.TransferDrawer, 'the drawer shows the new bytes');
  assert.equal(after.FileBrowser, settled.FileBrowser);

  await t.page.getByRole('button', { name: 'Retry failed' }).click();
  await waitForToast(t.page, 'No stopped transfers were waiting for retry.');
  assert.equal((await renders(t)).FileBrowser, settled.FileBrowser);
  t.assertClean();
  await t.close();
});

test('"Retry failed" stays disabled when only files refused at queue time have failed', async () => {
  const commands = accountCommands([ROOM_A], {
    enqueue_upload_many: (args) => ({
      jobId: null,
      label: null,
      queued: [],
      failed: args.input.paths.map((path) => ({ path, error: 'File is empty' })),
    }),
  });
  const t = await openShell(commands);
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  await t.emit('drag-drop', { paths: ['/home/ed/empty.mov'] });
  await waitForToast(t.page, '1 upload failed to queue');
  await t.page.locator('.transfer-drawer', { hasText: 'empty.mov' }).first().waitFor();
  assert.equal(await t.page.getByRole('button', { name: 'Retry failed' }).isDisabled(), true);
  t.assertClean();
  await t.close();
});

test('progress events spread over 100 ms: the drawer renders at most once a frame and shows the newest bytes', async () => {
  const ids = Array.from({ length: 20 }, (_, i) => `p${i}`);
  const commands = accountCommands([ROOM_A], {
    queue_status: { transfers: ids.map((id) => transfer(id, 'running', { totalBytes: 100_000 })), jobs: [downloadJob] },
  });
  const t = await openShell(commands);
  await t.page.locator('[data-job-id="job-d"]').waitFor();
  // One event per transfer every 5 ms, each its own task as the shell delivers them, while the
  // page counts its frames.
  const { drawn, frames } = await t.page.evaluate(async (list) => {
    const emit = (id, bytes) =>
      window.__lanternwickEmit(
        'transfer-progress',
        JSON.stringify({ transfer_id: id, state: 'Running', bytes_transferred: bytes, total_bytes: 100_000, speed_bps: 10, eta_seconds: 9, chunks_completed: 0, chunks_total: 0 }),
      );
    await new Promise((ok) => requestAnimationFrame(ok));
    const before = window.__renders.TransferDrawer;
    let count = 0;
    let counting = true;
    const tick = () => {
      count += 1;
      if (counting) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await Promise.all(list.map((id, i) => new Promise((ok) => setTimeout(() => ok(emit(id, 3000)), i * 5))));
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    counting = false;
    return { drawn: window.__renders.TransferDrawer - before, frames: count };
  }, ids);
  assert.ok(drawn <= frames + 1, `the drawer rendered ${drawn} times in ${frames} frames`);
  // 20 x 3,000 of 2,000,000 bytes: 3 %.
  await waitFor(
    async () => (await t.page.getByRole('progressbar', { name: 'Overall transfer progress' }).getAttribute('aria-valuenow')) === '3',
    'the newest bytes of every transfer',
  );
  t.assertClean();
  await t.close();
});
