import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { collectConsole, probe, shellCommands, toastTexts, waitForSession, waitForToast } from './session-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

function deferred() {
  let release;
  const gate = new Promise((ok) => {
    release = ok;
  });
  return { gate, release };
}

async function until(condition, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    assert.ok(Date.now() < deadline, 'condition never held');
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

const splash = (t) => t.page.locator('.session-restore-splash');
const loginScreen = (t) => t.page.locator('.login-screen');
const shell = (t) => t.page.locator('.main-shell');

const launch = {
  action: 'download',
  slug: null,
  subroom: null,
  token: null,
  server: 'https://app.quarrytide.example',
  launchToken: 'launch-secret',
  mediaIds: ['m1', 'm2'],
  rawUrl: 'quarrytide://download?server=https%3A%2F%2Fapp.quarrytide.example&launchToken=launch-secret',
};
const claim = {
  roomId: 'room-7',
  label: 'Grade v3',
  reviewRoomId: null,
  storageBackend: 'r2',
  mediaIds: ['m1', 'm2'],
  folderPath: null,
  displayFolderPath: null,
};

test('a restored session and its resumed transfers: one is singular, three plural', async () => {
  const cases = [
    {
      answer: { restored: true, sessionType: 'account', email: 'ana@studio.example', resumedTransfers: 1 },
      toast: 'Resumed 1 interrupted transfer.',
      want: ['account', '', 'ana@studio.example'],
    },
    {
      answer: { restored: true, sessionType: 'zezi', label: 'Dailies', resumedTransfers: 3 },
      toast: 'Resumed 3 interrupted transfers.',
      want: ['zezi', 'Dailies', ''],
    },
  ];
  for (const { answer, toast, want } of cases) {
    const t = await h.open({
      scene: 'session-root',
      commands: { ...shellCommands, current_deep_zezi_intents: [], restore_session: answer },
    });
    await shell(t).waitFor();
    await waitForToast(t, toast);
    const s = await probe(t);
    assert.deepEqual([s.sessionType, s.sessionLabel, s.email, s.restoring], [...want, false]);
    t.assertClean();
    await t.close();
  }
});

test('the stored transfer settings reach the native side before the restore resumes anything', async () => {
  const stored = { maxConcurrentDownloads: 2, maxConcurrentUploads: 1, downloadBandwidthLimitBps: 1_000_000, uploadBandwidthLimitBps: 500_000 };
  const restored = { restored: true, sessionType: 'account', email: 'ana@studio.example', resumedTransfers: 2 };
  const push = deferred();
  const t = await h.open({
    storage: { local: { 'lanternwick-transfer-settings': JSON.stringify(stored) } },
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      set_transfer_settings: async (args) => {
        await push.gate;
        return args.settings;
      },
      restore_session: restored,
    },
  });
  await until(() => t.callsOf('set_transfer_settings').length === 1);
  // A later round trip over the bridge: a restore sent at mount has arrived before it.
  await t.page.evaluate(() =>
    window.webkit.messageHandlers.lanternwick.postMessage({ cmd: 'get_log_path', args: {} }).catch(() => null),
  );
  assert.equal(t.callsOf('restore_session').length, 0, 'the restore was sent before the settings were applied');
  push.release();
  await shell(t).waitFor();
  await waitForToast(t, 'Resumed 2 interrupted transfers.');
  const order = t.calls.map((c) => c.cmd).filter((cmd) => cmd === 'set_transfer_settings' || cmd === 'restore_session');
  assert.deepEqual(order, ['set_transfer_settings', 'restore_session']);
  assert.deepEqual(t.callsOf('set_transfer_settings')[0].args, { settings: stored });
  t.assertClean();
  await t.close();

  // A refused push holds nothing back: the restore runs and the shell comes up.
  const refused = await h.open({
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      set_transfer_settings: () => {
        throw new Error('state error: settings lock poisoned');
      },
      restore_session: restored,
    },
  });
  await shell(refused).waitFor();
  assert.equal(refused.callsOf('set_transfer_settings').length, 1);
  refused.assertClean();
  await refused.close();
});

