// The transfer drawer over the real hook: its open state, the paged file list and the lines
// and bars of single transfers.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { job, nextPoll, openPaused, settle, transfer, until } from './transfers-fixture.mjs';

const attribute = (locator, name, value) =>
  until(async () => (await locator.getAttribute(name)) === value, `${name}=${value}`);
const text = (locator, value) => until(async () => (await locator.textContent()) === value, value);

// The order holds while the pointer is over the drawer; a test that reads the order moves away.
async function leaveDrawer(page) {
  const box = await page.locator('.transfer-drawer').boundingBox();
  await page.mouse.move(box.x + 5, box.y + box.height + 20);
  await settle();
}

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

test('the drawer: empty with no toggle, opens for a new job even after the user closed it, closes at none', async () => {
  let answer = { jobs: [], transfers: [] };
  const t = await openPaused(h, { commands: { queue_status: () => answer } });
  const drawer = t.page.locator('.transfer-drawer');
  await drawer.getByText('No transfers yet').waitFor();
  assert.equal(await drawer.getByRole('button').count(), 0);

  answer = { jobs: [job('j1')], transfers: [transfer('a', { state: 'running', speedBps: 0 })] };
  await nextPoll(t);
  const toggle = t.page.locator('.transfer-drawer-toggle');
  await attribute(toggle, 'aria-expanded', 'true');
  await text(t.page.locator('.transfer-drawer-subtitle'), '1 active · 1 job · --');
  await t.page.getByText('Idle', { exact: true }).waitFor();
  await toggle.click();
  await attribute(toggle, 'aria-expanded', 'false');
  assert.equal(await t.page.locator('#transfer-drawer-body').count(), 0);
  assert.equal(await t.page.getByRole('button', { name: 'Cancel all' }).count(), 0);

  answer = { jobs: [job('j1'), job('j2', { updatedAt: '2026-01-15T11:30:00Z' })], transfers: [transfer('a', { state: 'running' }), transfer('b', { jobId: 'j2' })] };
  await nextPoll(t);
  await attribute(toggle, 'aria-expanded', 'true');
  await text(t.page.locator('.transfer-drawer-subtitle'), '2 active · 2 jobs · --');
  await leaveDrawer(t.page);
  assert.deepEqual(await t.page.locator('.transfer-job-title').allTextContents(), ['Job j2', 'Job j1']);

  answer = { jobs: [], transfers: [] };
  await nextPoll(t);
  await drawer.getByText('No transfers yet').waitFor();
  t.assertClean();
  await t.close();
});

test('a job of 250 files shows 100 rows at a time', async () => {
  const transfers = Array.from({ length: 250 }, (_, i) => transfer(`t${String(i).padStart(3, '0')}`));
  const t = await openPaused(h, { commands: { queue_status: { jobs: [job('j1')], transfers } } });
  await t.page.getByText('250 files · 0 B / 244 KB · -- · --').waitFor();
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  const rows = t.page.locator('.transfer-file-row');
  const count = (n) => until(async () => (await rows.count()) === n, `${n} rows`);
  await count(100);
  await t.page.getByRole('button', { name: 'Show 100 more · 150 remaining' }).click();
  await count(200);
  await t.page.getByRole('button', { name: 'Show 50 more · 50 remaining' }).click();
  await count(250);
  assert.equal(await t.page.getByRole('button', { name: /^Show \d+ more/ }).count(), 0);
  await t.page.getByRole('button', { name: 'Hide file progress' }).click();
  await count(0);
  t.assertClean();
  await t.close();
});

test('file rows: summary lines, bars and actions by state', async () => {
  const MB = 1_048_576;
  const transfers = [
    transfer('done', { state: 'completed', totalBytes: MB, transferredBytes: MB }),
    transfer('half', { state: 'paused', totalBytes: MB, transferredBytes: MB / 2 }),
    transfer('start', { state: 'running', kind: 'upload', totalBytes: MB, transferredBytes: 0 }),
    transfer('fin', { state: 'running', kind: 'upload', totalBytes: MB, transferredBytes: MB / 4 }),
  ];
  const t = await openPaused(h, { commands: { queue_status: { jobs: [job('j1')], transfers } } });
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  const row = (id) => t.page.locator(`[data-transfer-id="${id}"]`);
  await until(async () => (await row('done').count()) === 1, 'the rows');
  await t.emit('transfer-progress', { transfer_id: 'fin', state: 'Finalizing', bytes_transferred: MB / 2, total_bytes: MB, speed_bps: 0, eta_seconds: null, chunks_completed: 0, chunks_total: 0 });

  assert.equal(await row('done').locator('.transfer-file-summary').textContent(), '1.00 MB · Complete');
  assert.match(await row('done').getAttribute('class'), /transfer-file-row-completed/);
  assert.equal(await row('done').getByRole('button').count(), 0);
  assert.equal(await row('half').locator('.transfer-file-summary').textContent(), '512 KB / 1.00 MB · -- · --');
  assert.deepEqual(await row('half').getByRole('button').allTextContents(), [' Resume', ' Cancel']);

  const startBar = row('start').getByRole('progressbar', { name: 'start.mov progress' });
  assert.equal(await row('start').locator('.transfer-file-summary').textContent(), '0 B / 1.00 MB · Starting…');
  assert.match(await startBar.getAttribute('class'), /progress-bar-indeterminate/);
  assert.equal(await startBar.getAttribute('aria-valuenow'), null);
  assert.deepEqual(await row('start').getByRole('button').allTextContents(), [' Pause', ' Cancel']);

  await until(async () => (await row('fin').locator('.transfer-file-summary').textContent()) === '512 KB / 1.00 MB · Finishing…', 'the finalizing row');
  const finBar = row('fin').getByRole('progressbar');
  assert.equal(await finBar.getAttribute('aria-valuenow'), '100');
  assert.match(await finBar.getAttribute('class'), /progress-bar-upload/);
  // Live rows first, highest progress first; the finished row last.
  await leaveDrawer(t.page);
  assert.deepEqual(await t.page.locator('.transfer-file-row').evaluateAll((els) => els.map((e) => e.dataset.transferId)), ['fin', 'half', 'start', 'done']);
  t.assertClean();
  await t.close();
});

