// Shared pieces of the transfer suites: queue records as queue_status writes them, a page whose
// clock the test drives, and a wait on the page's state.
import assert from 'node:assert/strict';

export function transfer(id, fields = {}) {
  return {
    attempts: 0, error: null, fileName: `${id}.mov`, folderPath: null, id, jobId: 'j1', kind: 'download',
    lastRetryAt: null, localPath: `/home/u/${id}.mov`, mediaId: null, remoteId: null, roomId: 'r1',
    sourceModifiedNs: null, state: 'queued', storageBackend: null, totalBytes: 1000, transferStrategy: null,
    transferredBytes: 0, updatedAt: '2026-01-15T11:00:00Z', ...fields,
  };
}

export function job(id, fields = {}) {
  return {
    createdAt: '2026-01-15T11:00:00Z', destinationPath: '/home/u/Downloads', folderPath: null, id, kind: 'download',
    label: `Job ${id}`, roomId: 'r1', updatedAt: '2026-01-15T11:00:00Z', ...fields,
  };
}

export async function until(fn, what) {
  for (let i = 0; i < 300; i += 1) {
    if (await fn()) return;
    await new Promise((ok) => setTimeout(ok, 10));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Lets answers already on their way land in the page; no timer of the page is involved.
export async function settle() {
  await new Promise((ok) => setTimeout(ok, 50));
}

// The harness's clock flows from the page's start; pausing it leaves every later poll to the
// test (a due timer fires at most once on the way).
export async function openPaused(h, options) {
  const t = await h.open({ scene: 'transfers', clock: true, ...options });
  await until(() => t.callsOf('queue_status').length >= 1, 'the first poll');
  await t.page.clock.pauseAt(new Date('2026-01-15T12:00:30Z'));
  await settle();
  return t;
}

// One more poll: the clock runs to the next queue_status and its answer lands.
export async function nextPoll(t) {
  const n = t.callsOf('queue_status').length;
  await t.page.clock.runFor(1200);
  await until(() => t.callsOf('queue_status').length > n, 'the next poll');
  await settle();
}
