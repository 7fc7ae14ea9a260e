import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, room } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

async function geometry(viewport) {
  const t = await h.open({ path: '/', commands: accountCommands([room('room-a', 'Alpha')]), viewport });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  const g = await t.page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
    const style = getComputedStyle(document.querySelector('.sidebar'));
    return {
      shell: box('.main-shell'),
      sidebar: box('.sidebar'),
      main: box('.main-area'),
      browser: box('.file-browser'),
      drawer: box('.transfer-drawer'),
      right: style.borderRightWidth,
      bottom: style.borderBottomWidth,
      pageHeight: document.scrollingElement.scrollHeight,
    };
  });
  t.assertClean();
  await t.close();
  return g;
}

test('at 1280 x 860 the sidebar stands beside the main area and nothing scrolls the page', async () => {
  const g = await geometry({ width: 1280, height: 860 });
  assert.equal(g.sidebar.x, 0);
  assert.equal(g.sidebar.width, 248);
  assert.equal(g.main.x, 248);
  assert.equal(g.main.width, 1280 - 248);
  assert.equal(g.sidebar.height, 860);
  assert.equal(g.pageHeight, 860);
  assert.equal([g.right, g.bottom].join(), '1px,0px');
  // The browser takes the rest of the main area above the drawer.
  assert.ok(g.browser.bottom <= g.drawer.top);
  assert.ok(g.browser.height > 500);
});

test('at 900 px wide the shell is one column with the sidebar on top, bordered below', async () => {
  const g = await geometry({ width: 900, height: 860 });
  assert.equal(g.sidebar.width, 900);
  assert.equal(g.main.width, 900);
  assert.ok(g.main.top >= g.sidebar.bottom);
  assert.ok(g.sidebar.height <= 860 * 0.42 + 1);
  assert.equal([g.right, g.bottom].join(), '0px,1px');
});
