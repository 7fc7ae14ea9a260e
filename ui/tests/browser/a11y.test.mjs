// The application's screens under axe-core in Chromium: sign-in, a room in the list, grid and
// column views, the transfer drawer with a job's file progress, the transfer settings dialog and
// the download dialog. None may have a critical or serious violation.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room } from './shell-data.mjs';
import { job, transfer } from './transfers-fixture.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOMS = [room('room-a', 'Alpha'), room('room-b', 'Bravo', { accessLevel: 'VIEWER' })];
const QUEUE = {
  jobs: [
    job('j1', { roomId: 'room-a', label: 'Spring renders' }),
    job('j2', { roomId: 'room-a', kind: 'upload', label: 'Upload of clips' }),
    job('j3', { roomId: 'room-a', label: 'Finished batch' }),
  ],
  transfers: [
    transfer('a', { jobId: 'j1', state: 'running', transferredBytes: 400, speedBps: 2000 }),
    transfer('b', { jobId: 'j1', state: 'failed', error: 'Connection reset' }),
    transfer('c', { jobId: 'j1', state: 'queued' }),
    transfer('p', { jobId: 'j1', state: 'paused', transferredBytes: 100 }),
    transfer('d', { jobId: 'j2', kind: 'upload', state: 'paused', transferredBytes: 250 }),
    transfer('e', { jobId: 'j3', state: 'completed', transferredBytes: 1000 }),
    transfer('x', { jobId: 'j3', state: 'cancelled' }),
  ],
};
const signedOut = {
  restore_session: { restored: false },
  current_deep_zezi_intents: [],
  check_for_updates: { available: false, currentVersion: '1.0.0', latestVersion: '1.0.0' },
};
const firstFile = (page) => page.locator('[data-file-id="f1"]').first().waitFor();

// Each screen: its commands and view, and what to do before the check.
const SCREENS = {
  'sign-in': { commands: signedOut, ready: (page) => page.getByRole('button', { name: 'Sign in' }).waitFor() },
  'room, list view': { view: 'list', ready: firstFile },
  'room, grid view': { view: 'grid', ready: firstFile },
  'room, column view': {
    view: 'column',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('.column-pane [data-folder-path="a"]').click();
      await page.locator('[data-file-id="f4"]').first().click();
      await page.locator('.column-pane [data-file-id="f4"][aria-selected="true"], .column-pane [data-file-id="f4"][aria-pressed="true"]').first().waitFor();
    },
  },
  'transfer drawer': {
    view: 'list',
    queue: QUEUE,
    eachInView: '.transfer-file-row',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('.transfer-job-card').nth(2).waitFor();
      for (let shown = 1; shown <= 3; shown += 1) {
        await page.getByRole('button', { name: 'Show file progress' }).first().click();
        await page.locator('.transfer-file-list').nth(shown - 1).waitFor();
      }
    },
  },
  'transfer settings dialog': {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.getByRole('button', { name: 'Transfer settings' }).click();
      await page.getByRole('dialog', { name: 'Transfer settings' }).waitFor();
    },
  },
  'download dialog': {
    view: 'list',
    ready: async (page) => {
      await firstFile(page);
      await page.locator('[data-file-id="f1"]').first().click();
      await page.locator('.btn-download').click();
      await page.getByRole('dialog').getByLabel('Save to').waitFor();
      await page.waitForFunction(() => document.querySelector('[role="dialog"] input')?.value === '/home/ed/Downloads');
    },
  },
};

// The violations of at least serious impact (inside `within` only, when given), one line each:
// rule, impact and the first targets.
async function seriousViolations(page, within = null) {
  await page.evaluate(AXE);
  const violations = await page.evaluate(async (selector) => {
    // The wordmark is the service's logotype, which has no contrast requirement; the rest of
    // the page is checked in full.
    const context = selector === null ? { exclude: [['.brand-wordmark']] } : { include: [[selector]] };
    const result = await window.axe.run(context, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  }, within);
  return violations
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.impact} ${v.id}: ${v.targets.slice(0, 3).join(', ')}${v.targets.length > 3 ? ` (+${v.targets.length - 3})` : ''}`);
}

for (const [name, screen] of Object.entries(SCREENS)) {
  test(`axe: no critical or serious violation on ${name}`, async () => {
    const commands =
      screen.commands ??
      accountCommands(ROOMS, {
        list_manifest: manifest(),
        ...(screen.queue ? { queue_status: screen.queue } : {}),
      });
    const t = await h.open({ path: '/', commands, storage: screen.view ? { local: { 'file-view-mode': screen.view } } : {} });
    await screen.ready(t.page);
    // Away from every control, so no hover colour is what gets measured.
    await t.page.mouse.move(1279, 859);
    assert.deepEqual(await seriousViolations(t.page), []);
    // Rows out of the drawer's view are not drawn, so their colours are measured in view, one by one.
    const rows = screen.eachInView ? await t.page.locator(screen.eachInView).evaluateAll((els) => els.map((el) => el.dataset.transferId)) : [];
    for (const id of rows) {
      const selector = `[data-transfer-id="${id}"]`;
      await t.page.locator(selector).scrollIntoViewIfNeeded();
      assert.deepEqual(await seriousViolations(t.page, selector), [], `the row of ${id}`);
    }
    t.assertClean();
    await t.close();
  });
}
