// Steps of the road through the real page, by the names the screens show, and the service-side
// checks the tests make against the demo service directly.
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';

import { button, waitFor, xpathLiteral } from './webdriver.mjs';

const API = '/api/desktop-transfer/v1/';

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export async function fileSha256(file) {
  return sha256(await readFile(file));
}

// Text that is the same for the same seed, `size` bytes of printable ASCII.
export function seededText(size, seed) {
  let state = seed | 1;
  let text = '';
  while (text.length < size) {
    state ^= state << 13; state ^= state >>> 17; state ^= state << 5;
    text += String.fromCharCode(33 + ((state >>> 0) % 94));
  }
  return text;
}

// Any element whose own text, trimmed, is `text`.
export function byText(text, element = '*') {
  return { xpath: `//${element}[normalize-space(text())=${xpathLiteral(text)}]` };
}

export async function signIn(session, email, password) {
  await session.fill('input[type="email"]', email);
  await session.fill('input[type="password"]', password);
  await session.clickWhenReady(button('Sign in'));
}

export async function verifyCode(session, code) {
  await session.fill('input[placeholder="Enter 6-digit code"]', code);
  await session.clickWhenReady(button('Verify'));
}

// The main shell is up once its room section and session card show.
export async function waitForShell(session, timeoutMs = 30_000) {
  await session.waitForElement(button('Sign out'), { timeoutMs });
}

// A folder or a file of the file browser's shown listing, by its name (never a transfer's label).
export function folderRow(folderPath) {
  return `.folder-row[data-folder-path=${JSON.stringify(folderPath)}]`;
}

export function fileRow(name) {
  return {
    xpath: `//*[contains(concat(' ', @class, ' '), ' file-row ')]` +
      `[.//*[normalize-space(text())=${xpathLiteral(name)}]]`,
  };
}

// A room of the sidebar, by its name.
export function roomButton(name) {
  return {
    xpath: `//button[contains(concat(' ', @class, ' '), ' room-button ')]` +
      `[.//*[normalize-space(text())=${xpathLiteral(name)}]]`,
  };
}

export async function openRoom(session, name) {
  await session.clickWhenReady(roomButton(name));
}

// The visible text of the transfer drawer (opened when it is closed).
export async function drawerText(session) {
  return session.execute(`
    const drawer = document.querySelector('section.transfer-drawer');
    return drawer ? drawer.innerText : '';
  `);
}

export async function openDrawer(session) {
  const open = await session.execute(
    'return !!document.getElementById("transfer-drawer-body")');
  if (open) return;
  const toggle = await session.find('[aria-controls="transfer-drawer-body"]').catch(() => null);
  if (toggle) await session.click(toggle);
}

// Waits until the drawer's text holds `needle` (a badge, a summary).
export async function waitForDrawer(session, needle, timeoutMs = 60_000) {
  let last = '';
  try {
    return await waitFor(`the transfer drawer to show ${JSON.stringify(needle)}`, async () => {
      // An empty drawer has nothing to open; once a job arrives it may come up closed.
      await openDrawer(session);
      last = await drawerText(session);
      return last.includes(needle);
    }, { timeoutMs });
  } catch (error) {
    error.message += `; the drawer read: ${JSON.stringify(last)}`;
    throw error;
  }
}

async function post(url, body) {
  const reply = await fetch(url, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(10_000),
  });
  return reply.json();
}

// The demo store, as the service's own API lists it (`code` for an account with a second factor).
export async function storeFiles(origin, email, password, roomId, code = undefined) {
  let signedIn = await post(`${origin}${API}auth/login`, { email, password });
  if (signedIn.requires2FA) {
    signedIn = await post(`${origin}${API}auth/verify-2fa`,
      { pendingToken: signedIn.pendingToken, totpCode: code });
  }
  const reply = await fetch(`${origin}${API}rooms/${encodeURIComponent(roomId)}/files?pageSize=200`, {
    headers: { authorization: `Bearer ${signedIn.accessToken}` },
    signal: AbortSignal.timeout(10_000),
  });
  return (await reply.json()).files;
}

// Whether the page grew an element or an alert out of a hostile name.
export async function hostileTraces(session) {
  const elements = await session.execute(
    'return document.querySelectorAll(\'img[src="x"], img[onerror]\').length');
  let alert = 'no such alert';
  try {
    alert = await session.alertText();
  } catch (error) {
    alert = error.error;
  }
  return { elements, alert };
}
