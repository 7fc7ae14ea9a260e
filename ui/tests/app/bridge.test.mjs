// The road at the bridge: the commands the screens call, called from our page in the real
// application, so the native side of the road (sign-in, scripted dialogs, upload and download
// pipelines, pause, restart recovery, launch claims) holds whatever state the screens are in.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startEnvironment } from './harness.mjs';
import { fileSha256, seededText, sha256, storeFiles } from './steps.mjs';
import { waitFor } from './webdriver.mjs';

const USER = { email: 'bridge@quarrytide.example', password: 'lanternwick-bridge' };
const CODE = '112358';
const ROOM = 'room-bridge';
const UPLOADED = seededText(200 * 1024, 31);
const SLOW = seededText(1024 * 1024, 32);
const KILLED = seededText(1024 * 1024, 33);
const LAUNCH_TOKEN = 'launch-token-bridge';

const seed = {
  users: [{ ...USER, totpCode: CODE }],
  rooms: [{ id: ROOM, name: 'Bridge room', slug: 'bridge-room',
    // Both hold their body after 64 KiB on their first request, until the test releases it.
    files: [{ name: 'slow.bin', content: SLOW, stallAfter: 64 * 1024 },
      { name: 'killed.bin', content: KILLED, stallAfter: 64 * 1024 }] }],
  launches: [{ token: LAUNCH_TOKEN, roomId: ROOM, label: 'Bridge launch', files: ['slow.bin'] }],
};

// Calls a command as the page's bridge does: the answer parsed, or {error} with its text.
const CALL = `
  const [cmd, args, done] = arguments;
  window.webkit.messageHandlers.lanternwick.postMessage({ cmd, args }).then(
    (text) => done({ ok: JSON.parse(text) }),
    (e) => done({ error: String(e && e.message !== undefined ? e.message : e) }));
`;

let world;
let session;
let local;

async function call(cmd, args = {}) {
  const answer = await session.executeAsync(CALL, [cmd, args]);
  assert.equal(answer.error, undefined, `${cmd} failed: ${answer.error}`);
  return answer.ok;
}

async function transfer(id) {
  const { transfers } = await call('queue_status');
  return transfers.find((t) => t.id === id);
}

function waitForState(id, state, timeoutMs = 60_000) {
  return waitFor(`transfer ${id} to be ${state}`, async () =>
    (await transfer(id))?.state === state, { timeoutMs });
}

before(async () => {
  world = await startEnvironment({ seed });
  local = path.join(world.root, 'local');
  await mkdir(path.join(local, 'batch'), { recursive: true });
  await mkdir(path.join(local, 'into'), { recursive: true });
  await writeFile(path.join(local, 'batch', 'one.txt'), UPLOADED);
  const link = `quarrytide://download?server=${encodeURIComponent(world.origin)}` +
    `&launchToken=${LAUNCH_TOKEN}`;
  session = await world.session([link]);
});

after(async () => {
  await world?.stop();
});

test('the launch link of the arguments is pending and its token claims once', async () => {
  const intents = await call('current_deep_zezi_intents');
  assert.equal(intents.length, 1);
  assert.equal(intents[0].launchToken, LAUNCH_TOKEN);
  // The page claims the parked link by itself; the token is spent by that one claim.
  const claims = 'count POST /api/desktop-transfer/v1/auth/lanternwick/claim';
  await waitFor('the page to claim the link', async () =>
    (await world.demoCommand(claims)) === 'count 1');
  const again = await session.executeAsync(CALL, ['claim_lanternwick_launch',
    { input: { server: world.origin, launchToken: LAUNCH_TOKEN, enqueueDownload: false } }]);
  assert.equal(again.error, 'not found', 'a spent launch token is refused');
  await call('logout');
});

test('sign in with a second factor, then upload a scripted folder pick', async () => {
  const first = await call('login', { input: { ...USER, remember: true } });
  assert.equal(first.requires2FA, true);
  await call('verify_2fa', { input: { pendingToken: first.pendingToken, code: CODE,
    remember: true } });
  const { rooms } = await call('list_rooms');
  assert.deepEqual(rooms.map((r) => r.id), [ROOM]);

  await world.scriptDialogs([path.join(local, 'batch')]);
  const picked = await call('pick_upload_folders');
  const queued = await call('enqueue_upload_many',
    { input: { roomId: ROOM, paths: picked, folderPath: null, label: 'batch' } });
  assert.equal(queued.queued.length, 1);
  await waitForState(queued.queued[0].transferId, 'completed');
  const stored = await storeFiles(world.origin, USER.email, USER.password, ROOM, CODE);
  const one = stored.find((f) => f.originalName === 'one.txt');
  assert.equal(one?.sha256, sha256(UPLOADED));
  assert.equal(one?.folderPath, 'batch');
});

async function download(name, into) {
  const { files } = await call('list_manifest', { roomId: ROOM });
  const media = files.find((f) => f.originalName === name);
  const { transferIds: [id] } = await call('enqueue_download',
    { input: { roomId: ROOM, mediaIds: [media.id], destinationDir: into, label: name } });
  return id;
}

test('a slowed download pauses and resumes, and lands whole', async () => {
  await world.scriptDialogs([path.join(local, 'into')]);
  const into = await call('pick_download_directory', { defaultPath: null });
  assert.equal(into, path.join(local, 'into'));
  const id = await download('slow.bin', into);
  assert.equal(await world.demoCommand('stalled 1 20000'), 'stalled yes');
  await call('pause_transfer', { transferId: id });
  await waitForState(id, 'paused');
  await call('resume_transfer', { transferId: id });
  await waitForState(id, 'running');
  assert.equal(await world.demoCommand('release'), 'released');
  await waitForState(id, 'completed');
  assert.equal(await fileSha256(path.join(into, 'slow.bin')), sha256(SLOW));
});

test('a download killed mid-transfer is resumed by the next session\'s restore and lands whole', async () => {
  const into = path.join(local, 'into');
  const id = await download('killed.bin', into);
  assert.equal(await world.demoCommand('stalled 1 20000'), 'stalled yes');
  await world.killApp(session);
  // The page restores the kept session at start, which resumes what the kill interrupted.
  session = await world.session();
  await session.waitForText('Resumed 1 interrupted transfer.', { timeoutMs: 30_000 });
  await waitForState(id, 'completed');
  assert.equal(await fileSha256(path.join(into, 'killed.bin')), sha256(KILLED));
  await world.demoCommand('release');
});

test('no console or policy error from start to end', async () => {
  await session.close();
  assert.deepEqual(world.consoleErrors(), []);
});
