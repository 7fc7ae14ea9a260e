// The launch panel's headline by launch and job state, and the download dialog's controls.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { until } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const launch = (fields) => ({ roomId: 'r1', folderPath: '', mediaIds: ['m1', 'm2'], label: 'Shoot day', status: 'queued', ...fields });
const jobOf = (state, transferredBytes = 0, totalBytes = 0) => ({
  id: 'j1', kind: 'download', roomId: 'r1', label: 'Shoot day', destinationPath: null, folderPath: null, createdAt: null, updatedAt: null,
  children: [], transferredBytes, totalBytes, speedBps: 0, etaSeconds: null, state, fileCount: 2, activeCount: 0,
});

test('the launch panel headline, summary and bar follow the launch and its job', async () => {
  const t = await h.open({ scene: 'launch-panel' });
  const { page } = t;
  const panel = page.locator('section.download-browser-panel.download-direct-panel');
  const cases = [
    [{ launch: launch({ status: 'resolving', message: null }), job: null }, 'Preparing download', 'Preparing files…', 'Preparing…', null],
    [{ launch: launch({ status: 'empty', mediaIds: [] }), job: null }, 'Nothing to download', 'This link contains no downloadable files.', '0', null],
    [{ launch: launch(), job: jobOf('cancelled', 10, 100) }, 'Download stopped', 'Check the transfer below.', '2', 'progress-bar-error'],
    [{ launch: launch(), job: jobOf('completed', 100, 100), destination: '/home/u/Media' }, 'Download complete', 'Saved to /home/u/Media', '2', 'progress-bar-success'],
    [{ launch: launch(), job: jobOf('completed', 100, 100), destination: '  ' }, 'Download complete', 'Download finished.', '2', 'progress-bar-success'],
    [{ launch: launch(), job: jobOf('paused', 10, 100) }, 'Download paused', 'Paused in Transfers.', '2', 'progress-bar-download'],
    [{ launch: launch(), job: null }, 'Download queued', 'Added to Transfers.', '2', null],
    [{ launch: launch(), job: jobOf('running', 0, 0) }, 'Download running', 'Added to Transfers.', '2', 'progress-bar-indeterminate'],
    [{ launch: launch({ status: 'ready', message: 'Pick where to save' }), job: null, destination: '   ' }, 'Ready to download', 'Pick where to save', '2', null],
  ];
  for (const [props, eyebrow, message, files, barClass] of cases) {
    await page.evaluate((p) => window.__scene.setProps({ destination: '', ...p }), props);
    const shown = async () => [await panel.locator('.launch-eyebrow').textContent(), await panel.locator('.launch-message > span').last().textContent()];
    await until(async () => (await shown()).join('|') === `${eyebrow}|${message}`, `${eyebrow}: ${message}`);
    assert.equal(await panel.locator('dd').first().textContent(), files, eyebrow);
    const bar = panel.getByRole('progressbar', { name: 'Download progress' });
    if (barClass) assert.match(await bar.getAttribute('class'), new RegExp(barClass), eyebrow);
    else assert.equal(await bar.count(), 0, eyebrow);
  }
  // The last case: a blank destination reads "Not selected", and "Choose folder" asks for one.
  assert.equal(await panel.locator('dd').last().textContent(), 'Not selected');
  await panel.getByRole('button', { name: 'Choose folder' }).click();
  assert.deepEqual(await page.evaluate(() => window.__scene.events), [['choose']]);
  await page.evaluate(() => window.__scene.setProps({ launch: { roomId: 'r1', folderPath: 'Shoot/Day 1', mediaIds: ['m1'], label: 'L', status: 'ready' } }));
  await panel.getByText('/Shoot/Day 1', { exact: true }).waitFor();
  assert.equal(await panel.locator('.launch-message').count(), 0);
  t.assertClean();
  await t.close();
});

test('the download dialog: destination, recent folders, starting and picking', async () => {
  const t = await h.open({ scene: 'download-dialog' });
  const { page } = t;
  const events = () => page.evaluate(() => window.__scene.events.splice(0));
  const set = (p) => page.evaluate((q) => window.__scene.setProps(q), p);
  const dialog = page.getByRole('dialog', { name: 'Two clips' });
  await dialog.getByText('Download destination').waitFor();
  await until(() => page.evaluate(() => document.activeElement?.id === 'download-dialog-destination'), 'the destination focused');
  assert.equal(await dialog.getByText('2 files', { exact: true }).count(), 1);
  const download = dialog.getByRole('button', { name: 'Download', exact: true });
  assert.equal(await download.isDisabled(), true);
  await set({ destination: '   ' });
  assert.equal(await download.isDisabled(), true);

  await dialog.getByLabel('Save to').fill('/x');
  assert.deepEqual(await events(), [['change', '/x']]);
  await set({ destination: '/b', recentDirs: ['/a', '/b'] });
  const recent = dialog.locator('.download-recent-dir');
  await recent.nth(1).waitFor();
  assert.equal(await download.isDisabled(), false);
  assert.deepEqual(await recent.evaluateAll((els) => els.map((e) => e.classList.contains('download-recent-dir-active'))), [false, true]);
  await recent.first().click();
  await download.click();
  await dialog.getByRole('button', { name: 'Choose folder' }).click();
  assert.deepEqual(await events(), [['recent', '/a'], ['start'], ['choose']]);

  await set({ picking: true });
  assert.equal(await dialog.getByRole('button', { name: 'Choosing…' }).isDisabled(), true);
  await set({ picking: false, starting: true });
  assert.equal(await dialog.getByRole('button', { name: 'Starting…' }).isDisabled(), true);
  await page.keyboard.press('Escape');
  assert.equal(await dialog.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  assert.equal(await dialog.getByRole('button', { name: 'Close download dialog' }).isDisabled(), true);
  await page.locator('.download-dialog-backdrop').click({ position: { x: 5, y: 5 } });
  assert.deepEqual(await events(), [['cancel']], 'only the backdrop cancels while starting');
  await set({ starting: false });
  await download.waitFor();
  await page.keyboard.press('Escape');
  await dialog.getByRole('button', { name: 'Close download dialog' }).click();
  assert.deepEqual(await events(), [['cancel'], ['cancel']]);
  await set({ request: null });
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await dialog.count(), 0);
  t.assertClean();
  await t.close();
});

test('the download dialog keeps its place however many recent folders it lists', async () => {
  for (const viewport of [{ width: 1440, height: 900 }, { width: 960, height: 640 }]) {
    const t = await h.open({ scene: 'download-dialog', viewport });
    // Measured once the opening animation (a scale) has ended.
    const box = async () => {
      await t.page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
      return t.page.locator('.download-dialog').boundingBox();
    };
    await t.page.locator('.download-dialog').waitFor();
    const empty = await box();
    await t.page.evaluate(() => window.__scene.setProps({ recentDirs: ['/a', '/b', '/c'] }));
    await t.page.locator('.download-recent-dir').nth(2).waitFor();
    const full = await box();
    assert.ok(full.height > empty.height, 'the list takes room');
    assert.equal(full.y, empty.y, `the dialog moved at ${viewport.width}x${viewport.height}`);
    assert.ok(full.y + full.height <= viewport.height, 'the dialog fits the window');
    t.assertClean();
    await t.close();
  }
});