test('a failed row says why in words, with the query of any address cut off; a failed row without a reason says nothing more', async () => {
  const transfers = [
    transfer('bad', { state: 'failed', error: 'server error 403: https://bucket.example/o/bad.mov?X-Signature=s3cret refused' }),
    transfer('mute', { state: 'failed' }),
    transfer('gone', { state: 'failed', error: 'not found' }),
  ];
  const t = await openPaused(h, { commands: { queue_status: { jobs: [job('j1')], transfers } } });
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  const reason = t.page.locator('[data-transfer-id="bad"] .transfer-file-error');
  await reason.waitFor();
  const shown = 'server error 403: https://bucket.example/o/bad.mov?… refused';
  assert.equal(await reason.textContent(), shown);
  assert.equal(await reason.getAttribute('title'), shown);
  assert.ok(!(await t.page.locator('.transfer-drawer').innerHTML()).includes('s3cret'));
  assert.equal(await t.page.locator('[data-transfer-id="mute"] .transfer-file-error').count(), 0);
  // A bare code of the service is put into words; the code stays as the tooltip.
  const gone = t.page.locator('[data-transfer-id="gone"] .transfer-file-error');
  assert.equal(
    await gone.textContent(),
    'The server could not find this room or file. It may have been removed, or this session can no longer see it.',
  );
  assert.equal(await gone.getAttribute('title'), 'not found');
  t.assertClean();
  await t.close();
});

test('rows and jobs keep their places while the pointer is over the drawer or the keyboard is in it', async () => {
  let answer;
  const at = (a, b, newer) => ({
    jobs: [job('j1'), job('j2', { updatedAt: newer })],
    transfers: [transfer('a', { state: 'running', transferredBytes: a }), transfer('b', { state: 'running', transferredBytes: b }), transfer('c', { jobId: 'j2', state: 'running' })],
  });
  answer = at(100, 500, '2026-01-15T10:00:00Z');
  const t = await openPaused(h, { commands: { queue_status: () => answer } });
  const page = t.page;
  const rowOrder = () => page.locator('.transfer-file-row').evaluateAll((els) => els.map((e) => e.dataset.transferId));
  const jobOrder = () => page.locator('.transfer-job-card').evaluateAll((els) => els.map((e) => e.dataset.jobId));
  await page.locator('[data-job-id="j1"]').getByRole('button', { name: 'Show file progress' }).click();
  await until(async () => (await rowOrder()).join() === 'b,a', 'rows by progress');
  assert.deepEqual(await jobOrder(), ['j1', 'j2']);

  // The pointer rests on a row: a poll that would swap rows and jobs moves nothing.
  await page.hover('[data-transfer-id="a"]');
  answer = at(900, 500, '2026-01-15T11:30:00Z');
  await nextPoll(t);
  await page.locator('[data-transfer-id="a"]').getByText('900 B / 1000 B', { exact: false }).waitFor();
  assert.deepEqual(await rowOrder(), ['b', 'a']);
  assert.deepEqual(await jobOrder(), ['j1', 'j2']);

  // The pointer leaves: the order comes back.
  await leaveDrawer(page);
  await until(async () => (await rowOrder()).join() === 'a,b', 'rows re-sorted');
  assert.deepEqual(await jobOrder(), ['j2', 'j1']);

  // Keyboard focus on a row's control holds the order too, until it leaves the drawer.
  await page.locator('[data-transfer-id="b"]').getByRole('button', { name: 'Pause' }).focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  answer = at(900, 950, '2026-01-15T11:30:00Z');
  await nextPoll(t);
  await page.locator('[data-transfer-id="b"]').getByText('950 B / 1000 B', { exact: false }).waitFor();
  assert.deepEqual(await rowOrder(), ['a', 'b']);
  await page.evaluate(() => document.activeElement.blur());
  await until(async () => (await rowOrder()).join() === 'b,a', 'rows re-sorted after the focus left');
  t.assertClean();
  await t.close();
});

test('a download whose bytes stop moving stops showing its last speed, and shows it again when they move', async () => {
  const t = await openPaused(h, { commands: { queue_status: { jobs: [job('j1')], transfers: [transfer('a', { state: 'running' })] } } });
  const progress = (bytes) =>
    t.emit('transfer-progress', { transfer_id: 'a', state: 'Running', bytes_transferred: bytes, total_bytes: 1000, speed_bps: 2048, eta_seconds: 4, chunks_completed: 0, chunks_total: 0 });
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  const summary = t.page.locator('[data-transfer-id="a"] .transfer-file-summary');
  const subtitle = t.page.locator('.transfer-drawer-subtitle');
  await progress(100);
  await text(summary, '100 B / 1000 B · 2.00 KB/s · ~4s');
  await text(subtitle, '1 active · 1 job · 2.00 KB/s');
  // Polls keep coming with the same byte count, and no progress event.
  for (let i = 0; i < 5; i += 1) await nextPoll(t);
  await text(summary, '100 B / 1000 B · -- · --');
  await text(subtitle, '1 active · 1 job · --');
  await progress(300);
  await text(summary, '300 B / 1000 B · 2.00 KB/s · ~4s');
  t.assertClean();
  await t.close();
});