test('the splash stays while the restore runs; a failed restore only warns and leaves the sign-in screen', async () => {
  const restore = deferred();
  const t = await h.open({
    scene: 'session-root',
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      restore_session: async () => {
        await restore.gate;
        throw new Error('io error: secret store locked');
      },
    },
  });
  const lines = collectConsole(t);
  await splash(t).waitFor();
  assert.equal(await loginScreen(t).count(), 0);
  restore.release();
  await loginScreen(t).waitFor();
  assert.ok(lines.some((l) => l.type === 'warning' && l.text.startsWith('restore_session failed')));
  assert.deepEqual(await toastTexts(t), []);
  t.assertClean();
  await t.close();
});

test('a launch link that started the application is claimed once, under the splash, then opens in the shell', async () => {
  const restore = deferred();
  const claimGate = deferred();
  const t = await h.open({
    scene: 'session-root',
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [launch],
      restore_session: async () => {
        await restore.gate;
        return { restored: false };
      },
      claim_lanternwick_launch: async () => {
        await claimGate.gate;
        return { claim };
      },
    },
  });
  const lines = collectConsole(t);
  await waitForSession(t, (s) => s.pendingIntent?.action === 'download');
  // The same link again as an event, while the restore still runs.
  assert.equal(await t.emit('deep-link-open', launch), true);
  await splash(t).waitFor();
  restore.release();
  await waitForSession(t, (s) => !s.restoring && s.pendingIntent === null);
  assert.equal(await splash(t).count(), 1, 'the claim runs under the splash');
  assert.equal(await loginScreen(t).count(), 0);
  claimGate.release();
  await shell(t).waitFor();
  assert.deepEqual(
    t.callsOf('claim_lanternwick_launch').map((c) => c.args),
    [{ input: { server: launch.server, launchToken: 'launch-secret', enqueueDownload: false } }],
  );
  const s = await probe(t);
  assert.deepEqual([s.sessionType, s.sessionLabel, s.email], ['zezi', 'Grade v3', '']);
  await waitForToast(t, 'Connected to Grade v3');
  assert.ok(!lines.some((l) => l.text.includes('launch-secret')), 'the launch token was logged');
  t.assertClean();
  await t.close();
});

test('a download link without a launch token is never claimed; it waits on the sign-in screen', async () => {
  const t = await h.open({
    scene: 'session-root',
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [{ ...launch, launchToken: null, rawUrl: 'quarrytide://download?server=x' }],
      restore_session: { restored: false },
      claim_lanternwick_launch: { claim },
    },
  });
  await loginScreen(t).getByText('Ready to open').waitFor();
  assert.equal(t.callsOf('claim_lanternwick_launch').length, 0);
  assert.equal((await probe(t)).pendingIntent.action, 'download');
  t.assertClean();
  await t.close();
});

test('a failed claim shows its message, stays signed out and is not tried again', async () => {
  const t = await h.open({
    scene: 'session-root',
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      restore_session: { restored: false },
      claim_lanternwick_launch: () => {
        throw new Error('http 500 internal server error');
      },
    },
  });
  await loginScreen(t).waitFor();
  await t.emit('deep-link-open', launch);
  await waitForToast(t, 'The server could not complete the request. Try again in a moment.');
  await loginScreen(t).waitFor();
  const s = await probe(t);
  assert.deepEqual([s.sessionType, s.pendingIntent], ['none', null]);
  assert.equal(t.callsOf('claim_lanternwick_launch').length, 1);
  t.assertClean();
  await t.close();
});

