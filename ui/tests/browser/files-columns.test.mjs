// The column view's parent panes in Chromium ("files" scene): a pane above the open folder keeps
// its own files beside its folders, and a file picked there opens that pane's folder.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { load, openFiles, until } from './files-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

// The rows of each pane, left to right, once they read as expected.
async function untilPanes(page, expected) {
  await page
    .waitForFunction(
      (want) => {
        const panes = [...document.querySelectorAll('.column-pane')].map((pane) =>
          [...pane.querySelectorAll('[data-folder-path], [data-file-id]')]
            .map((row) => row.dataset.folderPath ?? row.dataset.fileId)
            .sort(),
        );
        return JSON.stringify(panes) === JSON.stringify(want);
      },
      expected.map((rows) => [...rows].sort()),
      { timeout: 3000 },
    )
    .catch(async () => {
      const got = await page.evaluate(() =>
        [...document.querySelectorAll('.column-pane')].map((pane) =>
          [...pane.querySelectorAll('[data-folder-path], [data-file-id]')].map((row) => row.dataset.folderPath ?? row.dataset.fileId),
        ),
      );
      assert.deepEqual(got, expected);
    });
}

test('parent panes keep their files while a subfolder is open; a file there opens its pane', async () => {
  const t = await openFiles(h);
  const { page } = t;
  await load(t, 'r1', '');
  await untilPanes(page, [['Archive', 'Shoot', 'b1', 'p1']]);

  await page.click('[data-folder-path="Shoot"]');
  await until(t, (s) => s.folder, 'Shoot');
  await untilPanes(page, [['Archive', 'Shoot', 'b1', 'p1'], ['Shoot/Day1', 'c1']]);

  await page.click('[data-folder-path="Shoot/Day1"]');
  await until(t, (s) => s.folder, 'Shoot/Day1');
  await untilPanes(page, [['Archive', 'Shoot', 'b1', 'p1'], ['Shoot/Day1', 'c1'], ['c2']]);

  // A refresh of the open folder leaves the panes above it as they were.
  await load(t, 'r1', 'Shoot/Day1', { refresh: true });
  await untilPanes(page, [['Archive', 'Shoot', 'b1', 'p1'], ['Shoot/Day1', 'c1'], ['c2']]);

  // The file belongs to the root's listing: picking it makes the root the current folder.
  await page.click('.column-pane >> nth=0 >> [data-file-id="p1"]');
  await until(t, (s) => [s.folder, s.selected], ['', ['p1']]);
  await untilPanes(page, [['Archive', 'Shoot', 'b1', 'p1']]);
  t.assertClean();
  await t.close();
});
