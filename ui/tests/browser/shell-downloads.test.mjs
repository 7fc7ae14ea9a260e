// The main shell's download destinations in Chromium: "Recent locations" holds the folders a
// download was accepted into, never one the engine refused.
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

async function waitUntil(check, timeout = 3000) {
  const end = Date.now() + timeout;
  while (!check()) {
    assert.ok(Date.now() < end, 'timed out');
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

test('a refused folder is not remembered; an accepted one goes first', async () => {
  const refused = {
    '/media/ro': "io error: create destination failed for '/media/ro': Permission denied",
    '/media/frozen': "io error: create destination failed for '/media/frozen': Operation not permitted",
  };
  const picks = ['/media/ro', '/media/frozen', '/media/ok'];
  const t = await h.open({
    scene: 'main-shell',
    commands: accountCommands([room('room-a', 'Alpha')], {
      pick_download_directory: () => picks.shift(),
      enqueue_download: (args) => {
        const reason = refused[args.input.destinationDir];
        if (reason) throw new Error(reason);
        return { jobId: 'job-1', transferIds: args.input.mediaIds };
      },
    }),
    storage: {
      local: {
        'file-view-mode': 'list',
        'lanternwick-recent-download-dirs': JSON.stringify(['/home/ed/Downloads', '/media/a', '/media/b']),
        'last-download-dir': '/home/ed/Downloads',
      },
    },
  });
  await t.page.evaluate(() => window.__scene.mount({}));
  const { page } = t;
  const recentShown = () => page.locator('.download-recent-dir').allTextContents();
  const stored = () =>
    page.evaluate(() => [localStorage.getItem('lanternwick-recent-download-dirs'), localStorage.getItem('last-download-dir')]);

  await page.locator('[data-file-id="f1"]').first().click();
  await page.locator('.btn-download').click();
  const dialog = page.getByRole('dialog');
  const start = dialog.getByRole('button', { name: 'Download', exact: true });
  for (const [i, dir] of ['/media/ro', '/media/frozen'].entries()) {
    await dialog.getByRole('button', { name: 'Choose folder' }).click();
    await page.waitForFunction((d) => document.querySelector('[role="dialog"] input')?.value === d, dir);
    await start.click();
    // The refusal has settled once the engine was asked and the dialog offers Download again.
    await waitUntil(() => t.callsOf('enqueue_download').length === i + 1);
    await waitForToast(page, 'Cannot write to the selected download folder.');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[role="dialog"] button')].some((b) => b.textContent.trim() === 'Download' && !b.disabled),
    );
    assert.equal(await dialog.isVisible(), true);
    assert.deepEqual(await recentShown(), ['/home/ed/Downloads', '/media/a', '/media/b']);
  }
  assert.deepEqual(await stored(), [JSON.stringify(['/home/ed/Downloads', '/media/a', '/media/b']), '/home/ed/Downloads']);

  await dialog.getByRole('button', { name: 'Choose folder' }).click();
  await page.waitForFunction(() => document.querySelector('[role="dialog"] input')?.value === '/media/ok');
  await start.click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(
    () => localStorage.getItem('last-download-dir') === '/media/ok',
    undefined,
    { timeout: 3000 },
  );
  assert.deepEqual(await stored(), [JSON.stringify(['/media/ok', '/home/ed/Downloads', '/media/a']), '/media/ok']);
  t.assertClean();
  await t.close();
});
