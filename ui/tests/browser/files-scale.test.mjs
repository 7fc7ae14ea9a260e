// The file browser at the system's own scale: a folder of 10,000 files stays windowed while the
// arrow keys, the tab order and the rubber band work on it; the grid view scrolls to its end.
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

const filesOf = (count) =>
  Array.from({ length: count }, (_, i) => ({
    id: `f${i + 1}`,
    originalName: `clip-${String(i + 1).padStart(5, '0')}.mov`,
    folderPath: '',
    fileSize: String(1000 + i),
    mediaKind: 'video',
    updatedAt: '2026-01-10T10:00:00Z',
  }));

async function openRoom(count, view) {
  const t = await h.open({
    scene: 'file-browser',
    commands: { list_manifest: manifest({ files: filesOf(count), folders: [] }) },
    storage: { local: { 'file-view-mode': view } },
  });
  await t.page.evaluate(() => window.__scene.mount({ roomId: 'room-1', canUpload: true, canDownload: true }));
  await t.page.locator('[data-file-id="f1"]').waitFor();
  return t;
}

const VIEWS = {
  list: '.list-view',
  grid: '.grid-view',
  column: '.column-pane-current',
};

// The selected items, the focused one, the tab stops and how many items are in the DOM, and
// whether each selected item lies wholly inside the scroller's visible area.
function snapshot(t, scroller) {
  return t.page.evaluate((sel) => {
    const view = document.querySelector(sel).getBoundingClientRect();
    const header = document.querySelector(`${sel} .list-header, ${sel} .column-pane-header`);
    const top = header ? header.getBoundingClientRect().bottom : view.top;
    const items = [...document.querySelectorAll('[data-file-id]')];
    const selected = items.filter((el) => el.getAttribute('aria-pressed') === 'true');
    return {
      rendered: items.length,
      selected: selected.map((el) => el.dataset.fileId),
      onScreen: selected.map((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= top - 0.5 && r.bottom <= view.bottom + 0.5;
      }),
      focused: document.activeElement?.dataset?.fileId ?? null,
      tabStops: items.filter((el) => el.tabIndex === 0).map((el) => el.dataset.fileId),
    };
  }, scroller);
}

for (const [view, scroller] of Object.entries(VIEWS)) {
  test(`${view} view of 10,000 files: arrow keys keep the focused selection on screen, one tab stop`, async () => {
    const t = await openRoom(10_000, view);
    const page = t.page;
    // The grid steps through its cards with Left and Right (Up and Down go a row).
    const [next, back] = view === 'grid' ? ['ArrowRight', 'ArrowLeft'] : ['ArrowDown', 'ArrowUp'];
    let s = await snapshot(t, scroller);
    assert.ok(s.rendered < 200, `only the window is rendered (${s.rendered} items)`);
    assert.deepEqual(s.tabStops, ['f1'], 'the first item is the tab stop while nothing is selected');

    for (let i = 0; i < 45; i += 1) await page.keyboard.press(next);
    s = await snapshot(t, scroller);
    assert.deepEqual(s.selected, ['f45']);
    assert.deepEqual(s.onScreen, [true], 'scrolled along');
    assert.equal(s.focused, 'f45', 'the focus follows the selection');
    assert.deepEqual(s.tabStops, ['f45']);
    assert.ok(s.rendered < 200);

    // Up again from the other side of the window.
    for (let i = 0; i < 40; i += 1) await page.keyboard.press(back);
    s = await snapshot(t, scroller);
    assert.deepEqual([s.selected, s.onScreen, s.focused], [['f5'], [true], 'f5']);

    // Scrolled far away, the focused row stays mounted, so Tab still leaves in one step and
    // Shift+Tab comes back to it.
    await page.locator(scroller).evaluate((el) => {
      el.scrollTop = el.scrollHeight / 2;
    });
    await page.waitForFunction(() => document.querySelector('[data-file-id="f5000"]') !== null);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('[data-file-id]') ?? null), null);
    await page.keyboard.press('Shift+Tab');
    assert.equal((await snapshot(t, scroller)).focused, 'f5', 'back on the selected item');
    // From a toolbar button, the next arrow brings the selection and the focus back.
    await page.getByRole('button', { name: 'Grid view' }).focus();
    await page.keyboard.press(next);
    s = await snapshot(t, scroller);
    assert.deepEqual([s.selected, s.onScreen, s.focused], [['f6'], [true], 'f6']);
    t.assertClean();
    await t.close();
  });
}

test('after Ctrl+A over 10,000 files an arrow key steps from the focused row', async () => {
  const t = await openRoom(10_000, 'list');
  const page = t.page;
  await page.locator('[data-file-id="f3"]').click();
  await page.keyboard.press('Control+a');
  await page.waitForFunction(() => document.querySelectorAll('[data-file-id][aria-pressed="true"]').length > 10);
  await page.keyboard.press('ArrowDown');
  const s = await snapshot(t, VIEWS.list);
  assert.deepEqual([s.selected, s.onScreen, s.focused], [['f4'], [true], 'f4']);
  t.assertClean();
  await t.close();
});

