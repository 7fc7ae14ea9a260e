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

function measure(page) {
  return page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const stats = [...document.querySelectorAll('#stats > *')].map((el) => el.getBoundingClientRect());
    return {
      banner: box('banner'),
      sidebar: box('sidebar'),
      main: box('main'),
      drawer: box('drawer'),
      browser: box('browser'),
      statsSideBySide: stats[0].top === stats[1].top,
      pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      sidebarBorders: (() => {
        const s = getComputedStyle(document.getElementById('sidebar'));
        return [s.borderRightWidth, s.borderBottomWidth];
      })(),
    };
  });
}

test('the shell: a 248 px sidebar beside the main area, the drawer at most 42 % high and 440 px', async () => {
  const t = await h.open({ scene: 'layout', viewport: { width: 1280, height: 860 } });
  const { page } = t;
  await page.waitForSelector('#shell');
  let m = await measure(page);
  assert.equal(m.sidebar.width, 248);
  // The update banner keeps its height above; the shell fills the rest without page scrolling.
  assert.ok(m.banner.height > 20);
  assert.equal(m.sidebar.top, m.banner.bottom);
  assert.equal(m.sidebar.bottom, 860, 'the sidebar fills the height and scrolls itself');
  assert.equal(m.main.left, 248);
  assert.equal(m.pageScrolls, false);
  assert.ok(Math.abs(m.drawer.height - 0.42 * 860) < 1, `drawer ${m.drawer.height}`);
  assert.ok(m.browser.height > 400, 'the browser takes the rest');
  assert.equal(m.statsSideBySide, true);
  assert.deepEqual(m.sidebarBorders, ['1px', '0px']);

  await page.setViewportSize({ width: 1280, height: 1400 });
  m = await measure(page);
  assert.equal(m.drawer.height, 440);

  // 980 px or less: the drawer may take 46 %, and its stats stack.
  await page.setViewportSize({ width: 960, height: 860 });
  m = await measure(page);
  assert.ok(Math.abs(m.drawer.height - 0.46 * 860) < 1, `drawer ${m.drawer.height}`);
  assert.equal(m.statsSideBySide, false);
  assert.equal(m.sidebar.width, 248);

  // 920 px or less: one column that scrolls as a page, the sidebar at most 42 % high.
  await page.setViewportSize({ width: 900, height: 800 });
  m = await measure(page);
  assert.equal(m.main.left, 0);
  assert.ok(m.sidebar.width > 880, `sidebar ${m.sidebar.width}`);
  assert.ok(Math.abs(m.sidebar.height - 0.42 * 800) < 1, `sidebar ${m.sidebar.height}`);
  assert.ok(m.main.top >= m.sidebar.bottom);
  assert.deepEqual(m.sidebarBorders, ['0px', '1px']);
  assert.equal(m.pageScrolls, true);
  t.assertClean();
  await t.close();
});

test('at 760 px or less the settings sections stack and Cancel and Save stand above Reset', async () => {
  const t = await h.open({ scene: 'layout-settings', viewport: { width: 900, height: 800 } });
  const { page } = t;
  await page.waitForSelector('#footer');
  const read = () =>
    page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const footer = box('footer');
      return {
        sectionsSideBySide: box('downloads').top === box('uploads').top,
        rightAbove: box('footer-right').bottom <= box('footer-left').top,
        rightEdges: [Math.round(footer.right - box('save').right), Math.round(footer.right - box('connection').right)],
      };
    });
  const wide = await read();
  assert.equal(wide.sectionsSideBySide, true);
  assert.equal(wide.rightAbove, false);

  await page.setViewportSize({ width: 700, height: 800 });
  const narrow = await read();
  assert.equal(narrow.sectionsSideBySide, false);
  assert.equal(narrow.rightAbove, true);
  assert.equal(narrow.rightEdges[0], narrow.rightEdges[1], 'both groups aligned right');
  t.assertClean();
  await t.close();
});

test('layers stack in the documented order', async () => {
  const t = await h.open({ scene: 'layers' });
  const { page } = t;
  await page.waitForSelector('#layers');
  const layers = await page.evaluate(() => {
    const out = Object.fromEntries(
      [...document.querySelectorAll('[data-layer]')].map((el) => [el.dataset.layer, getComputedStyle(el).zIndex]),
    );
    out['column edges'] = getComputedStyle(document.querySelector('.column-view'), '::before').zIndex;
    return out;
  });
  assert.deepEqual(layers, {
    'pane header': '1',
    'list header': '1',
    'column edges': '4',
    'upload overlay': '10',
    'transfer settings': '60',
    'download dialog': '80',
    'context menu': '90',
    'new folder': '100',
    toasts: '100',
    preview: '200',
    marquee: '500',
  });
  t.assertClean();
  await t.close();
});
