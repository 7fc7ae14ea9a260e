// What a press on a row's or a job's buttons does: one press, one command, the button keeps its
// place until the command settled, the user's Resume holds like the pause does, and a row the
// engine holds for the network reads as that wait, not as the user's pause.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { job, nextPoll, openPaused, transfer, until } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const commandsSent = (t) =>
  t.calls.filter((c) => /^(pause|resume|cancel)_transfer$/.test(c.cmd)).map((c) => `${c.cmd}:${c.args.transferId}`);

// Rows t1 and t2 of job j1, paused by the user: the native side names the pause until a resume
// for that row arrives, and keeps answering "paused" for it until `run(id)`.
async function pausedRows({ gate } = {}) {
  const held = new Set(['t1', 't2']);
  const running = new Set();
  const t = await openPaused(h, {
    commands: {
      queue_status: () => ({
        jobs: [job('j1')],
        transfers: ['t1', 't2'].map((id) =>
          transfer(id, { state: running.has(id) ? 'running' : 'paused', transferredBytes: 100, ...(held.has(id) ? { pauseRequested: true } : {}) }),
        ),
      }),
      pause_transfer: ({ transferId }) => {
        held.add(transferId);
        return null;
      },
      resume_transfer: async ({ transferId }) => {
        if (gate) await gate;
        held.delete(transferId);
        return null;
      },
      cancel_transfer: ({ transferId }) => ({ ok: true, transferId }),
    },
  });
  await nextPoll(t);
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  await t.page.locator('[data-transfer-id="t2"]').waitFor();
  return { t, run: (id) => running.add(id) };
}

test('a double-click on Resume or Pause sends one command, on a row and on a job', async () => {
  const { t } = await pausedRows();
  const row = t.page.locator('[data-transfer-id="t1"]');
  await row.getByRole('button', { name: 'Resume' }).dblclick();
  await row.getByRole('button', { name: 'Pause' }).waitFor();
  await row.locator('.badge', { hasText: 'Queued' }).waitFor();
  assert.deepEqual(commandsSent(t), ['resume_transfer:t1']);

  await row.getByRole('button', { name: 'Pause' }).dblclick();
  await row.getByRole('button', { name: 'Resume' }).waitFor();
  assert.deepEqual(commandsSent(t), ['resume_transfer:t1', 'pause_transfer:t1']);

  const card = t.page.locator('.transfer-job-footer');
  await card.getByRole('button', { name: 'Resume' }).dblclick();
  await card.getByRole('button', { name: 'Pause' }).waitFor();
  assert.deepEqual(commandsSent(t).slice(2).sort(), ['resume_transfer:t1', 'resume_transfer:t2']);

  await row.getByRole('button', { name: 'Cancel' }).dblclick();
  await row.locator('.badge', { hasText: 'Cancelled' }).waitFor();
  assert.deepEqual(commandsSent(t).filter((c) => c.startsWith('cancel')), ['cancel_transfer:t1']);
  t.assertClean();
  await t.close();
});

test('while its command runs the pressed button keeps its place and takes no second press', async () => {
  let release;
  const gate = new Promise((ok) => {
    release = ok;
  });
  const { t } = await pausedRows({ gate });
  const row = t.page.locator('[data-transfer-id="t1"]');
  const resume = row.getByRole('button', { name: 'Resume' });
  const box = await resume.boundingBox();
  await resume.click();
  await row.locator('.badge', { hasText: 'Queued' }).waitFor();
  assert.equal(await resume.getAttribute('aria-disabled'), 'true', 'the pressed button stays, inert');
  assert.deepEqual(await resume.boundingBox(), box);
  await t.page.waitForTimeout(600); // past any double-click interval: a second, separate press
  await resume.click({ force: true });
  assert.deepEqual(commandsSent(t), ['resume_transfer:t1']);
  release();
  await row.getByRole('button', { name: 'Pause' }).waitFor();
  assert.deepEqual(commandsSent(t), ['resume_transfer:t1']);
  t.assertClean();
  await t.close();
});

test("after the user's Resume, a poll that still reads the row paused shows it queued until it runs", async () => {
  const { t, run } = await pausedRows();
  const row = t.page.locator('[data-transfer-id="t1"]');
  await row.getByRole('button', { name: 'Resume' }).click();
  await row.getByRole('button', { name: 'Pause' }).waitFor();
  await nextPoll(t); // answers paused, no longer naming the pause
  await nextPoll(t);
  assert.equal(await row.locator('.badge').textContent(), 'Queued');
  run('t1');
  await nextPoll(t);
  await row.locator('.badge', { hasText: 'Running' }).waitFor();
  // A pause the native side holds again (the tray's "Pause all") shows at once.
  t.commands.queue_status = () => ({ jobs: [job('j1')], transfers: [transfer('t1', { state: 'paused', pauseRequested: true }), transfer('t2', { state: 'paused', pauseRequested: true })] });
  await nextPoll(t);
  await row.locator('.badge', { hasText: 'Paused' }).waitFor();
  t.assertClean();
  await t.close();
});

test('a row the engine holds for the network reads as waiting, with Pause and no Resume', async () => {
  const t = await openPaused(h, {
    commands: {
      queue_status: {
        jobs: [job('j1')],
        transfers: [transfer('t1', { state: 'paused', error: 'offline', totalBytes: 191_000_000 })],
      },
      pause_transfer: () => null,
    },
  });
  const card = t.page.locator('.transfer-job-card');
  await card.locator('.transfer-job-meta', { hasText: 'Waiting for the network' }).waitFor();
  assert.equal(await card.locator('.transfer-job-header .badge').textContent(), 'Waiting');
  assert.equal(await card.getByRole('button', { name: 'Resume' }).count(), 0);
  await card.getByRole('button', { name: 'Show file progress' }).click();
  const row = t.page.locator('[data-transfer-id="t1"]');
  await row.locator('.transfer-file-summary', { hasText: 'Waiting for the network' }).waitFor();
  assert.equal(await row.locator('.badge').textContent(), 'Waiting');
  assert.deepEqual((await row.getByRole('button').allTextContents()).map((s) => s.trim()), ['Pause', 'Cancel']);
  // The user's own pause of that row is a pause.
  await row.getByRole('button', { name: 'Pause' }).click();
  await row.locator('.badge', { hasText: 'Paused' }).waitFor();
  await until(async () => (await row.getByRole('button', { name: 'Resume' }).count()) === 1, 'the Resume button');
  t.assertClean();
  await t.close();
});
