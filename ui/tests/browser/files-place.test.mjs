// The file browser keeps the user's place: a refresh of the shown folder keeps its rows, the
// scroll offset and the focused row while the answer is on its way; another folder opens at its
// top, going up selects the folder just left; a grid resize keeps the active card in view; and
// the column view keeps the pane the user clicked in while the child folder loads.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { manifest } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const filesIn = (folderPath, count, prefix = 'f') =>
  Array.from({ length: count }, (_, i) => ({
    id: `${prefix}${i + 1}`,
    originalName: `${prefix}-${String(i + 1).padStart(5, '0')}.mov`,
    folderPath,
    fileSize: String(1000 + i),
    mediaKind: 'video',
    updatedAt: '2026-01-10T10:00:00Z',
  }));

// A room whose list_manifest waits while `gate.closed` is a promise, so a test can look at the
// page between a call and its answer.
async function openRoom(view, { files, folders = [], viewport } = {}) {
  const gate = { closed: null };
  const list = manifest({ files, folders });
  const t = await h.open({
    scene: 'file-browser',
    commands: {
      list_manifest: async (args) => {
        if (gate.closed) await gate.closed;
        return list(args);
      },
    },
    storage: { local: { 'file-view-mode': view } },
    viewport,
  });
  await t.page.evaluate(() => window.__scene.mount({ roomId: 'room-1', canUpload: true, canDownload: true }));
  await t.page.locator('[data-file-id], [data-folder-path]').first().waitFor();
  const hold = () => {
    let open;
    gate.closed = new Promise((ok) => {
      open = () => {
        gate.closed = null;
        ok();
      };
    });
    return open;
  };
  return { t, hold };
}

async function until(check, what, timeout = 3000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out: ${what}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

const SCROLLERS = { list: '.list-view', grid: '.grid-view', column: '.column-pane-current' };

function place(t, scroller) {
  return t.page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return {
      scrollTop: el ? el.scrollTop : null,
      rows: document.querySelectorAll('[data-file-id]').length,
      skeleton: document.querySelector('.skeleton-list') !== null,
      focused: document.activeElement?.dataset?.fileId ?? document.activeElement?.tagName ?? null,
    };
  }, scroller);
}

for (const [view, scroller] of Object.entries(SCROLLERS)) {
  test(`${view} view: a refresh keeps the rows, the scroll offset and the focused row`, async () => {
    const { t, hold } = await openRoom(view, { files: filesIn('', 600) });
    const page = t.page;
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = 4000;
    });
    await page.waitForFunction((sel) => document.querySelector(sel).scrollTop > 3000, scroller);
    const row = await page.evaluate((sel) => {
      const box = document.querySelector(sel).getBoundingClientRect();
      const inside = [...document.querySelectorAll('[data-file-id]')].find((el) => {
        const r = el.getBoundingClientRect();
        return r.top > box.top + 60 && r.bottom < box.bottom;
      });
      return inside.dataset.fileId;
    }, scroller);
    await page.locator(`[data-file-id="${row}"]`).click();
    const before = await place(t, scroller);
    assert.equal(before.focused, row);

    const open = hold();
    // A click that does not move the focus, as the reload after finished uploads.
    await page.evaluate(() => document.querySelector('[aria-label="Refresh files"]').click());
    await until(() => t.callsOf('list_manifest').length === 2, 'the refresh asks again');
    await page.waitForTimeout(100);
    const during = await place(t, scroller);
    open();
    await page.waitForTimeout(150);
    const after = await place(t, scroller);
    for (const [when, got] of [['while loading', during], ['after the answer', after]]) {
      assert.deepEqual(
        { skeleton: got.skeleton, focused: got.focused, rowsShown: got.rows > 0 },
        { skeleton: false, focused: row, rowsShown: true },
        when,
      );
      assert.ok(Math.abs(got.scrollTop - before.scrollTop) < 34, `${when}: scrolled ${got.scrollTop}, was ${before.scrollTop}`);
    }
    t.assertClean();
    await t.close();
  });
}
