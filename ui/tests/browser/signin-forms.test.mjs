import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { probe, waitForSession, waitForToast } from './session-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const base = { restore_session: { restored: false }, current_deep_zezi_intents: [] };

// `ready` is what the screen shows once it stands: the account form's button unless a test
// expects another form (a parked link opens the link form, which may come before the account
// form was ever drawn).
async function openScreen(commands, options = {}, ready = (page) => page.getByRole('button', { name: 'Sign in' })) {
  const t = await h.open({ scene: 'signin-screen', commands: { ...base, ...commands }, ...options });
  await ready(t.page).waitFor();
  return t;
}

const card = (t) => t.page.locator('.login-error-card');

async function signIn(t, email, password) {
  await t.page.getByLabel('Email').fill(email);
  await t.page.getByLabel('Password').fill(password);
  await t.page.getByRole('button', { name: 'Sign in' }).click();
}

test('a blank password sends nothing; otherwise the trimmed e-mail and the password as typed are sent', async () => {
  const t = await openScreen({ login: { requires2FA: false } }, { storage: { local: { 'remember-login': '0' } } });
  assert.equal(await t.page.getByLabel('Keep me signed in').isChecked(), false);
  await signIn(t, 'ana@studio.example', '   ');
  await card(t).getByText('Email and password are required.').waitFor();
  assert.equal(t.callsOf('login').length, 0);

  await t.page.getByLabel('Keep me signed in').check();
  await signIn(t, '  ana@studio.example ', ' pw ');
  await waitForSession(t, (s) => s.sessionType === 'account');
  assert.deepEqual(t.callsOf('login')[0].args, { input: { email: 'ana@studio.example', password: ' pw ', remember: true } });
  assert.equal(await t.page.evaluate(() => window.__accountLogins), 1);
  assert.equal(await t.page.evaluate(() => localStorage.getItem('remember-login')), '1');
  const s = await probe(t);
  assert.deepEqual([s.sessionType, s.sessionLabel, s.email], ['account', '', 'ana@studio.example']);
  await waitForToast(t, 'Signed in successfully');
  t.assertClean();
  await t.close();
});

test('a refused sign-in shows the mapped message and the raw line, and stays signed out', async () => {
  const t = await openScreen({
    login: () => {
      throw new Error('auth error: Invalid credentials');
    },
  });
  await signIn(t, 'ana@studio.example', 'wrong');
  await card(t).getByText('Login failed: email or password is incorrect.').waitFor();
  assert.equal(await t.page.locator('.login-error-raw').textContent(), 'auth error: Invalid credentials');
  assert.equal((await probe(t)).sessionType, 'none');
  assert.equal(await t.page.getByRole('button', { name: 'Sign in' }).isEnabled(), true);
  t.assertClean();
  await t.close();
});

test('the second step: six digits at most, verify with the pending token, back to login clears it', async () => {
  const t = await openScreen({ login: { requires2FA: true, pendingToken: 'pend-1' }, verify_2fa: () => null });
  await signIn(t, 'ana@studio.example', 'pw');
  const code = t.page.getByLabel('Authentication code');
  await code.waitFor();
  assert.equal(await t.page.getByRole('button', { name: 'Verify' }).isDisabled(), true);
  await code.pressSequentially('1234567');
  assert.equal(await code.inputValue(), '123456');
  assert.equal((await probe(t)).sessionType, 'none');

  // Back returns to the first step without signing in again.
  await t.page.getByRole('button', { name: 'Back to login' }).click();
  await t.page.getByRole('button', { name: 'Sign in' }).waitFor();
  assert.equal(t.callsOf('login').length, 1);
  assert.equal(await t.page.getByLabel('Email').inputValue(), 'ana@studio.example');
  await t.page.getByRole('button', { name: 'Sign in' }).click();
  await code.waitFor();
  assert.equal(await code.inputValue(), '');
  await code.fill('654321');
  await t.page.getByRole('button', { name: 'Verify' }).click();
  await waitForSession(t, (s) => s.sessionType === 'account');
  assert.deepEqual(t.callsOf('verify_2fa')[0].args, { input: { pendingToken: 'pend-1', code: '654321', remember: true } });
  assert.equal(await t.page.evaluate(() => window.__accountLogins), 1);
  t.assertClean();
  await t.close();
});

test('a second step asked for without a pending token is a failed sign-in', async () => {
  const t = await openScreen({ login: { requires2FA: true } });
  await signIn(t, 'ana@studio.example', 'pw');
  await card(t).getByText('Two-factor authentication is required for this account.').waitFor();
  assert.match(await t.page.locator('.login-error-raw').textContent(), /two-factor required/);
  assert.equal(await t.page.getByLabel('Authentication code').count(), 0);
  assert.equal((await probe(t)).sessionType, 'none');
  assert.equal(await t.page.evaluate(() => window.__accountLogins), 0);
  t.assertClean();
  await t.close();
});

async function openLinkForm(commands) {
  const t = await openScreen(commands);
  await t.page.getByRole('button', { name: 'Share link' }).click();
  await t.page.getByLabel('Quarrytide link').waitFor();
  return t;
}

const LINK = 'https://app.quarrytide.example/r/dailies?k=abc';

