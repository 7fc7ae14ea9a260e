// Where the keyboard focus goes when the control that held it goes away: a Cancel pressed from
// the keyboard on a row or a job, and "Clear finished".
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { job, nextPoll, openPaused, transfer } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const focused = (t) =>
  t.page.evaluate(() => {
    const el = document.activeElement;
    if (el === null || el === document.body) return 'body';
    const row = el.closest('[data-transfer-id]')?.getAttribute('data-transfer-id');
    const card = el.closest('[data-job-id]')?.getAttribute('data-job-id');
    return `${row ? `row ${row}` : card ? `job ${card}` : el.tagName.toLowerCase()}: ${el.textContent.trim()}`;
  });

async function waitForFocus(t, want) {
  for (let i = 0; i < 300; i += 1) {
    if ((await focused(t)) === want) return;
    await new Promise((ok) => setTimeout(ok, 10));
  }
  assert.equal(await focused(t), want);
}

async function press(locator, key = 'Enter') {
  await locator.focus();
  await locator.press(key);
}

test('a keyboard Cancel on a row moves the focus to the next row, on a job to the next job', async () => {
  const t = await openPaused(h, {
    commands: {
      queue_status: {
        jobs: [job('j1', { createdAt: '2026-01-15T11:00:02Z' }), job('j2', { createdAt: '2026-01-15T11:00:01Z' })],
        transfers: [
          transfer('a', { state: 'running', transferredBytes: 500 }),
          transfer('b', { state: 'running', transferredBytes: 300 }),
          transfer('c', { state: 'running', jobId: 'j2' }),
        ],
      },
      cancel_transfer: ({ transferId }) => ({ ok: true, transferId }),
    },
  });
  await nextPoll(t);
  const first = t.page.locator('[data-job-id="j1"]');
  await first.getByRole('button', { name: 'Show file progress' }).click();
  await press(t.page.locator('[data-transfer-id="a"]').getByRole('button', { name: 'Cancel' }));
  await t.page.locator('[data-transfer-id="a"] .badge', { hasText: 'Cancelled' }).waitFor();
  await waitForFocus(t, 'row b: Pause');

  await press(t.page.locator('[data-job-id="j1"] .transfer-job-footer').getByRole('button', { name: 'Cancel' }), ' ');
  await t.page.locator('[data-transfer-id="b"] .badge', { hasText: 'Cancelled' }).waitFor();
  await waitForFocus(t, 'job j2: Show file progress');
  t.assertClean();
  await t.close();
});

test('"Clear finished" moves the focus to the drawer\'s heading', async () => {
  let cleared = false;
  const t = await openPaused(h, {
    commands: {
      queue_status: () => ({
        jobs: [job('j1'), job('j2')],
        transfers: cleared ? [transfer('b', { state: 'running', jobId: 'j2' })] : [transfer('a', { state: 'completed' }), transfer('b', { state: 'running', jobId: 'j2' })],
      }),
      clear_completed_transfers: () => {
        cleared = true;
        return null;
      },
    },
  });
  await nextPoll(t);
  const clear = t.page.getByRole('button', { name: 'Clear finished' });
  await t.page.locator('[data-job-id="j1"]').waitFor();
  await press(clear);
  await t.page.locator('[data-job-id="j1"]').waitFor({ state: 'detached' });
  await waitForFocus(t, `button: ${await t.page.locator('.transfer-drawer-toggle').textContent()}`.trim());
  t.assertClean();
  await t.close();

  // With nothing left the heading is the empty drawer's.
  const only = await openPaused(h, {
    commands: { queue_status: { jobs: [job('j1')], transfers: [transfer('a', { state: 'completed' })] }, clear_completed_transfers: () => null },
  });
  await nextPoll(only);
  await press(only.page.getByRole('button', { name: 'Clear finished' }));
  await only.page.getByText('No transfers yet').waitFor();
  await waitForFocus(only, 'h2: Transfers');
  only.assertClean();
  await only.close();
});
