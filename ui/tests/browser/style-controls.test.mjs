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

const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

async function untilActive(page, id) {
  const deadline = Date.now() + 3000;
  while ((await activeId(page)) !== id && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 20));
  assert.equal(await activeId(page), id);
}

test('a dialog with nothing focusable keeps Tab on itself; closing gives focus back to the opener', async () => {
  const t = await h.open({ scene: 'focus-trap-empty' });
  const { page } = t;
  await page.click('#opener');
  await untilActive(page, 'dialog');
  for (const key of ['Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    assert.equal(await activeId(page), 'dialog', key);
  }
  await page.keyboard.press('Escape');
  await untilActive(page, 'opener');
  t.assertClean();
  await t.close();
});

test('Tab wraps inside the dialog, skips what screen readers do not see, and pulls focus back in', async () => {
  const t = await h.open({ scene: 'focus-trap-buttons' });
  const { page } = t;
  await page.click('#opener');
  await untilActive(page, 'first');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await activeId(page), 'last');
  await page.keyboard.press('Tab');
  assert.equal(await activeId(page), 'first');

  // Focus that has left the dialog comes back to its first element, or its last with Shift.
  await page.focus('#outside');
  await page.keyboard.press('Tab');
  assert.equal(await activeId(page), 'first');
  await page.focus('#outside');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await activeId(page), 'last');

  // An opener that is gone by the time the dialog closes is left alone.
  await page.evaluate(() => window.__scene.dropOpener());
  await page.evaluate(() => window.__scene.close());
  await page.waitForSelector('#dialog', { state: 'detached' });
  assert.notEqual(await activeId(page), 'opener');
  t.assertClean();
  await t.close();
});

test('progress bars clamp, badges read the state table, and names stay text', async () => {
  const t = await h.open({ scene: 'controls' });
  const { page } = t;
  await page.waitForSelector('#controls');
  const bars = await page.$$eval('.progress-bar', (els) =>
    els.map((el) => {
      const fill = el.querySelector('.progress-bar-fill');
      return {
        className: el.className,
        name: el.getAttribute('aria-label'),
        min: el.getAttribute('aria-valuemin'),
        max: el.getAttribute('aria-valuemax'),
        now: el.getAttribute('aria-valuenow'),
        transform: fill.style.transform,
        fillShare: Math.round((fill.getBoundingClientRect().width / el.getBoundingClientRect().width) * 100),
      };
    }),
  );
  assert.deepEqual(bars, [
    { className: 'progress-bar', name: 'Overfull', min: '0', max: '100', now: '100', transform: 'scaleX(1)', fillShare: 100 },
    { className: 'progress-bar', name: 'No total', min: '0', max: '0', now: '0', transform: 'scaleX(0)', fillShare: 0 },
    {
      className: 'progress-bar progress-bar-download progress-bar-indeterminate',
      name: 'Sweeping',
      min: '0',
      max: '100',
      now: null,
      transform: '',
      fillShare: 38,
    },
  ]);

  const badge = (sel) =>
    page.$eval(sel, (el) => ({ className: el.firstElementChild.className, text: el.textContent, children: el.firstElementChild.children.length }));
  assert.deepEqual(await badge('#running'), { className: 'badge badge-info', text: 'Running', children: 0 });
  assert.deepEqual(await badge('#unknown'), { className: 'badge badge-default', text: 'Verifying Blocks', children: 0 });
  assert.deepEqual(await badge('#markup'), { className: 'badge badge-accent', text: '<b>bold</b>', children: 0 });

  const controls = await page.evaluate(() => ({
    iconButton: [document.querySelector('#icon-button').className, document.querySelector('#icon-button').type],
    plainButton: document.querySelector('#plain-button').className,
    spinner: ['className', 'role', 'aria-label'].map((a) =>
      a === 'className' ? document.querySelector('.spinner').className : document.querySelector('.spinner').getAttribute(a),
    ),
    wordmark: [document.querySelector('.brand-wordmark').className, document.querySelector('.brand-wordmark').getAttribute('aria-label')],
    label: document.querySelector('label.input-label').htmlFor,
    field: document.querySelector('#input-server-url').className,
  }));
  assert.deepEqual(controls, {
    iconButton: ['btn btn-primary btn-sm btn-icon', 'button'],
    plainButton: 'btn btn-secondary',
    spinner: ['spinner spinner-lg', 'status', 'Loading'],
    wordmark: ['brand-wordmark brand-wordmark-compact', 'quarrytide.example'],
    label: 'input-server-url',
    field: 'input input-with-icon',
  });
  t.assertClean();
  await t.close();
});

test('with reduced motion asked for, animations take 0.01 ms and run once', async () => {
  const t = await h.open({ scene: 'controls' });
  const { page } = t;
  await page.waitForSelector('.spinner');
  const look = () =>
    page.$eval('.spinner', (el) => {
      const s = getComputedStyle(el);
      return [s.animationName, s.animationDuration, s.animationIterationCount];
    });
  assert.deepEqual(await look(), ['spin', '0.6s', 'infinite']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await look(), ['spin', '1e-05s', '1']);
  t.assertClean();
  await t.close();
});
