import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { waitForToast } from './session-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const base = { restore_session: { restored: false }, current_deep_zezi_intents: [] };
const DEFAULT = 'https://app.quarrytide.example';
const view = (serverUrl) => ({ serverUrl, defaultServerUrl: DEFAULT, isDefault: serverUrl === DEFAULT });

function deferred() {
  let release;
  const gate = new Promise((ok) => {
    release = ok;
  });
  return { gate, release };
}

const dialog = (t) => t.page.getByRole('dialog', { name: 'Connection' });
const field = (t) => t.page.getByLabel('Server URL');

test('the dialog shows the origin in use; Reset only fills in the default, Save applies it and names the default host', async () => {
  const t = await h.open({
    scene: 'signin-connection',
    commands: {
      ...base,
      get_backend_settings: view('https://media.studio.example'),
      set_backend_settings: (args) => view(args.input.serverUrl),
    },
  });
  await t.page.waitForFunction(() => document.querySelector('input')?.value === 'https://media.studio.example');
  await t.page.waitForFunction(() => document.activeElement?.id === 'input-server-url');
  await dialog(t).getByRole('button', { name: 'Reset' }).click();
  assert.equal(await field(t).inputValue(), DEFAULT);
  // Nothing applies before Save: Cancel leaves the origin in use.
  await dialog(t).getByRole('button', { name: 'Cancel' }).click();
  await dialog(t).waitFor({ state: 'detached' });
  assert.equal(t.callsOf('set_backend_settings').length, 0);
  assert.equal(await t.page.evaluate(() => window.__scene.applied), undefined);

  await t.page.locator('#open-connection').click();
  await t.page.waitForFunction(() => document.querySelector('input')?.value === 'https://media.studio.example');
  await dialog(t).getByRole('button', { name: 'Reset' }).click();
  assert.equal(await t.page.evaluate(() => document.activeElement?.id), 'input-server-url');
  await dialog(t).getByRole('button', { name: 'Save' }).click();
  await waitForToast(t, 'Connection reset to app.quarrytide.example');
  await dialog(t).waitFor({ state: 'detached' });
  assert.deepEqual(t.callsOf('set_backend_settings').map((c) => c.args), [{ input: { serverUrl: DEFAULT } }]);
  assert.deepEqual(await t.page.evaluate(() => window.__scene.applied), [view(DEFAULT)]);
  t.assertClean();
  await t.close();
});

test('a refused URL keeps the dialog open with the check\'s message; a failed load shows its own', async () => {
  const t = await h.open({
    scene: 'signin-connection',
    commands: {
      ...base,
      get_backend_settings: () => {
        throw new Error('state error: stored origin is unreadable');
      },
      set_backend_settings: () => {
        throw new Error('Server URL must be a root server origin.');
      },
    },
  });
  await t.page.locator('.backend-settings-error', { hasText: 'state error: stored origin is unreadable' }).waitFor();
  assert.equal(await field(t).inputValue(), DEFAULT);
  await field(t).fill('https://media.studio.example/app');
  await dialog(t).getByRole('button', { name: 'Save' }).click();
  await t.page.locator('.backend-settings-error', { hasText: 'Server URL must be a root server origin.' }).waitFor();
  assert.equal(await dialog(t).isVisible(), true);
  assert.equal(await t.page.evaluate(() => window.__scene.applied), undefined);
  t.assertClean();
  await t.close();
});

test('Escape does not close the dialog while it saves; the saved submit closes it', async () => {
  const save = deferred();
  const t = await h.open({
    scene: 'signin-connection',
    commands: {
      ...base,
      get_backend_settings: view(DEFAULT),
      set_backend_settings: async (args) => {
        await save.gate;
        return view(args.input.serverUrl);
      },
    },
  });
  await t.page.waitForFunction(() => !document.querySelector('input')?.disabled);
  await field(t).fill('https://media.studio.example');
  await dialog(t).getByRole('button', { name: 'Save' }).click();
  await dialog(t).getByRole('button', { name: 'Saving…' }).waitFor();
  await t.page.keyboard.press('Escape');
  assert.equal(await dialog(t).isVisible(), true);
  assert.equal(await dialog(t).getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  save.release();
  await dialog(t).waitFor({ state: 'detached' });
  await waitForToast(t, 'Connection settings saved');

  // Idle, Escape closes; a click on the dialog stays inside it, one on the backdrop closes it.
  await t.page.locator('#open-connection').click();
  await dialog(t).waitFor();
  await t.page.keyboard.press('Escape');
  await dialog(t).waitFor({ state: 'detached' });
  await t.page.locator('#open-connection').click();
  await dialog(t).getByText('Use HTTPS for remote servers. Localhost can use HTTP for development.').click();
  assert.equal(await dialog(t).isVisible(), true);
  await t.page.locator('.modal-backdrop').click({ position: { x: 5, y: 5 } });
  await dialog(t).waitFor({ state: 'detached' });
  t.assertClean();
  await t.close();
});

test('in a plain browser the dialog refuses plain http to another host and stores an https origin without its slash', async () => {
  const t = await h.open({ scene: 'signin-connection', desktop: false });
  await t.page.waitForFunction((d) => document.querySelector('input')?.value === d && !document.querySelector('input')?.disabled, DEFAULT);
  await field(t).fill('http://example.com');
  await dialog(t).getByRole('button', { name: 'Save' }).click();
  await t.page.locator('.backend-settings-error', { hasText: 'Connection URLs require HTTPS outside this computer.' }).waitFor();
  assert.equal(await t.page.evaluate(() => localStorage.getItem('xqlink_backend_server_url')), null);

  await field(t).fill('https://host.example/');
  await dialog(t).getByRole('button', { name: 'Save' }).click();
  await dialog(t).waitFor({ state: 'detached' });
  assert.equal(await t.page.evaluate(() => localStorage.getItem('xqlink_backend_server_url')), 'https://host.example');
  await waitForToast(t, 'Connection settings saved');
  t.assertClean();
  await t.close();
});
