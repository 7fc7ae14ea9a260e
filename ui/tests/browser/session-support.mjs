// Shared steps of the session and sign-in suites.
import assert from 'node:assert/strict';

// What the page's session looks like now.
export function probe(t) {
  return t.page.evaluate(() => JSON.parse(document.getElementById('session-probe')?.textContent ?? 'null'));
}

// Polls the probe until the predicate holds (the predicate runs here, not in the page).
export async function waitForSession(t, predicate, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe(t);
    if (last && predicate(last)) return last;
    if (Date.now() > deadline) assert.fail(`session never matched; last ${JSON.stringify(last)}`);
    await new Promise((ok) => setTimeout(ok, 20));
  }
}

export function toastTexts(t) {
  return t.page.locator('.toast-message').allTextContents();
}

export async function waitForToast(t, text) {
  await t.page.locator('.toast-message', { hasText: text }).first().waitFor();
}

// Console lines of the page, kept from the start (open with `collect(t)` right after open).
export function collectConsole(t) {
  const lines = [];
  t.page.on('console', (msg) => lines.push({ type: msg.type(), text: msg.text() }));
  return lines;
}

// Problems other than the expected console errors.
export function assertCleanExcept(t, ...patterns) {
  const left = t.problems.filter((p) => !patterns.some((re) => re.test(p)));
  assert.deepEqual(left, [], 'console or policy errors');
}

// Answers of the commands a signed-in main shell may call, so the root's tests see the shell
// mount without refused commands.
export const shellCommands = {
  list_rooms: { rooms: [] },
  queue_status: { transfers: [], jobs: [] },
  set_transfer_settings: (args) => args.settings,
  default_download_directory: '/home/user/Downloads',
  current_lanternwick_claim: null,
  list_manifest: { files: [], folders: [], hasMore: false },
  check_for_updates: { available: false },
};