for (const view of ['list', 'grid', 'column']) {
  test(`${view} view of 10,000 files: Home, End, PageUp and PageDown move the selection and the focus`, async () => {
    const t = await openRoom(10_000, view);
    const page = t.page;
    const scroller = VIEWS[view];
    const at = async () => {
      const s = await snapshot(t, scroller);
      assert.equal(s.selected.length, 1, `one selected (${s.selected.length})`);
      assert.deepEqual([s.onScreen, s.focused], [[true], s.selected[0]], 'on screen and focused');
      return Number(s.selected[0].slice(1));
    };
    await page.locator('[data-file-id="f1"]').click();
    await page.keyboard.press('End');
    assert.equal(await at(), 10_000);
    await page.keyboard.press('Home');
    assert.equal(await at(), 1);
    await page.keyboard.press('PageDown');
    const paged = await at();
    assert.ok(paged > 2, `a page down (${paged})`);
    await page.keyboard.press('PageDown');
    assert.equal(await at(), 2 * paged - 1, 'a second page of the same size');
    await page.keyboard.press('PageUp');
    assert.equal(await at(), paged);
    // Shift+End selects through to the end, the last file focused.
    await page.keyboard.press('Shift+End');
    await page.waitForFunction(() => document.activeElement?.dataset?.fileId === 'f10000');
    const range = 10_000 - paged + 1;
    assert.match(await page.locator('.file-status-text').textContent(), new RegExp(`^${range} `));
    t.assertClean();
    await t.close();
  });
}

test('grid of 10,000 cards: Left and Right move by one card, Up and Down by one row', async () => {
  const t = await openRoom(10_000, 'grid');
  const page = t.page;
  const columns = await page.evaluate(() => {
    const tops = [...document.querySelectorAll('.grid-view [data-file-id]')].map((el) => el.getBoundingClientRect().top);
    return tops.filter((top) => top === tops[0]).length;
  });
  assert.ok(columns > 2, `several columns (${columns})`);
  const focused = () => page.evaluate(() => document.activeElement?.dataset?.fileId ?? null);
  await page.locator('[data-file-id="f1"]').click();
  const steps = [
    ['ArrowRight', 'f2'],
    ['ArrowDown', `f${2 + columns}`],
    ['ArrowDown', `f${2 + 2 * columns}`],
    ['ArrowLeft', `f${1 + 2 * columns}`],
    ['ArrowUp', `f${1 + columns}`],
    ['ArrowUp', 'f1'],
    ['ArrowUp', 'f1'],
  ];
  for (const [key, id] of steps) {
    await page.keyboard.press(key);
    const s = await snapshot(t, VIEWS.grid);
    assert.deepEqual([s.selected, s.onScreen, s.focused], [[id], [true], id], `after ${key}`);
  }
  assert.equal(await focused(), 'f1');
  t.assertClean();
  await t.close();
});

test('a band in the middle of 10,000 cards selects exactly the cards it covers', async () => {
  const t = await openRoom(10_000, 'grid');
  const page = t.page;
  const grid = page.locator('.grid-view');
  await grid.evaluate((el) => {
    el.scrollTop = el.scrollHeight / 2;
  });
  await page.waitForFunction(() => document.querySelector('[data-file-id="f5000"]') !== null);
  const box = await grid.boundingBox();
  // From the grid's left padding, down across three rows and into the second column.
  const start = { x: box.x + 5, y: box.y + 60 };
  const end = { x: box.x + 200, y: box.y + 420 };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps: 5 });
  await page.mouse.up();

  const covered = await page.evaluate(
    ([x0, y0, x1, y1]) =>
      [...document.querySelectorAll('[data-file-id]')]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < x1 && r.right > x0 && r.top < y1 && r.bottom > y0;
        })
        .map((el) => el.dataset.fileId),
    [start.x, start.y, end.x, end.y],
  );
  assert.ok(covered.length >= 6, `the band covers cards of several rows and two columns (${covered})`);
  assert.ok(Number(covered[0].slice(1)) > 4000, 'from the middle of the folder');
  await page.waitForFunction((n) => document.querySelectorAll('[data-file-id][aria-pressed="true"]').length === n, covered.length);
  const selected = await page.locator('[data-file-id][aria-pressed="true"]').evaluateAll((els) => els.map((el) => el.dataset.fileId));
  assert.deepEqual(selected, covered);
  t.assertClean();
  await t.close();
});

test('the grid view of 60 files scrolls to its last card, which stays above the status bar', async () => {
  const t = await openRoom(60, 'grid');
  const page = t.page;
  const grid = page.locator('.grid-view');
  const box = await grid.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => {
    const el = document.querySelector('.grid-view');
    return el.scrollTop > 0 && Math.abs(el.scrollTop - (el.scrollHeight - el.clientHeight)) < 1;
  });
  const last = await page.locator('[data-file-id="f60"]').boundingBox();
  const status = await page.locator('.file-status-bar').boundingBox();
  const view = await grid.boundingBox();
  assert.ok(last.y + last.height <= view.y + view.height + 0.5, 'the last card is within the grid');
  assert.ok(last.y + last.height <= status.y + 0.5, 'and not drawn over the status bar');
  t.assertClean();
  await t.close();
});
