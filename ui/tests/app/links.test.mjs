// A launch link handed to the application at start, the sign-in of an account that asks for a
// second factor, and hostile names and error texts that must stay text.
import assert from 'node:assert/strict';
import { mkdir, readdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { startEnvironment } from './harness.mjs';
import {
  byText, fileSha256, hostileTraces, openRoom, seededText, sha256, signIn, verifyCode,
} from './steps.mjs';
import { waitFor } from './webdriver.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const CODE_USER = { email: 'second@quarrytide.example', password: 'lanternwick-second' };
const CODE = '246810';
const LAUNCH_TOKEN = 'launch-token-e2e';
const LAUNCHED = seededText(40 * 1024, 21);
const CLAIM_ROUTE = '/api/desktop-transfer/v1/auth/lanternwick/claim';
// The first code check fails with an error text that holds markup.
const MARKUP_ERROR = `<b>code</b> ${HOSTILE} refused`;

const seed = {
  users: [{ ...CODE_USER, totpCode: CODE }],
  rooms: [
    {
      id: 'room-hostile', name: HOSTILE, slug: 'hostile-room',
      files: [{ name: HOSTILE, content: 'hostile\n' }, { name: 'plain.txt', content: 'plain\n' }],
    },
    { id: 'room-launch', name: 'Launch room', slug: 'launch-room',
      files: [{ name: 'launched.txt', content: LAUNCHED }] },
  ],
  launches: [{ token: LAUNCH_TOKEN, roomId: 'room-launch', label: 'Launch files',
    files: ['launched.txt'] }],
  failures: [{ method: 'POST', route: '/api/desktop-transfer/v1/auth/verify-2fa', status: 400,
    error: MARKUP_ERROR }],
};

let world;
let session;
let downloads;

before(async () => {
  world = await startEnvironment({ seed });
  downloads = path.join(world.root, 'local', 'launch-downloads');
  await mkdir(downloads, { recursive: true });
  session = await world.session();
});

after(async () => {
  await world?.stop();
});

async function assertNoHostileTraces() {
  assert.deepEqual(await hostileTraces(session), { elements: 0, alert: 'no such alert' });
}

test('an account that asks for a code signs in after a refused code with a markup error', async () => {
  await signIn(session, CODE_USER.email, CODE_USER.password);
  await session.waitForText('Enter the code from your authenticator app');
  await verifyCode(session, CODE);
  const card = await session.waitForElement('.login-error-card');
  await waitFor('the refusal in the error card', async () =>
    (await session.text(card)).includes(MARKUP_ERROR));
  await assertNoHostileTraces();
  await verifyCode(session, CODE);
  await waitFor('the sign-in screen to give way', async () =>
    (await session.findAll('.login-screen')).length === 0);
});

test('hostile room and file names appear as text and make no element', async () => {
  await openRoom(session, HOSTILE);
  await session.waitForElement(byText(HOSTILE));
  await session.waitForText('plain.txt');
  const shown = await session.execute('return document.body.innerText');
  assert.ok(shown.split(HOSTILE).length >= 3, 'the room and the file show their names');
  await assertNoHostileTraces();
});

test('a launch link among the arguments is claimed once and opens the launch panel', async () => {
  await session.close();
  const link = `quarrytide://download?server=${encodeURIComponent(world.origin)}` +
    `&launchToken=${LAUNCH_TOKEN}`;
  session = await world.session([link]);
  await session.waitForElement('.download-direct-panel', { timeoutMs: 30_000 });
  await waitFor('the download dialog titled by the launch', async () =>
    (await session.execute(
      "return document.querySelector('[role=\"dialog\"]')?.textContent ?? ''")).includes('Launch files'));
  await world.scriptDialogs([downloads]);
  await session.clickWhenReady({ xpath: "//*[@role='dialog']//button[normalize-space(.)='Choose folder']" });
  await session.clickWhenReady({ xpath: "//*[@role='dialog']//button[normalize-space(.)='Download']" });
  await waitFor('launched.txt downloaded with its bytes', async () => {
    const names = await readdir(downloads, { recursive: true });
    const name = names.find((n) => path.basename(n) === 'launched.txt');
    return name && (await fileSha256(path.join(downloads, name))) === sha256(LAUNCHED);
  }, { timeoutMs: 60_000 });
  await session.waitForText('Download complete');
  assert.equal(await world.demoCommand(`count POST ${CLAIM_ROUTE}`), 'count 1');
});

test('no console or policy error from start to end', async () => {
  await session.close();
  assert.deepEqual(world.consoleErrors(), []);
});
