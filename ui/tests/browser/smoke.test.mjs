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

test('the application bundle runs under the policy and the frozen prototype', async () => {
  const t = await h.open({ commands: {} });
  await t.page.waitForSelector('#root > *', { state: 'attached' });
  assert.equal(await t.page.evaluate(() => Object.isFrozen(Object.prototype)), true);
  t.assertClean();
  await t.close();
});

test('a rejected command arrives as a ClientCommandError with its mapped message', async () => {
  const t = await h.open({
    scene: 'bridge',
    commands: {
      login: () => {
        throw new Error('auth error: Invalid Credentials');
      },
    },
  });
  const got = await t.page.evaluate(async () => {
    const s = window.__scene;
    try {
      await s.invokeCommand('login', { input: {} });
      return null;
    } catch (e) {
      return { isClient: s.isClientCommandError(e), name: e.name, message: e.message, raw: e.rawMessage, command: e.command };
    }
  });
  assert.deepEqual(got, {
    isClient: true,
    name: 'ClientCommandError',
    message: 'Login failed: email or password is incorrect.',
    raw: 'auth error: Invalid Credentials',
    command: 'login',
  });
  t.assertClean();
  await t.close();
});
