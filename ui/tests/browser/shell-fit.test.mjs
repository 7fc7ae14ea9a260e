// The signed-in application at the window sizes a user meets: every toolbar action reachable,
// the session card clear of the room list, and toasts clear of the transfer drawer's controls.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room, waitForToast } from './shell-data.mjs';
import { job, transfer } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const DEEP = 'projects/spring-campaign/final-renders';
const FILES = [
  { id: 'f1', originalName: 'alpha.mov', folderPath: '', fileSize: '1024', mediaKind: 'video' },
  { id: 'f9', originalName: 'deep-render.mov', folderPath: DEEP, fileSize: '10', mediaKind: 'video' },
];
const FOLDERS = ['projects', 'projects/spring-campaign', DEEP];

async function openApp(viewport, { rooms = [room('room-a', 'Alpha')], extra = {} } = {}) {
  const commands = accountCommands(rooms, { list_manifest: manifest({ files: FILES, folders: FOLDERS }), ...extra });
  const t = await h.open({ path: '/', commands, viewport });
  await t.page.locator('[data-file-id="f1"]').first().waitFor();
  return t;
}

async function openDeep(t) {
  for (const path of FOLDERS) await t.page.click(`.column-pane [data-folder-path="${path}"]`);
  await t.page.locator('[data-file-id="f9"]').first().waitFor();
}

// Every control of the toolbar, with whether it lies inside the window and is what the pointer
// meets at its centre (nothing clipped, covered or scrolled away).
function toolbarReach(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.querySelectorAll('.file-toolbar button, .file-toolbar input, .file-toolbar select')) {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && r.width > 0;
      const hit = document.elementFromPoint(x, y);
      const name = el.getAttribute('aria-label') || el.textContent.trim() || el.tagName;
      out.push({ name, reachable: inside && hit !== null && (hit === el || el.contains(hit)) });
    }
    return out;
  });
}

const lefts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.file-toolbar button, .file-toolbar input, .file-toolbar select')].map(
      (el) => Math.round(el.getBoundingClientRect().left),
    ),
  );

for (const viewport of [
  { width: 960, height: 640 },
  { width: 1280, height: 860 },
]) {
  test(`at ${viewport.width} x ${viewport.height} every toolbar action is reachable, three folders deep too`, async () => {
    const t = await openApp(viewport);
    const atRoot = await toolbarReach(t.page);
    assert.deepEqual(atRoot.filter((c) => !c.reachable), [], 'at the room root');
    assert.ok(atRoot.some((c) => c.name === 'Upload folder'));
    await openDeep(t);
    const deep = await toolbarReach(t.page);
    assert.deepEqual(deep.filter((c) => !c.reachable), [], 'three folders deep');
    assert.ok(deep.some((c) => /^Download/.test(c.name)));
    // The current folder's name keeps some of its letters.
    const current = await t.page.locator('.breadcrumb[aria-current="page"]').boundingBox();
    assert.ok(current.width >= 40, `current crumb ${current.width} px wide`);
    t.assertClean();
    await t.close();
  });
}

// Seven folders deep, each name about 120 px wide.
const SEVEN = Array.from({ length: 7 }, (_, i) => `chapter-0${i + 1}-dailies`);
const SEVEN_PATHS = SEVEN.map((_, i) => SEVEN.slice(0, i + 1).join('/'));

