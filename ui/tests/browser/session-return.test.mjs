// The whole page: a session the service dropped takes the user to sign-in with the e-mail filled
// in, and signing in again comes back to the room and folder they were in; after any sign-in the
// focus is on the room list.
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

const ROOMS = [room('room-a', 'Alpha'), room('room-b', 'Bravo')];

const focusedRoom = (page) =>
  page.evaluate(() => (document.activeElement?.classList.contains('room-button') ? document.activeElement.textContent : null));

async function waitForFocusedRoom(page, name) {
  for (let i = 0; i < 300; i += 1) {
    if ((await focusedRoom(page)) === name) return;
    await new Promise((ok) => setTimeout(ok, 10));
  }
  assert.equal(await focusedRoom(page), name, 'the focused room button');
}

test('after sign-in the focus is on the room list', async () => {
  const t = await h.open({
    commands: accountCommands(ROOMS, {
      restore_session: { restored: false },
      login: { requires2FA: false, sessionKept: true },
    }),
    storage: { local: { 'file-view-mode': 'list' } },
  });
  await t.page.getByLabel('Email').fill('ed@example.test');
  await t.page.getByLabel('Password').fill('secret');
  await t.page.getByRole('button', { name: 'Sign in' }).click();
  await waitForFocusedRoom(t.page, 'Alpha');
  t.assertClean();
  await t.close();
});

test('an unauthorized answer takes the user to sign-in, and signing in again back to the room and folder', async () => {
  let expired = false;
  const listed = accountCommands(ROOMS).list_manifest;
  const t = await h.open({
    commands: accountCommands(ROOMS, {
      list_manifest: (args) => {
        if (expired) throw new Error('authentication required');
        return listed(args);
      },
      login: (args) => {
        expired = false;
        return { requires2FA: false, sessionKept: true, email: args.input.email };
      },
    }),
    storage: { local: { 'file-view-mode': 'list' } },
  });
  const { page } = t;
  await page.locator('.room-button', { hasText: 'Bravo' }).click();
  await page.locator('[data-folder-path="a"]').dblclick();
  const crumb = page.locator('nav[aria-label="Folder path"] [aria-current="page"]', { hasText: 'a' });
  await crumb.waitFor();

  expired = true;
  await page.getByRole('button', { name: 'Refresh rooms and files' }).click();
  await page.getByRole('button', { name: 'Sign in' }).waitFor();
  await page.getByText('The service ended your session. Sign in again to go on where you were.').waitFor();
  assert.equal(await page.getByLabel('Email').inputValue(), 'ed@example.test');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'password');

  await page.keyboard.type('secret');
  await page.keyboard.press('Enter');
  await crumb.waitFor();
  assert.equal(await page.locator('.room-button[aria-pressed="true"]').textContent(), 'Bravo');
  assert.deepEqual(t.callsOf('list_manifest').at(-1).args, { roomId: 'room-b', folder: 'a' });
  assert.deepEqual(t.callsOf('login').map((c) => c.args.input.email), ['ed@example.test']);
  await waitForFocusedRoom(page, 'Bravo');
  t.assertClean();
  await t.close();
});
