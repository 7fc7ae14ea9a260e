// The main road through the real page, bridge, commands, store and pipelines: sign in, a room's
// files, an upload of a folder picked through the scripted dialog, its download through the
// download dialog, pause and resume of a slowed download, and a transfer that survives SIGKILL.
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { DEMO_EMAIL, DEMO_PASSWORD, startEnvironment } from './harness.mjs';
import {
  fileRow, fileSha256, folderRow, openRoom, seededText, sha256, signIn, storeFiles, waitForDrawer,
  waitForShell,
} from './steps.mjs';
import { button, waitFor } from './webdriver.mjs';

const ROOM = { id: 'room-road', name: 'Road room', slug: 'road-room' };
const UPLOADED = seededText(300 * 1024, 11);
const PAUSED = seededText(1024 * 1024, 12);
const KILLED = seededText(1024 * 1024, 13);
// Slow files hold their body after 64 KiB, on their first request, until the test releases it.
const STALL = 64 * 1024;

const seed = {
  users: [{ email: DEMO_EMAIL, password: DEMO_PASSWORD }],
  rooms: [{
    ...ROOM,
    files: [
      { name: 'welcome.txt', content: 'Welcome to the road.\n' },
      { name: 'notes.md', folder: 'docs', content: '# Notes\n' },
      { name: 'paused.bin', content: PAUSED, stallAfter: STALL },
      { name: 'killed.bin', content: KILLED, stallAfter: STALL },
    ],
  }],
};

let world;
let session;
let upFolder;
let downloads;

before(async () => {
  world = await startEnvironment({ seed });
  upFolder = path.join(world.root, 'local', 'holiday');
  downloads = path.join(world.root, 'local', 'downloads');
  await mkdir(upFolder, { recursive: true });
  await mkdir(downloads, { recursive: true });
  await writeFile(path.join(upFolder, 'photo.txt'), UPLOADED);
  // What an upload leaves at home: desktop clutter and hidden folders (a dot file such as .env
  // is the user's own and goes up).
  await writeFile(path.join(upFolder, '.DS_Store'), 'clutter');
  await mkdir(path.join(upFolder, '.cache'));
  await writeFile(path.join(upFolder, '.cache', 'inside.txt'), 'hidden folder');
  await writeFile(path.join(upFolder, '.env'), 'KEY=1\n');
  session = await world.session();
});

after(async () => {
  await world?.stop();
});

// Every file below `folder`, by name.
async function filesBelow(folder) {
  const found = {};
  for (const entry of await readdir(folder, { recursive: true, withFileTypes: true })) {
    if (entry.isFile()) found[entry.name] = path.join(entry.parentPath ?? entry.path, entry.name);
  }
  return found;
}

async function waitForDownloaded(name, content, timeoutMs = 60_000) {
  return waitFor(`${name} downloaded with its bytes`, async () => {
    const file = (await filesBelow(downloads))[name];
    return file && (await fileSha256(file)) === sha256(content) ? file : null;
  }, { timeoutMs });
}

const SAVE_TO = 'input[placeholder="Choose a folder"]';

// Selects a file of the shown folder and opens the download dialog for it.
async function requestDownload(name) {
  await session.clickWhenReady(fileRow(name));
  await session.clickWhenReady('button.btn-download');
  await session.waitForElement(SAVE_TO);
}

// Starts the dialog's download once "Save to" holds the folder chosen the first time.
async function startIntoDownloads() {
  await waitFor('the remembered folder in "Save to"', async () =>
    (await session.execute(`return document.querySelector('${SAVE_TO}').value`)) === downloads);
  await session.clickWhenReady(DIALOG_DOWNLOAD);
}

const DIALOG_DOWNLOAD = { xpath: "//*[@role='dialog']//button[normalize-space(.)='Download']" };

test('sign in with the demo account: the room list and a folder\'s files', async () => {
  await signIn(session, DEMO_EMAIL, DEMO_PASSWORD);
  await waitForShell(session);
  await session.waitForText(DEMO_EMAIL);
  await openRoom(session, ROOM.name);
  await session.waitForText('welcome.txt');
  await session.waitForText('docs');
});

test('an uploaded folder reaches Complete and the store holds its bytes', async () => {
  await world.scriptDialogs([upFolder]);
  await session.clickWhenReady(button('Upload folder'));
  await waitForDrawer(session, 'Complete');
  const stored = await storeFiles(world.origin, DEMO_EMAIL, DEMO_PASSWORD, ROOM.id);
  const photo = stored.find((f) => f.originalName === 'photo.txt');
  assert.ok(photo, `photo.txt is in the store: ${stored.map((f) => f.originalName)}`);
  assert.equal(photo.sha256, sha256(UPLOADED));
  assert.equal(photo.fileSize, String(UPLOADED.length));
  const names = stored.map((f) => f.originalName);
  assert.equal(names.includes('.DS_Store'), false, 'desktop clutter stays home');
  assert.equal(names.includes('inside.txt'), false, 'hidden folders stay home');
  assert.equal(names.includes('.env'), true);
});

test('the uploaded file downloads through the download dialog with the same SHA-256', async () => {
  // The shell reloads the folder once the upload completes; the uploaded folder shows up.
  await session.clickWhenReady(folderRow('holiday'));
  await requestDownload('photo.txt');
  await world.scriptDialogs([downloads]);
  await session.clickWhenReady({ xpath: "//*[@role='dialog']//button[normalize-space(.)='Choose folder']" });
  await startIntoDownloads();
  await waitForDownloaded('photo.txt', UPLOADED);
});

test('pausing and resuming a slowed download: the badge follows', async () => {
  await session.clickWhenReady('nav.breadcrumbs button[aria-label="Room root"]');
  await requestDownload('paused.bin');
  await startIntoDownloads();
  assert.equal(await world.demoCommand('stalled 1 30000'), 'stalled yes');
  await waitForDrawer(session, 'Running');
  await session.clickWhenReady(button('Pause'));
  await waitForDrawer(session, 'Paused');
  await session.clickWhenReady(button('Resume'));
  await waitForDrawer(session, 'Running');
  // The held body goes on: the job finishes, whether it reconnected or kept its connection.
  assert.equal(await world.demoCommand('release'), 'released');
  await waitForDownloaded('paused.bin', PAUSED);
});

test('SIGKILL mid-transfer: a new session resumes it and it finishes', async () => {
  await requestDownload('killed.bin');
  await startIntoDownloads();
  assert.equal(await world.demoCommand('stalled 1 30000'), 'stalled yes');
  await waitForDrawer(session, 'Running');
  await world.killApp(session);

  session = await world.session();
  await session.waitForText('Resumed 1 interrupted transfer.', { timeoutMs: 30_000 });
  await waitForDownloaded('killed.bin', KILLED);
  await world.demoCommand('release');
});

test('no console or policy error from start to end', async () => {
  await session.close();
  assert.deepEqual(world.consoleErrors(), []);
});
