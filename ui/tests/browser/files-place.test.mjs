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
// page between a call and its answer; `room.files` may change between calls.
async function openRoom(view, { files, folders = [], viewport } = {}) {
  const gate = { closed: null };
  const room = { files };
  const t = await h.open({
    scene: 'file-browser',
    commands: {
      list_manifest: async (args) => {
        if (gate.closed) await gate.closed;
        return manifest({ files: room.files, folders })(args);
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
  return { t, hold, room };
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
    const { t, hold, room } = await openRoom(view, { files: filesIn('', 600) });
    const page = t.page;
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = 4000;
    });
    await page.waitForFunction((sel) => document.querySelector(sel).scrollTop > 3000, scroller);
    // The rows at the new offset are drawn after the scroll event: wait for one, not just the offset.
    const row = await (
      await page.waitForFunction((sel) => {
        const box = document.querySelector(sel).getBoundingClientRect();
        const inside = [...document.querySelectorAll('[data-file-id]')].find((el) => {
          const r = el.getBoundingClientRect();
          return r.top > box.top + 60 && r.bottom < box.bottom;
        });
        return inside?.dataset.fileId;
      }, scroller)
    ).jsonValue();
    await page.locator(`[data-file-id="${row}"]`).click();
    const before = await place(t, scroller);
    assert.equal(before.focused, row);

    const open = hold();
    // The service's answer differs: the focused file has grown, and a new file sorts last.
    room.files = [...room.files.map((f) => (f.id === row ? { ...f, fileSize: '5242880' } : f)), ...filesIn('', 1, 'z')];
    // A click that does not move the focus, as the reload after finished uploads.
    await page.evaluate(() => document.querySelector('[aria-label="Refresh files"]').click());
    await until(() => t.callsOf('list_manifest').length === 2, 'the refresh asks again');
    await page.waitForTimeout(100);
    const during = await place(t, scroller);
    open();
    await page.waitForFunction((id) => /MB/.test(document.querySelector(`[data-file-id="${id}"]`)?.getAttribute('aria-label') ?? ''), row);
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

const pad = (n) => String(n).padStart(3, '0');
const FOLDERS = Array.from({ length: 200 }, (_, i) => `d${pad(i)}`);

function scrollerState(t, scroller) {
  return t.page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const view = el.getBoundingClientRect();
    const header = el.querySelector('.list-header');
    const top = header ? header.getBoundingClientRect().bottom : view.top;
    const focused = document.activeElement;
    const r = focused?.getBoundingClientRect();
    return {
      scrollTop: el.scrollTop,
      selected: [...document.querySelectorAll('[aria-pressed="true"][data-folder-path], [aria-pressed="true"][data-file-id]')].map(
        (e) => e.dataset.folderPath ?? e.dataset.fileId,
      ),
      focused: focused?.dataset?.folderPath ?? focused?.dataset?.fileId ?? null,
      focusedInView: r ? r.top >= top - 0.5 && r.bottom <= view.bottom + 0.5 : false,
    };
  }, scroller);
}

for (const [view, scroller] of Object.entries({ list: '.list-view', grid: '.grid-view' })) {
  test(`${view} view: going up selects the folder just left in view; another folder opens at its top`, async () => {
    const { t } = await openRoom(view, { files: filesIn('d150', 300), folders: FOLDERS });
    const page = t.page;
    const crumb = (name) => page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: name });
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = (el.scrollHeight * 150) / 200 - 100;
    });
    await page.locator('[data-folder-path="d150"]').dblclick();
    await crumb('d150').waitFor();
    await page.locator('[data-file-id="f1"]').waitFor();
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = 3000;
    });
    await page.waitForFunction((sel) => document.querySelector(sel).scrollTop >= 2999, scroller);
    await page.locator('[data-file-id]').nth(5).click();

    await page.keyboard.press('Backspace');
    await page.locator('[data-folder-path]').first().waitFor();
    await page
      .locator('[data-folder-path="d150"][aria-pressed="true"]')
      .waitFor({ timeout: 3000 })
      .catch(() => undefined);
    const up = await scrollerState(t, scroller);
    assert.deepEqual([up.selected, up.focused, up.focusedInView], [['d150'], 'd150', true], JSON.stringify(up));

    // From the root scrolled to its end, d150 opens (from the cache) at its top.
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await page.waitForTimeout(50);
    await page.keyboard.press('Enter');
    await crumb('d150').waitFor();
    await page.locator('[data-file-id="f1"]').waitFor({ timeout: 3000 }).catch(() => undefined);
    assert.equal(t.callsOf('list_manifest').length, 2, 'both folders came from the cache');
    assert.equal((await scrollerState(t, scroller)).scrollTop, 0);
    t.assertClean();
    await t.close();
  });
}

test('a grid resize keeps the active card in view', async () => {
  const { t } = await openRoom('grid', { files: filesIn('', 10_000) });
  const page = t.page;
  await page.locator('.grid-view').evaluate((el) => {
    el.scrollTop = el.scrollHeight / 2;
  });
  await page.waitForFunction(() => document.querySelector('[data-file-id="f5000"]') !== null);
  const id = await page.evaluate(() => {
    const box = document.querySelector('.grid-view').getBoundingClientRect();
    const inside = [...document.querySelectorAll('[data-file-id]')].find((el) => {
      const r = el.getBoundingClientRect();
      return r.top > box.top + 100 && r.bottom < box.bottom;
    });
    return inside.dataset.fileId;
  });
  await page.locator(`[data-file-id="${id}"]`).click();
  for (const width of [700, 1280, 1000]) {
    const height = await page.evaluate(() => document.querySelector('.grid-view').scrollHeight);
    await page.setViewportSize({ width, height: 860 });
    await page.waitForFunction((before) => document.querySelector('.grid-view').scrollHeight !== before, height);
    await page.waitForTimeout(100);
    const s = await scrollerState(t, '.grid-view');
    assert.deepEqual([s.focused, s.focusedInView], [id, true], `at ${width} px: ${JSON.stringify(s)}`);
  }
  t.assertClean();
  await t.close();
});

test('column view: the pane clicked in keeps its rows while the child folder loads in a new pane', async () => {
  const { t, hold } = await openRoom('column', { files: filesIn('d001', 3), folders: FOLDERS.slice(0, 5) });
  const page = t.page;
  const open = hold();
  await page.locator('[data-folder-path="d001"]').click();
  await page.locator('.column-pane').nth(1).waitFor();
  const during = await page.evaluate(() =>
    [...document.querySelectorAll('.column-pane')].map((pane) => ({
      label: pane.querySelector('.column-pane-label').textContent,
      rows: pane.querySelectorAll('[data-folder-path], [data-file-id]').length,
      skeleton: pane.querySelector('.skeleton-list') !== null,
    })),
  );
  assert.deepEqual(during, [
    { label: 'Root', rows: 5, skeleton: false },
    { label: 'd001', rows: 0, skeleton: true },
  ]);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset?.folderPath ?? null), 'd001');
  open();
  await page.locator('.column-pane-current [data-file-id="f1"]').waitFor();
  assert.equal(await page.locator('.column-pane-current .column-pane-label').textContent(), 'd001');
  assert.equal(await page.locator('.column-pane').count(), 2);
  t.assertClean();
  await t.close();
});