for (const viewport of [
  { width: 960, height: 640 },
  { width: 1280, height: 860 },
]) {
  test(`at ${viewport.width} x ${viewport.height} seven folders deep the middle crumbs fold into "…", the current one keeps its name`, async () => {
    const files = [...FILES, { id: 'f7', originalName: 'take.mov', folderPath: SEVEN_PATHS[6], fileSize: '10', mediaKind: 'video' }];
    const commands = accountCommands([room('room-a', 'Alpha')], { list_manifest: manifest({ files, folders: SEVEN_PATHS }) });
    const t = await h.open({ path: '/', commands, viewport });
    const page = t.page;
    await page.locator('[data-file-id="f1"]').first().waitFor();
    for (const path of SEVEN_PATHS) await page.click(`.column-pane [data-folder-path="${path}"]`);
    await page.locator('[data-file-id="f7"]').first().waitFor();

    assert.deepEqual((await toolbarReach(page)).filter((c) => !c.reachable), [], 'every toolbar control reachable');
    const crumbs = await page.evaluate(() => {
      const nav = document.querySelector('nav[aria-label="Folder path"]').getBoundingClientRect();
      return [...document.querySelectorAll('nav[aria-label="Folder path"] button')].map((el) => {
        const r = el.getBoundingClientRect();
        return {
          text: el.textContent.trim() || el.getAttribute('aria-label'),
          current: el.getAttribute('aria-current') === 'page',
          width: r.width,
          inside: r.left >= nav.left - 0.5 && r.right <= nav.right + 0.5,
          clipped: el.scrollWidth > el.clientWidth + 1,
        };
      });
    });
    const current = crumbs.find((c) => c.current);
    assert.deepEqual([current.text, current.inside, current.clipped], [SEVEN[6], true, false], 'the current crumb, whole');
    assert.ok(crumbs.some((c) => c.text === '…'), `the middle folded (${crumbs.map((c) => c.text)})`);
    const squeezed = crumbs.filter((c) => !c.inside || (!['…', 'Room root'].includes(c.text) && c.width < 40));
    assert.deepEqual(squeezed, [], 'no crumb squeezed or cut off');

    // The folded ancestors are a menu away.
    await page.getByRole('button', { name: /more folders/ }).click();
    const items = page.locator('.breadcrumb-menu [role="menuitem"]');
    const folded = await items.allTextContents();
    assert.ok(folded.length >= 3, `folded: ${folded}`);
    for (const name of folded) assert.ok(SEVEN.includes(name) && !crumbs.some((c) => c.text === name), name);
    await items.filter({ hasText: SEVEN[2] }).click();
    await page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: SEVEN[2] }).waitFor();
    t.assertClean();
    await t.close();
  });
}

// The list view's columns that show, each with whether it is cut; and whether the view scrolls
// sideways.
function listColumns(page) {
  return page.evaluate(() => {
    const view = document.querySelector('.list-view');
    const v = view.getBoundingClientRect();
    const cells = [...document.querySelectorAll('.list-header > *')].filter((el) => el.textContent.trim() !== '');
    const shown = cells.filter((el) => getComputedStyle(el).display !== 'none');
    const row = document.querySelector('.list-row');
    return {
      sideways: view.scrollWidth > view.clientWidth + 1,
      shown: shown.map((el) => el.textContent.trim()),
      cut: shown.filter((el) => el.getBoundingClientRect().right > v.right + 0.5).map((el) => el.textContent.trim()),
      rowCells: [...row.children].filter((el) => getComputedStyle(el).display !== 'none').length,
    };
  });
}

for (const [viewport, inspector, shown] of [
  [{ width: 960, height: 640 }, false, ['Name', 'Size', 'Modified', 'Kind']],
  [{ width: 960, height: 640 }, true, ['Name', 'Size']],
  [{ width: 1280, height: 860 }, true, ['Name', 'Size', 'Modified', 'Kind']],
]) {
  test(`at ${viewport.width} x ${viewport.height}${inspector ? ' with the inspector' : ''} the list view fits its width: ${shown.join(', ')}`, async () => {
    const commands = accountCommands([room('room-a', 'Alpha')], { list_manifest: manifest({ files: FILES, folders: FOLDERS }) });
    const t = await h.open({ path: '/', commands, viewport, storage: { local: { 'file-view-mode': 'list', 'inspector-open': inspector ? '1' : '0' } } });
    await t.page.locator('.list-row[data-file-id="f1"]').waitFor();
    assert.equal((await t.page.locator('.inspector-pane').count()) > 0, inspector);
    const columns = await listColumns(t.page);
    // The icon cell has no text: one more cell in each row than labels.
    assert.deepEqual(columns, { sideways: false, shown, cut: [], rowCells: shown.length + 1 });
    t.assertClean();
    await t.close();
  });
}

test('selecting a file changes the Download text without moving any toolbar control', async () => {
  const t = await openApp({ width: 1280, height: 860 });
  await openDeep(t);
  await t.page.keyboard.press('Escape');
  await t.page.locator('.btn-download', { hasText: /^Download$/ }).waitFor();
  const before = await lefts(t.page);
  await t.page.click('[data-file-id="f9"]');
  await t.page.locator('.btn-download', { hasText: 'Download (1)' }).waitFor();
  assert.deepEqual(await lefts(t.page), before);
  t.assertClean();
  await t.close();
});

// A job of three downloads whose pause and resume fail, so every press of a drawer button brings
// a toast.
const QUEUE = {
  jobs: [job('j1', { roomId: 'room-a' })],
  transfers: ['a', 'b', 'c'].map((id) => transfer(id, { state: 'running', transferredBytes: 100 })),
};