test('a failed sign-out is shown and signs out all the same', async () => {
  const t = await h.open({
    scene: 'session-root',
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      restore_session: { restored: true, sessionType: 'account', email: 'ana@studio.example' },
      logout: () => {
        throw new Error('state error: keyring unavailable');
      },
    },
  });
  await shell(t).waitFor();
  await t.page.evaluate(() => window.__scene.session.logout());
  await loginScreen(t).waitFor();
  await waitForToast(t, 'state error: keyring unavailable');
  const s = await probe(t);
  assert.deepEqual([s.sessionType, s.sessionLabel, s.email], ['none', '', '']);
  t.assertClean();
  await t.close();
});

test('the update banner: install failure re-enables it, "Later" hides it past the hourly check', async () => {
  let checks = 0;
  const t = await h.open({
    scene: 'session-root',
    clock: true,
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      restore_session: { restored: false },
      check_for_updates: () => {
        checks += 1;
        return { available: true, currentVersion: '1.1.0', latestVersion: '1.2.0' };
      },
      install_update: () => {
        throw new Error('signature check failed');
      },
    },
  });
  const banner = t.page.locator('.update-banner');
  await banner.getByText('v1.2.0 available (you have v1.1.0)').waitFor();
  assert.equal(await banner.getAttribute('role'), 'status');
  await banner.getByRole('button', { name: 'Install now' }).click();
  await banner.locator('.update-banner-error', { hasText: 'signature check failed' }).waitFor();
  assert.equal(await banner.getByRole('button', { name: 'Install now' }).isEnabled(), true);

  await banner.getByRole('button', { name: 'Later' }).click();
  await banner.waitFor({ state: 'detached' });
  await t.page.clock.runFor(3_600_000);
  await until(() => checks === 2);
  // A later round trip over the bridge: the check's answer has reached the page before it.
  await t.page.evaluate(() =>
    window.webkit.messageHandlers.lanternwick.postMessage({ cmd: 'get_log_path', args: {} }).catch(() => null),
  );
  assert.equal(await banner.count(), 0);
  t.assertClean();
  await t.close();
});

test('a kept session that the restore no longer finds is named on the sign-in screen, once', async () => {
  const KEPT = 'lanternwick-session-kept';
  const commands = {
    ...shellCommands,
    current_deep_zezi_intents: [],
    restore_session: { restored: false },
    login: { requires2FA: false, sessionKept: true },
    logout: null,
  };
  const t = await h.open({ commands, storage: { local: { [KEPT]: '1' } } });
  await loginScreen(t).waitFor();
  await waitForToast(t, 'Your saved sign-in has ended. Please sign in again.');
  assert.equal(await t.page.evaluate((k) => localStorage.getItem(k), KEPT), null);
  // A sign-in that is kept marks it again; signing out clears the mark.
  await t.page.getByLabel('Email').fill('ana@studio.example');
  await t.page.getByLabel('Password').fill('pw');
  await t.page.getByRole('button', { name: 'Sign in' }).click();
  await shell(t).waitFor();
  assert.equal(await t.page.evaluate((k) => localStorage.getItem(k), KEPT), '1');
  t.assertClean();
  await t.close();

  // Without the mark (a first start, or after signing out) the sign-in screen says nothing.
  const fresh = await h.open({ commands });
  // The screen comes with the restore's answer, and a toast of that answer with it.
  await loginScreen(fresh).waitFor();
  assert.deepEqual(await toastTexts(fresh), []);
  fresh.assertClean();
  await fresh.close();
});

test('the application bundle: an account sign-in from the start screen reaches the shell', async () => {
  const t = await h.open({
    commands: {
      ...shellCommands,
      current_deep_zezi_intents: [],
      restore_session: { restored: false },
      login: { requires2FA: false },
    },
  });
  await t.page.getByLabel('Email').fill('ana@studio.example');
  await t.page.getByLabel('Password').fill('pw');
  await t.page.getByRole('button', { name: 'Sign in' }).click();
  await shell(t).waitFor();
  await waitForToast(t, 'Signed in successfully');
  assert.equal(await t.page.locator('.login-screen').count(), 0);
  t.assertClean();
  await t.close();
});
