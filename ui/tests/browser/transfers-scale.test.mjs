// The drawer over a long queue (400 jobs): only the job cards on screen are
// rendered, the list scrolls to its last card, and an expanded card pushes the next one down.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { job, openPaused, settle, transfer, until } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

function bigQueue(jobs) {
  const answer = { jobs: [], transfers: [] };
  for (let j = 0; j < jobs; j += 1) {
    // Newer jobs first in the drawer: j0 is the newest.
    const stamp = new Date(Date.parse('2026-01-15T11:00:00Z') - j * 1000).toISOString();
    answer.jobs.push(job(`j${j}`, { updatedAt: stamp, createdAt: stamp }));
    for (const n of [0]) answer.transfers.push(transfer(`t${j}-${n}`, { jobId: `j${j}`, state: 'completed', totalBytes: 10, transferredBytes: 10 }));
  }
  return answer;
}

const cardIds = (t) => t.page.locator('.transfer-job-card').evaluateAll((els) => els.map((el) => el.dataset.jobId));

test('400 jobs: a window of cards, the last reachable, an expanded card moves the next one down', async () => {
  const answer = bigQueue(400);
  const t = await openPaused(h, { commands: { queue_status: () => answer } });
  await t.page.clock.runFor(1200);
  const list = t.page.locator('.transfer-job-list');
  await until(async () => (await t.page.locator('.transfer-job-card').count()) > 0, 'the first cards');
  const first = await cardIds(t);
  assert.equal(first[0], 'j0');
  assert.ok(first.length < 60, `only a window is rendered (${first.length} cards)`);

  // One scroll to the end, as a dragged scroll bar: the cards measured there are taller than the
  // estimate, and the list must still end on the last card once they are measured.
  await list.evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  const lastFits = () =>
    t.page.evaluate(() => {
      const box = document.querySelector('.transfer-job-list').getBoundingClientRect();
      const last = document.querySelector('[data-job-id="j399"]')?.getBoundingClientRect();
      return last !== undefined && last.bottom <= box.bottom + 0.5 && last.top >= box.top - 0.5;
    });
  await until(lastFits, 'the last card wholly inside the list');
  // Settled: a moment later it is still there.
  await settle();
  const fits = await lastFits();
  assert.ok(fits, 'the last card is wholly inside the list');

  await list.evaluate((el) => {
    el.scrollTop = 0;
  });
  await t.page.locator('[data-job-id="j0"]').getByRole('button', { name: 'Show file progress' }).click();
  await t.page.locator('[data-job-id="j0"] .transfer-file-row').first().waitFor();
  await until(
    () =>
      t.page.evaluate(() => {
        const a = document.querySelector('[data-job-id="j0"]').getBoundingClientRect();
        const b = document.querySelector('[data-job-id="j1"]').getBoundingClientRect();
        return b.top >= a.bottom;
      }),
    'the next card below the expanded one',
  );
  t.assertClean();
  await t.close();
});
