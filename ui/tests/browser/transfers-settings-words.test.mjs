// The transfer settings dialog refuses what is not a number, at the field, and says when it keeps
// a value within its range.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

async function typeInto(page, field, text) {
  await field.click();
  await field.press('Control+a');
  await page.keyboard.type(text);
}

test('a limit that is not a number is refused at its field; a clamped value is named', async () => {
  const t = await h.open({ scene: 'transfer-settings' });
  const { page } = t;
  const dialog = page.getByRole('dialog');
  const downLimit = page.getByLabel('Download speed limit (MB/s)');
  const uploads = page.getByLabel('Uploads at once');
  const saved = () => page.evaluate(() => window.__scene.saved);

  // The browser cannot read "1e" as a number: the field holds "" and would save as unlimited.
  await typeInto(page, downLimit, '1e');
  const refusal = dialog.getByText('Enter a number of MB/s, or 0 for unlimited.');
  await refusal.waitFor();
  assert.equal(await downLimit.getAttribute('aria-invalid'), 'true');
  await page.getByRole('button', { name: 'Save' }).click();
  assert.deepEqual(await saved(), []);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'transfer-settings-download-limit');

  await typeInto(page, downLimit, '20000');
  await refusal.waitFor({ state: 'detached' });
  await dialog.getByText('The limit is at most 10,000 MB/s', { exact: false }).waitFor();
  await typeInto(page, uploads, '7');
  assert.equal(await uploads.inputValue(), '3');
  await dialog.getByText('Runs 1 to 3 at once: kept at 3.').waitFor();
  await page.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(await saved(), [
    { maxConcurrentDownloads: 5, maxConcurrentUploads: 3, downloadBandwidthLimitBps: 10_000_000_000, uploadBandwidthLimitBps: null },
  ]);
  t.assertClean();
  await t.close();
});
