// The room on show and the room an action targets while listings and claims are in flight: a
// room switch whose listing has not answered yet, a download dialog or a preview still open when
// the room changed under it, and a launch link whose files answer after a newer link has opened.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { accountCommands, manifest, room, waitForToast } from './shell-data.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const ROOM_A = room('room-a', 'Alpha');
const ROOM_B = room('room-b', 'Bravo');
const listed = manifest();

// A promise the test resolves, for an answer that waits for it.
function gate() {
  let open;
  const opened = new Promise((ok) => {
    open = ok;
  });
  return { opened, open };
}

async function openShell(commands, viewMode = 'column') {
  const t = await h.open({ scene: 'main-shell', commands, storage: { local: { 'file-view-mode': viewMode } } });
  await t.page.evaluate(() => window.__scene.mount({}));
  return t;
}

const crumb = (t) => t.page.locator('nav[aria-label="Folder path"] [aria-current="page"]');

async function waitUntil(t, what, check, arg = null) {
  await t.page.waitForFunction(check, arg, { timeout: 5000 }).catch(() => {
    throw new Error(`timed out waiting for: ${what}`);
  });
}

// Polls the recorded bridge calls until one satisfies `pick`.
async function untilCalled(t, cmd, pick = () => true) {
  const end = Date.now() + 5000;
  for (;;) {
    const found = t.callsOf(cmd).find(pick);
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for a call of ${cmd}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

// Records on the page each command whose reply has been handed back to it, before the page's own
// code goes on with that reply.
async function recordLandedReplies(t) {
  await t.page.evaluate(() => {
    const bridge = window.__lanternwickTestBridge;
    window.__landed = [];
    window.__lanternwickTestBridge = async (message) => {
      const reply = await bridge(message);
      window.__landed.push(message.cmd);
      return reply;
    };
  });
}

test('while another room loads, nothing of the room left is shown, counted or targeted', async () => {
  const bravo = gate();
  const t = await openShell(
    accountCommands([ROOM_A, ROOM_B], {
      list_manifest: async (args) => {
        if (args.roomId === 'room-b') await bravo.opened;
        return listed(args);
      },
      enqueue_upload_many: (args) => ({ jobId: 'job-u', label: 'clip.mov', queued: [], failed: [], echo: args.input }),
    }),
  );
  const page = t.page;
  await page.locator('[data-folder-path="a"]').first().click();
  await crumb(t).filter({ hasText: 'a' }).waitFor();
  await page.locator('[data-file-id="f4"]').first().click();
  await page.locator('.btn-download', { hasText: 'Download (1)' }).waitFor();

  await page.locator('.room-button', { hasText: 'Bravo' }).click();
  await waitUntil(t, "Bravo's root under its name, with no selection and no counts of Alpha", () => {
    const current = document.querySelector('nav[aria-label="Folder path"] [aria-current="page"]');
    const status = document.querySelector('.file-status-text')?.textContent ?? '';
    return current?.textContent !== 'a' && !status.includes('selected') && !/[1-9]/.test(status);
  });
  assert.ok(await page.locator('.btn-download').isDisabled(), 'no download of the selection left behind');

  await t.emit('drag-drop', { paths: ['/home/ed/clip.mov'] });
  const { roomId, folderPath } = (await untilCalled(t, 'enqueue_upload_many')).args.input;
  assert.deepEqual([roomId, folderPath], ['room-b', null], 'the drop goes to the root of the room shown');

  bravo.open();
  await page.locator('[data-file-id="f1"]').first().waitFor();
  t.assertClean();
  await t.close();
});

test('a download dialog confirmed after the room changed downloads from the room it was opened in', async () => {
  const t = await openShell(
    accountCommands([ROOM_A, ROOM_B], {
      enqueue_download: (args) => ({ jobId: 'job-d', transferIds: args.input.mediaIds }),
    }),
    'list',
  );
  const page = t.page;
  await page.locator('[data-file-id="f1"]').first().click();
  await page.locator('.btn-download', { hasText: 'Download (1)' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('1 file selected').waitFor();

  // A room link handed over by a second launch selects another room behind the dialog.
  await t.emit('deep-link-open', { action: 'room', slug: 'room-b', mediaIds: [], rawUrl: 'quarrytide://room/room-b' });
  await page.locator('.room-button[aria-pressed="true"]', { hasText: 'Bravo' }).waitFor();
  await dialog.getByRole('button', { name: 'Download', exact: true }).click();
  await waitForToast(page, 'Queued');
  const { roomId, mediaIds } = t.callsOf('enqueue_download')[0].args.input;
  assert.deepEqual([roomId, mediaIds], ['room-a', ['f1']]);
  t.assertClean();
  await t.close();
});

test("a preview open when another room is selected closes: it never asks for the file in the new room", async () => {
  const t = await openShell(
    accountCommands([ROOM_A, ROOM_B], {
      get_preview_url: () => {
        throw new Error('Previews are not available in this version');
      },
    }),
    'list',
  );
  const page = t.page;
  await page.locator('[data-file-id="f1"]').first().dblclick();
  const preview = page.getByRole('dialog', { name: 'alpha.mov' });
  await preview.getByText('Previews are not available in this version').waitFor();

  await t.emit('deep-link-open', { action: 'room', slug: 'room-b', mediaIds: [], rawUrl: 'quarrytide://room/room-b' });
  await page.locator('.room-button[aria-pressed="true"]', { hasText: 'Bravo' }).waitFor();
  await page.locator('[data-file-id="f1"]').first().waitFor();
  assert.equal(await preview.count(), 0, "Alpha's preview is closed");
  assert.deepEqual(t.callsOf('get_preview_url').map((c) => c.args), [{ roomId: 'room-a', mediaId: 'f1' }]);
  t.assertClean();
  await t.close();
});

test('a launch link whose files answer after a newer link opened changes nothing', async () => {
  const first = gate();
  const claims = {
    'tok-1': { roomId: 'link-1', label: 'First', reviewRoomId: null, storageBackend: null, mediaIds: [], folderPath: 'reel', displayFolderPath: null },
    'tok-2': { roomId: 'link-2', label: 'Second', reviewRoomId: null, storageBackend: null, mediaIds: ['m9'], folderPath: null, displayFolderPath: null },
  };
  const commands = accountCommands([ROOM_A], {
    claim_lanternwick_launch: (args) => ({ claim: claims[args.input.launchToken], jobId: null, transferIds: [] }),
    list_manifest: async (args) => {
      if (args.roomId !== 'link-1') return listed(args);
      await first.opened;
      return { files: [{ id: 'x1' }, { id: 'x2' }], folders: [], hasMore: false };
    },
    enqueue_download: (args) => ({ jobId: 'job-l', transferIds: args.input.mediaIds }),
  });
  const t = await h.open({ path: '/', commands });
  const page = t.page;
  await page.locator('.room-button', { hasText: 'Alpha' }).waitFor();
  await recordLandedReplies(t);
  const link = (n) => ({ action: 'download', server: 'https://a.example', launchToken: `tok-${n}`, mediaIds: [], rawUrl: `quarrytide://download?n=${n}` });
  await t.emit('deep-link-open', link(1));
  await untilCalled(t, 'list_manifest', (c) => c.args.roomId === 'link-1');
  await t.emit('deep-link-open', link(2));
  const dialog = page.getByRole('dialog');
  await dialog.getByText('Second').waitFor();

  const landed = await t.page.evaluate(() => window.__landed.length);
  first.open();
  await waitUntil(t, "the first link's files", (n) => window.__landed.slice(n).includes('list_manifest'), landed);
  // A toast asked for after the late answer has landed: once it is on show, so is anything the
  // answer changed.
  await t.emit('deep-link-open', { action: 'room', slug: 'nowhere', mediaIds: [], rawUrl: 'quarrytide://room/nowhere' });
  await waitForToast(page, 'Deep link room "nowhere" is not available in this session.');
  assert.equal(await dialog.getByText('First').count(), 0, 'the dialog still offers the newer link');
  await dialog.getByRole('button', { name: 'Download', exact: true }).click();
  await waitForToast(page, 'Queued');
  const { roomId, mediaIds } = t.callsOf('enqueue_download')[0].args.input;
  assert.deepEqual([roomId, mediaIds], ['link-2', ['m9']]);
  await page.locator('.room-button', { hasText: 'Second' }).waitFor();
  t.assertClean();
  await t.close();
});
