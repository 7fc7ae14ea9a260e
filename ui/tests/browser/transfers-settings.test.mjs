// The transfer settings dialog: counts normalised as typed, limits parsed on save, the draft
// thrown away on cancel.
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

test('counts are normalised on every change; limits are parsed on save and shown again', async () => {
  const t = await h.open({ scene: 'transfer-settings' });
  const { page } = t;
  const downloads = page.getByLabel('Downloads at once');
  const uploads = page.getByLabel('Uploads at once');
  const downLimit = page.getByLabel('Download speed limit (MB/s)');
  const upLimit = page.getByLabel('Upload speed limit (MB/s)');
  await until(() => page.evaluate(() => document.activeElement?.id === 'transfer-settings-max-downloads'), 'the first field focused');
  await page.getByText('Direct uploads run up to 3 at once to stay reliable.').waitFor();

  for (const [field, typed, shown] of [[uploads, '0', '1'], [uploads, '7', '3'], [uploads, '2.4', '2'], [downloads, '100', '64'], [downloads, '', '1'], [downloads, '12', '12']]) {
    await field.fill(typed);
    assert.equal(await field.inputValue(), shown, `typed ${typed}`);
  }
  await downLimit.fill('2.5');
  await upLimit.fill('0.5');
  assert.equal(await downLimit.inputValue(), '2.5');
  await page.getByRole('button', { name: 'Save' }).click();
  const saved = () => page.evaluate(() => window.__scene.saved);
  assert.deepEqual(await saved(), [{ maxConcurrentDownloads: 12, maxConcurrentUploads: 2, downloadBandwidthLimitBps: 2_500_000, uploadBandwidthLimitBps: 500_000 }]);
  assert.equal(await page.getByRole('dialog').count(), 0);

  await page.getByRole('button', { name: 'Open settings' }).click();
  assert.equal(await downLimit.inputValue(), '2.5');
  assert.equal(await upLimit.inputValue(), '0.5');
  await page.evaluate(() => window.__scene.setSettings((s) => ({ ...s, downloadBandwidthLimitBps: 1_234_567 })));
  await until(async () => (await downLimit.inputValue()) === '1.2', 'the changed settings shown');

  // Reset then Cancel stores nothing; the next opening starts from the current settings.
  await page.getByRole('button', { name: 'Reset' }).click();
  assert.deepEqual([await downloads.inputValue(), await uploads.inputValue(), await downLimit.inputValue()], ['5', '3', '0']);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Open settings' }).click();
  assert.deepEqual([await downloads.inputValue(), await downLimit.inputValue()], ['12', '1.2']);
  assert.equal((await saved()).length, 1);

  await downLimit.fill('20000');
  await upLimit.fill('');
  await page.getByRole('button', { name: 'Save' }).click();
  const last = (await saved()).at(-1);
  assert.deepEqual([last.downloadBandwidthLimitBps, last.uploadBandwidthLimitBps], [10_000_000_000, null]);
  t.assertClean();
  await t.close();
});

test('Escape, the backdrop and the close button close it; a click inside does not', async () => {
  const t = await h.open({ scene: 'transfer-settings' });
  const { page } = t;
  const dialog = page.getByRole('dialog', { name: 'Transfer settings' });
  await dialog.getByText('Settings', { exact: true }).click();
  assert.equal(await dialog.count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 0);
  await page.getByRole('button', { name: 'Open settings' }).click();
  await page.locator('.transfer-settings-backdrop').click({ position: { x: 5, y: 5 } });
  assert.equal(await dialog.count(), 0);
  await page.getByRole('button', { name: 'Open settings' }).click();
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  assert.equal(await dialog.count(), 0);
  t.assertClean();
  await t.close();
});

test('while a save runs only the close button and the backdrop still act', async () => {
  const t = await h.open({ scene: 'transfer-settings' });
  const { page } = t;
  await page.getByRole('button', { name: 'Connection' }).click();
  assert.deepEqual(await page.evaluate(() => window.__scene.events.splice(0)), [['connection']]);
  await page.evaluate(() => window.__scene.setSaving(true));
  await page.getByRole('button', { name: 'Saving…' }).waitFor();
  for (const name of ['Reset', 'Connection', 'Cancel', 'Saving…']) {
    assert.equal(await page.getByRole('button', { name, exact: true }).isDisabled(), true, name);
  }
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog').count(), 1);
  await page.getByRole('button', { name: 'Close', exact: true }).click();
  assert.equal(await page.getByRole('dialog').count(), 0);
  t.assertClean();
  await t.close();
});
