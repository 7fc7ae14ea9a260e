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

async function openToasts() {
  const t = await h.open({ scene: 'toasts', clock: true });
  await t.page.waitForFunction(() => window.__scene?.add);
  // Time moves only when the test says so.
  await t.page.clock.pauseAt(new Date('2026-01-15T12:00:10Z'));
  return t;
}

// Polls from the test's side: the page's own timers and frames belong to the fake clock.
async function expectShown(page, ids) {
  const read = () =>
    page.$$eval('.toast', (els) => els.map((el) => el.getAttribute('data-toast-id')));
  const deadline = Date.now() + 5000;
  let got = await read();
  while (JSON.stringify(got) !== JSON.stringify(ids) && Date.now() < deadline) {
    await new Promise((ok) => setTimeout(ok, 20));
    got = await read();
  }
  assert.deepEqual(got, ids);
}

test('error toasts added 1 s apart each leave 8 s after they came; a success toast after 5 s', async () => {
  const t = await openToasts();
  const { page } = t;
  await page.evaluate(() => window.__scene.add('first failure', 'error'));
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__scene.add('second failure', 'error'));
  await expectShown(page, ['toast-1', 'toast-2']);

  await page.clock.runFor(6999);
  await expectShown(page, ['toast-1', 'toast-2']);
  await page.clock.runFor(1);
  await expectShown(page, ['toast-2']);
  await page.clock.runFor(999);
  await expectShown(page, ['toast-2']);
  await page.clock.runFor(1);
  await expectShown(page, []);
  assert.equal(await page.$('.toast-container'), null, 'no container without toasts');

  await page.evaluate(() => window.__scene.add('saved', 'success'));
  await expectShown(page, ['toast-3']);
  await page.clock.runFor(4999);
  await expectShown(page, ['toast-3']);
  await page.clock.runFor(1);
  await expectShown(page, []);
  t.assertClean();
  await t.close();
});

test('dismissing one toast by hand leaves the others on their own timers', async () => {
  const t = await openToasts();
  const { page } = t;
  await page.evaluate(() => window.__scene.add('one'));
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__scene.add('two', 'warning'));
  await page.clock.runFor(1000);
  await page.click('[data-toast-id="toast-1"] .toast-dismiss');
  await expectShown(page, ['toast-2']);

  // toast-2 came at 1 s: it stays until 6 s, whatever happened to toast-1.
  await page.clock.runFor(3999);
  await expectShown(page, ['toast-2']);
  await page.clock.runFor(1);
  await expectShown(page, []);

  // Dismissing an id that is gone, or was never there, changes nothing.
  await page.evaluate(() => window.__scene.add('three', 'info'));
  await page.evaluate(() => window.__scene.dismiss('toast-1'));
  await page.evaluate(() => window.__scene.dismiss('toast-99'));
  await expectShown(page, ['toast-3']);
  t.assertClean();
  await t.close();
});

test('the stack: roles, icons, the action, the dismiss button, and markup shown as text', async () => {
  const t = await openToasts();
  const { page } = t;
  const markup = '<img src=x onerror="window.__hit=1"><b>bold</b>';
  await page.evaluate((m) => {
    window.__scene.add(m, 'error');
    window.__scene.add('done', 'success', 'Undo');
    window.__scene.add('careful', 'warning');
    window.__scene.add('note');
  }, markup);
  await expectShown(page, ['toast-1', 'toast-2', 'toast-3', 'toast-4']);

  const view = await page.evaluate(() => {
    const container = document.querySelector('.toast-container');
    return {
      live: container.getAttribute('aria-live'),
      toasts: [...container.querySelectorAll('.toast')].map((el) => ({
        className: el.className,
        role: el.getAttribute('role'),
        icon: el.querySelector(':scope > svg')?.getAttribute('class') ?? '',
        iconSize: el.querySelector(':scope > svg')?.getAttribute('width'),
        message: el.querySelector('.toast-body .toast-message').textContent,
        elementsInMessage: el.querySelector('.toast-message').children.length,
        action: el.querySelector('.toast-action')?.textContent ?? null,
        dismiss: el.querySelector('.toast-dismiss').getAttribute('aria-label'),
      })),
    };
  });
  assert.equal(view.live, 'polite');
  assert.deepEqual(
    view.toasts.map((x) => [x.className, x.role, x.iconSize, x.message, x.elementsInMessage, x.action, x.dismiss]),
    [
      ['toast toast-error', 'alert', '18', markup, 0, null, 'Dismiss notification'],
      ['toast toast-success', 'status', '18', 'done', 0, 'Undo', 'Dismiss notification'],
      ['toast toast-warning', 'status', '18', 'careful', 0, null, 'Dismiss notification'],
      ['toast toast-info', 'status', '18', 'note', 0, null, 'Dismiss notification'],
    ],
  );
  assert.match(view.toasts[0].icon, /lucide-circle-x/);
  assert.match(view.toasts[1].icon, /lucide-circle-check/);
  assert.match(view.toasts[2].icon, /lucide-triangle/);
  assert.match(view.toasts[3].icon, /lucide-info/);
  assert.equal(await page.evaluate(() => window.__hit), undefined);

  await page.click('.toast-action');
  assert.equal(await page.evaluate(() => window.__scene.acted), true);

  // The newest toast stands lowest, 16 px from the corner, and the older ones above it, so the
  // stack reads from top to bottom in order of arrival.
  const boxes = await page.$$eval('.toast', (els) => els.map((el) => el.getBoundingClientRect().toJSON()));
  const viewport = page.viewportSize();
  const newest = boxes[boxes.length - 1];
  assert.equal(Math.round(viewport.height - newest.bottom), 16);
  assert.equal(Math.round(viewport.width - newest.right), 16);
  for (let i = 1; i < boxes.length; i += 1) {
    assert.ok(boxes[i - 1].bottom <= boxes[i].top - 8 + 0.5, 'an older toast stands above, 8 px apart');
  }
  t.assertClean();
  await t.close();
});

test('useToast outside the provider fails with its own message', async () => {
  const t = await h.open({ scene: 'toast-outside-provider' });
  await t.page.waitForSelector('#outcome');
  assert.equal(await t.page.textContent('#outcome'), 'useToast must be used within ToastProvider');
  t.assertClean();
  await t.close();
});