for (const viewport of [
  { width: 1280, height: 860 },
  { width: 960, height: 640 },
]) {
  test(`at ${viewport.width} x ${viewport.height} toasts stand clear of the drawer's controls, newest lowest`, async () => {
    const t = await openApp(viewport, { extra: { queue_status: QUEUE } });
    const page = t.page;
    await page.getByRole('button', { name: 'Show file progress' }).click();
    // Pause, Resume, Pause: the job's first button, each press failing on its own.
    const first = page.locator('.transfer-job-actions button').first();
    for (let i = 0; i < 3; i += 1) await first.click();
    await waitForToast(page, '3 file actions failed in this job');
    await page.locator('.toast').nth(2).waitFor();
    const overlaps = await page.evaluate(() => {
      const toasts = [...document.querySelectorAll('.toast')].map((el) => el.getBoundingClientRect());
      const controls = [...document.querySelectorAll('.transfer-drawer button')];
      const out = [];
      for (const el of controls) {
        const c = el.getBoundingClientRect();
        if (toasts.some((r) => r.left < c.right && r.right > c.left && r.top < c.bottom && r.bottom > c.top)) {
          out.push(el.textContent.trim() || el.getAttribute('aria-label'));
        }
      }
      return out;
    });
    assert.deepEqual(overlaps, []);
    const tops = await page.$$eval('.toast', (els) => els.map((el) => el.getBoundingClientRect().top));
    assert.deepEqual([...tops].sort((a, b) => a - b), tops, 'older toasts above newer ones');
    t.assertClean();
    await t.close();
  });
}

for (const viewport of [
  { width: 960, height: 640 },
  { width: 1280, height: 860 },
]) {
  test(`at ${viewport.width} x ${viewport.height} the open drawer shows at least two job cards whole`, async () => {
    const jobs = ['j1', 'j2', 'j3', 'j4'].map((id) => job(id, { roomId: 'room-a' }));
    const transfers = jobs.map((j) => transfer(`t-${j.id}`, { jobId: j.id, state: 'running', transferredBytes: 100 }));
    const t = await openApp(viewport, { extra: { queue_status: { jobs, transfers } } });
    await t.page.locator('.transfer-job-card').nth(1).waitFor();
    const whole = await t.page.evaluate(() => {
      const list = document.querySelector('.transfer-job-list').getBoundingClientRect();
      return [...document.querySelectorAll('.transfer-job-card')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
      }).length;
    });
    assert.ok(whole >= 2, `${whole} job cards shown whole`);
    // The summary still tells the overall progress and the speed.
    await t.page.getByRole('progressbar', { name: 'Overall transfer progress' }).waitFor();
    await t.page.getByText('Current speed').waitFor();
    t.assertClean();
    await t.close();
  });
}

for (const [viewport, count] of [
  [{ width: 800, height: 600 }, 7],
  [{ width: 1280, height: 860 }, 30],
]) {
  test(`at ${viewport.width} x ${viewport.height} with ${count} rooms the session card stays clear of the room list`, async () => {
    const rooms = Array.from({ length: count }, (_, i) => room(`room-${i}`, `Room ${String(i + 1).padStart(2, '0')}`));
    const t = await openApp(viewport, { rooms });
    const page = t.page;
    const clash = await page.evaluate(() => {
      const card = document.querySelector('.session-card').getBoundingClientRect();
      const list = document.querySelector('.room-list').getBoundingClientRect();
      return list.bottom > card.top + 0.5 ? { list: list.bottom, card: card.top } : null;
    });
    assert.equal(clash, null);
    // Each room can still be reached and pressed where it shows.
    for (const name of ['Room 01', `Room ${String(count).padStart(2, '0')}`]) {
      const button = page.locator('.room-button', { hasText: name });
      await button.scrollIntoViewIfNeeded();
      const hit = await button.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return at !== null && (at === el || el.contains(at));
      });
      assert.ok(hit, `${name} is what the pointer meets`);
    }
    t.assertClean();
    await t.close();
  });
}

test('the Sign out tooltip is the page\'s own and leaves with the button when signing out', async () => {
  const t = await openApp({ width: 1280, height: 860 }, { extra: { logout: null } });
  const page = t.page;
  const button = page.getByRole('button', { name: 'Sign out' });
  // A native tooltip (title) outlives the removed button and floats over the sign-in screen.
  assert.equal(await button.getAttribute('title'), null);
  await button.hover();
  assert.equal(await button.evaluate((el) => getComputedStyle(el, '::after').content), '"Sign out"');
  await button.click();
  await page.locator('.session-card').waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-tooltip], [title="Sign out"]').count(), 0);
  t.assertClean();
  await t.close();
});
