import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { assertCleanExcept, collectConsole, toastTexts, waitForSession, waitForToast } from './session-support.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const signedOut = { restore_session: { restored: false } };
const link = (n) => ({
  action: 'room',
  slug: `room-${n}`,
  subroom: null,
  token: `tok-${n}`,
  server: null,
  launchToken: null,
  mediaIds: [],
  rawUrl: `quarrytide://room/room-${n}?token=secret-${n}`,
});
const intents = (t) => t.page.evaluate(() => window.__intents ?? []);

async function openListeners(commands) {
  const t = await h.open({ scene: 'session-listeners', commands: { ...signedOut, ...commands } });
  await waitForSession(t, (s) => !s.restoring);
  await t.page.waitForFunction(() => Array.isArray(window.__intents));
  return t;
}

test('a link from the start list and the same link as an event count once; a failing listener is isolated', async () => {
  const t = await openListeners({ current_deep_zezi_intents: [link(1)] });
  const lines = collectConsole(t);
  await t.page.waitForFunction(() => window.__intents.length === 1);
  assert.equal(await t.emit('deep-link-open', link(1)), true);
  assert.equal(await t.emit('deep-link-open', link(2)), true);
  await t.page.waitForFunction(() => window.__intents.length === 2);
  const got = await intents(t);
  assert.deepEqual(
    got.map((i) => i.slug),
    ['room-1', 'room-2'],
  );
  assert.deepEqual(got[0], { ...link(1), server: null, subroom: null });
  // The first listener throws on every intent; the second still saw both, and the links with
  // their tokens never reached the console.
  assertCleanExcept(t, /deep-link listener error/);
  assert.ok(t.problems.some((p) => p.includes('deep-link listener error')));
  assert.ok(!lines.some((l) => l.text.includes('secret-')), 'a raw link was logged');
  await t.close();
});

test('after 26 distinct links the first is accepted again, the second still is not', async () => {
  const t = await openListeners({ current_deep_zezi_intents: [] });
  for (let n = 1; n <= 26; n += 1) await t.emit('deep-link-open', link(n));
  await t.emit('deep-link-open', link(2));
  await t.emit('deep-link-open', link(1));
  await t.page.waitForFunction(() => window.__intents.length === 27);
  const slugs = (await intents(t)).map((i) => i.slug);
  assert.equal(slugs.at(-1), 'room-1');
  assert.equal(slugs.filter((s) => s === 'room-2').length, 1);
  await t.close();
});

test('actions: "Download" is accepted as download, "share" and a missing action are warned and dropped', async () => {
  const t = await openListeners({ current_deep_zezi_intents: [] });
  const download = { action: 'Download', server: 'https://h.example', launchToken: 'lt', mediaIds: ['m1', 2], rawUrl: '' };
  await t.emit('deep-link-open', download);
  await t.emit('deep-link-open', { action: 'share', rawUrl: 'quarrytide://share/x' });
  await t.emit('deep-link-open', { rawUrl: 'quarrytide://nothing' });
  await waitForToast(t, 'Ignored unsupported deep link action: share');
  await waitForToast(t, 'Ignored unsupported deep link action: unknown');
  const got = await intents(t);
  assert.deepEqual(got, [
    {
      action: 'download',
      slug: null,
      subroom: null,
      token: null,
      server: 'https://h.example',
      launchToken: 'lt',
      mediaIds: ['m1', '2'],
    },
  ]);
  assertCleanExcept(t, /deep-link listener error/);
  await t.close();
});

test('a login link opens sign-in while signed out and is dropped once signed in', async () => {
  const t = await openListeners({ current_deep_zezi_intents: [], login: { requires2FA: false } });
  await t.emit('deep-link-open', { ...link(1), action: 'login' });
  await waitForToast(t, 'Opening sign-in from a Quarrytide link');
  await t.page.evaluate(() => window.__scene.session.login('a@b.example', 'pw', true));
  await waitForSession(t, (s) => s.sessionType === 'account');
  await t.emit('deep-link-open', { ...link(2), action: 'login' });
  await waitForToast(t, 'Already signed in');
  assert.deepEqual(
    (await intents(t)).map((i) => i.slug),
    ['room-1'],
  );
  assertCleanExcept(t, /deep-link listener error/);
  await t.close();
});

test('with no listener only the later of two intents waits, and consuming it empties the slot', async () => {
  const t = await h.open({ scene: 'session-bare', commands: { ...signedOut, current_deep_zezi_intents: [link(1)] } });
  await waitForSession(t, (s) => s.pendingIntent?.slug === 'room-1');
  await t.emit('deep-link-open', link(2));
  await waitForSession(t, (s) => s.pendingIntent?.slug === 'room-2');
  const taken = await t.page.evaluate(() => window.__scene.session.consumeIntent());
  assert.equal(taken.slug, 'room-2');
  await waitForSession(t, (s) => s.pendingIntent === null);
  t.assertClean();
  await t.close();
});

test('a deep-link error is shown, and logged without the link', async () => {
  const t = await h.open({ scene: 'session-bare', commands: { ...signedOut, current_deep_zezi_intents: [] } });
  const lines = collectConsole(t);
  await waitForSession(t, (s) => !s.restoring);
  // A second launch delivers its link twice: one refusal is one toast.
  const refused = { rawUrl: 'quarrytide://download?launchToken=secret-lt', reason: 'missing server' };
  await t.emit('deep-link-error', refused);
  await t.emit('deep-link-error', refused);
  await t.emit('deep-link-error', {});
  await waitForToast(t, 'Invalid deep link: missing server');
  await waitForToast(t, 'Invalid deep link: Unknown error');
  assert.deepEqual(await toastTexts(t), ['Invalid deep link: missing server', 'Invalid deep link: Unknown error']);
  const warnings = lines.filter((l) => l.type === 'warning' && l.text.startsWith('deep-link-error'));
  assert.deepEqual(
    warnings.map((l) => l.text),
    ['deep-link-error missing server (link details redacted)', 'deep-link-error Unknown error'],
  );
  assert.ok(!lines.some((l) => l.text.includes('secret-lt')));
  t.assertClean();
  await t.close();
});
