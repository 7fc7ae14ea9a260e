// The room list hook: a clean list from list_rooms, and a failed load that keeps the old one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { until } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

test('loadRooms keeps the clean list; a failure toasts, answers [] and keeps it', async () => {
  let fail = false;
  const t = await h.open({
    scene: 'transfers',
    commands: {
      queue_status: { jobs: [], transfers: [] },
      list_rooms: () => {
        if (fail) throw new Error('auth error: Unauthorized');
        return { rooms: [{ id: 'a', accessLevel: 'OWNER' }, { id: 'b', accessLevel: 'EDITOR' }, { id: 'a', accessLevel: 'EDITOR' }, { id: 'c', isActive: false }] };
      },
    },
  });
  const ids = (list) => list.map((r) => r.id);
  const first = await t.page.evaluate(() => window.__scene.rooms.loadRooms());
  assert.deepEqual(ids(first), ['a', 'b']);
  await until(() => t.page.evaluate(() => window.__scene.rooms.rooms.length === 2), 'the rooms');
  const split = await t.page.evaluate(() => [window.__scene.rooms.ownedRooms.map((r) => r.id), window.__scene.rooms.sharedRooms.map((r) => r.id)]);
  assert.deepEqual(split, [['a'], ['b']]);

  fail = true;
  assert.deepEqual(await t.page.evaluate(() => window.__scene.rooms.loadRooms()), []);
  await t.page.getByText('Session expired or unauthorized. Please sign in again.').waitFor();
  const after = await t.page.evaluate(() => ({ ids: window.__scene.rooms.rooms.map((r) => r.id), loading: window.__scene.rooms.loading }));
  assert.deepEqual(after, { ids: ['a', 'b'], loading: false });

  await t.page.evaluate(() => window.__scene.rooms.setZeziRoom({ id: 'z', name: 'Link room' }));
  await until(() => t.page.evaluate(() => window.__scene.rooms.rooms.map((r) => r.id).join() === 'z'), 'the link room');
  t.assertClean();
  await t.close();
});

test('an older room load that answers last is dropped; the newest clears loading', async () => {
  let releaseFirst;
  const firstAnswer = new Promise((ok) => {
    releaseFirst = ok;
  });
  let n = 0;
  const t = await h.open({
    scene: 'transfers',
    commands: {
      queue_status: { jobs: [], transfers: [] },
      list_rooms: async () => {
        n += 1;
        if (n === 1) {
          await firstAnswer;
          return { rooms: [{ id: 'old' }] };
        }
        return { rooms: [{ id: 'new' }] };
      },
    },
  });
  await t.page.evaluate(() => {
    window.__firstLoad = window.__scene.rooms.loadRooms();
  });
  await until(() => t.page.evaluate(() => window.__scene.rooms.loading === true), 'the first load');
  await t.page.evaluate(() => window.__scene.rooms.loadRooms());
  await until(() => t.page.evaluate(() => window.__scene.rooms.rooms.map((r) => r.id).join() === 'new'), 'the newer rooms');
  releaseFirst();
  const older = await t.page.evaluate(() => window.__firstLoad);
  assert.deepEqual(older.map((r) => r.id), ['old']);
  // Give the stale answer a chance to render before reading.
  await t.page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(ok, 50))));
  const state = await t.page.evaluate(() => ({ ids: window.__scene.rooms.rooms.map((r) => r.id), loading: window.__scene.rooms.loading, loaded: window.__scene.rooms.loaded }));
  assert.deepEqual(state, { ids: ['new'], loading: false, loaded: true });
  t.assertClean();
  await t.close();
});