test('a link that needs a password asks for it before any sign-in, then signs in with it', async () => {
  const t = await openLinkForm({
    resolve_zezi: { requiresPassword: true },
    login_zezi: {
      label: 'Dailies',
      storageBackend: null,
      actor: { roomId: 'r1', subroomId: 's2', scopeKey: 'dailies', canUpload: false, canDownload: true },
    },
  });
  await t.page.getByRole('button', { name: 'Open link' }).click();
  await t.page.locator('.login-error-card').getByText('Paste a share link to continue.').waitFor();
  assert.equal(t.callsOf('resolve_zezi').length, 0);

  await t.page.getByLabel('Quarrytide link').fill(`  ${LINK} `);
  await t.page.getByRole('button', { name: 'Open link' }).click();
  await t.page.locator('.login-password-hint', { hasText: 'This link needs a password.' }).waitFor();
  assert.deepEqual(t.callsOf('resolve_zezi')[0].args, { input: { zezi: LINK } });
  assert.equal(t.callsOf('login_zezi').length, 0);
  assert.equal(await t.page.evaluate(() => document.activeElement?.getAttribute('placeholder')), 'Enter link password');

  await t.page.getByLabel('Password').fill('hunter2');
  await t.page.getByRole('button', { name: 'Open link' }).click();
  await waitForSession(t, (s) => s.sessionType === 'zezi');
  assert.deepEqual(t.callsOf('login_zezi')[0].args, { input: { zezi: LINK, password: 'hunter2' } });
  const rooms = await t.page.evaluate(() => window.__zeziRooms);
  assert.equal(rooms.length, 1);
  assert.equal(rooms[0].id, 'r1:subroom:s2');
  assert.equal(rooms[0].storageBackend, 'bunny');
  assert.equal((await probe(t)).sessionLabel, 'Dailies');
  await waitForToast(t, 'Connected to Dailies');
  t.assertClean();
  await t.close();
});

test('a link without a password is sent without one; a password failure reveals the field', async () => {
  const t = await openLinkForm({
    resolve_zezi: { requiresPassword: false },
    login_zezi: () => {
      throw new Error('auth error: invalid password');
    },
  });
  await t.page.getByLabel('Quarrytide link').fill(LINK);
  await t.page.getByRole('button', { name: 'Open link' }).click();
  await t.page.locator('.login-error-card').getByText('Zezi password is missing or incorrect.').waitFor();
  assert.deepEqual(t.callsOf('login_zezi')[0].args, { input: { zezi: LINK } });
  assert.equal(await t.page.locator('.login-password-hint').textContent(), 'Enter the link password to continue.');
  assert.equal(await t.page.locator('.login-error-raw').textContent(), 'auth error: invalid password');
  await t.page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Enter link password');
  assert.equal((await probe(t)).sessionType, 'none');
  t.assertClean();
  await t.close();
});

test('a link session without a room scope fails and stays signed out', async () => {
  const t = await openLinkForm({ resolve_zezi: {}, login_zezi: { label: 'x', actor: {} } });
  await t.page.getByLabel('Quarrytide link').fill(LINK);
  await t.page.getByRole('button', { name: 'Open link' }).click();
  await t.page.locator('.login-error-card').getByText('Zezi session missing room scope.').waitFor();
  assert.equal((await probe(t)).sessionType, 'none');
  t.assertClean();
  await t.close();
});

test('a parked link is offered and fills the link form; "Show logs" falls back to the path prompt', async () => {
  const parked = {
    action: 'room',
    slug: 'dailies',
    token: 'abc',
    mediaIds: [],
    rawUrl: 'quarrytide://room/dailies?token=abc',
  };
  const t = await openScreen({
    current_deep_zezi_intents: [parked],
    reveal_log_folder: () => {
      throw new Error('no file manager');
    },
    get_log_path: '/home/ana/.local/state/lanternwick/logs',
  }, {}, (page) => page.getByText('Ready to open'));
  assert.equal(await t.page.getByRole('button', { name: 'Share link' }).getAttribute('aria-pressed'), 'true');
  assert.equal(await t.page.getByLabel('Quarrytide link').inputValue(), parked.rawUrl);

  // The prompt holds the page until it is answered, and the click with it.
  const dialog = new Promise((ok) => t.page.once('dialog', ok));
  const clicking = t.page.getByRole('button', { name: 'Show logs' }).click();
  const d = await dialog;
  assert.equal(d.message(), 'Log file path (copy to open in your file manager):');
  assert.equal(d.defaultValue(), '/home/ana/.local/state/lanternwick/logs');
  await d.dismiss();
  await clicking;
  assert.equal(t.callsOf('reveal_log_folder').length, 1);
  t.assertClean();
  await t.close();
});

test('in a plain browser the account form signs in against the service itself', async () => {
  const t = await h.open({ path: '/', desktop: false });
  const requests = [];
  await t.page.route('https://app.quarrytide.example/api/desktop-transfer/v1/**', async (route) => {
    const url = new URL(route.request().url());
    requests.push(`${route.request().method()} ${url.pathname}`);
    const body = url.pathname.endsWith('/auth/login')
      ? { accessToken: 'acc', refreshToken: 'ref', user: { email: 'ana@studio.example' } }
      : url.pathname.endsWith('/rooms')
        ? { rooms: [] }
        : {};
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
  await signIn(t, 'ana@studio.example', 'pw');
  await t.page.locator('.main-shell').waitFor();
  assert.equal(requests[0], 'POST /api/desktop-transfer/v1/auth/login');
  await waitForToast(t, 'Signed in successfully');
  t.assertClean();
  await t.close();
});
