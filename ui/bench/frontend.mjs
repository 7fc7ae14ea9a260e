// The front end at the system's own scale, in Chromium against the release bundle (ui/dist): a
// fake bridge serves a signed-in account with one room of 10,000 files and a queue of 10,000
// transfers. Each scene is traced (the renderer's main-thread tasks from a Chromium trace) and
// prints its longest task and its total blocked time (the part of each task beyond 50 ms) beside
// its target. The polling scenes print the floor beside them: a blank page of the same origin
// receiving and parsing the same answers through the same bridge at the same pace.
//
// Run by ./scripts/bench after `npm run build`; never part of a test suite.
import { startHarness } from '../tests/browser/harness.mjs';
import { accountCommands, manifest, room } from '../tests/browser/shell-data.mjs';
import { job, transfer } from '../tests/browser/transfers-fixture.mjs';

const FILES = 10_000;
const TRANSFERS = 10_000;
const JOBS = 10;
const POLL_MS = 1200;
const SCENE_MS = 10_000;

const files = Array.from({ length: FILES }, (_, i) => ({
  id: `m${i + 1}`,
  originalName: `clip-${String(i + 1).padStart(5, '0')}.mov`,
  folderPath: '',
  fileSize: String(1_000_000 + i * 37),
  mediaKind: 'video',
  updatedAt: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(),
}));

function queue() {
  const perJob = TRANSFERS / JOBS;
  const jobs = Array.from({ length: JOBS }, (_, j) => job(`j${j}`, { label: `Batch ${j + 1}` }));
  const transfers = Array.from({ length: TRANSFERS }, (_, i) =>
    transfer(`t${i}`, {
      jobId: `j${Math.floor(i / perJob)}`,
      state: i % 50 === 0 ? 'running' : 'queued',
      totalBytes: 50_000_000,
      transferredBytes: 0,
    }),
  );
  return { jobs, transfers };
}

// queue_status handlers: the same answer every time, or one where 100 running transfers moved on.
function steadyQueue() {
  const answer = queue();
  return () => answer;
}
function movingQueue() {
  const answer = queue();
  let round = 0;
  return () => {
    round += 1;
    const transfers = answer.transfers.slice();
    for (let k = 0; k < 100; k += 1) {
      const i = k * 50;
      transfers[i] = { ...transfers[i], transferredBytes: Math.min(50_000_000, round * 400_000), speedBps: 400_000 };
    }
    answer.transfers = transfers;
    return { jobs: answer.jobs, transfers };
  };
}

// The page side of the bridge, as the shell installs it, plus the marks the scenes read.
function pageInit() {
  const post = (message) =>
    window.__benchBridge(message).then((reply) => {
      if (message.cmd === 'list_manifest') window.__manifestAt = performance.now();
      if (reply.ok) return reply.json;
      throw new Error(reply.error);
    });
  window.webkit = { messageHandlers: { lanternwick: { postMessage: post } } };
  const watch = () => {
    if (window.__manifestAt !== undefined && document.querySelector('[data-file-id]')) {
      window.__shownAt = performance.now();
      return;
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

async function openPage(h, commands, path, storage = {}) {
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.route(`${h.origin}/bench-blank`, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>blank</title>' }),
  );
  await context.exposeBinding('__benchBridge', async (_source, { cmd, args }) => {
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return { ok: true, json: 'null' };
    const handler = commands[cmd];
    if (!handler) return { ok: false, error: `Command ${cmd} not found` };
    try {
      const value = await (typeof handler === 'function' ? handler(args) : handler);
      return { ok: true, json: JSON.stringify(value ?? null) };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  });
  await context.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await context.addInitScript(pageInit);
  const page = await context.newPage();
  await page.goto(h.origin + path);
  return { context, page };
}

// Main-thread tasks of the page's renderer while `run` runs, in milliseconds.
async function traced(h, page, run) {
  await h.browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  let result;
  try {
    result = await run();
  } finally {
    const buffer = await h.browser.stopTracing();
    result = { ...(result ?? {}), tasks: mainThreadTasks(JSON.parse(buffer.toString('utf8'))) };
  }
  return result;
}

function mainThreadTasks(trace) {
  const events = trace.traceEvents ?? trace;
  const mains = new Set(
    events
      .filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
      .map((e) => `${e.pid}:${e.tid}`),
  );
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e.dur / 1000);
  }
  // The page's renderer is the busiest main thread of the trace.
  let tasks = [];
  for (const list of byThread.values()) if (list.length > tasks.length) tasks = list;
  return tasks;
}

const longest = (tasks) => tasks.reduce((m, d) => Math.max(m, d), 0);
const blocked = (tasks) => tasks.reduce((s, d) => s + Math.max(0, d - 50), 0);
const ms = (v) => `${v.toFixed(1)} ms`;
const verdict = (ok) => (ok ? 'ok' : 'MISSED');

function line(name, tasks, extra = '') {
  console.log(`  ${name}: longest task ${ms(longest(tasks))}, total blocked ${ms(blocked(tasks))}${extra}`);
}

const sleep = (t) => new Promise((ok) => setTimeout(ok, t));

async function shell(h, queueStatus) {
  const commands = accountCommands([room('room-1', 'Big room')], {
    list_manifest: manifest({ files, folders: [] }),
    queue_status: queueStatus,
  });
  return openPage(h, commands, '/', { 'file-view-mode': 'list' });
}

// The floor: a blank page asking queue_status through the same bridge at the same pace.
async function floor(h, queueStatus) {
  const { context, page } = await openPage(h, { queue_status: queueStatus }, '/bench-blank');
  const { tasks } = await traced(h, page, () =>
    page.evaluate(
      async ([duration, pause]) => {
        const end = performance.now() + duration;
        while (performance.now() < end) {
          const text = await window.webkit.messageHandlers.lanternwick.postMessage({ cmd: 'queue_status', args: {} });
          JSON.parse(text);
          await new Promise((ok) => setTimeout(ok, pause));
        }
      },
      [SCENE_MS, POLL_MS],
    ),
  );
  await context.close();
  return tasks;
}

async function main() {
  const h = await startHarness();
  try {
    console.log(`front end: ${FILES} files in one folder, ${TRANSFERS} transfers in ${JOBS} jobs (list view, 1280 x 860)`);

    // Listing shown: from the manifest answer landing in the page to the first frame with rows.
    const idle = steadyQueue();
    const first = await shell(h, idle);
    const listing = await traced(h, first.page, async () => {
      await first.page.reload();
      await first.page.waitForFunction(() => window.__shownAt !== undefined, null, { timeout: 120_000 });
      await sleep(500);
      return { shown: await first.page.evaluate(() => window.__shownAt - window.__manifestAt) };
    });
    const { shown } = listing;
    console.log(`  listing shown: ${ms(shown)} after the answer (target < 300 ms) ${verdict(shown < 300)}`);
    line('  load, from the reload', listing.tasks);

    // Idle polling with an unchanged queue.
    await first.page.locator('.transfer-job-card').first().waitFor({ timeout: 120_000 });
    await sleep(POLL_MS * 2);
    const idleScene = await traced(h, first.page, () => sleep(SCENE_MS));
    const idleFloor = await floor(h, idle);
    const idleOk = longest(idleScene.tasks) <= longest(idleFloor) + 50;
    line('idle polling, unchanged queue, 10 s', idleScene.tasks, ` (target: longest <= floor + 50 ms) ${verdict(idleOk)}`);
    line('  floor: blank page, same answers', idleFloor);

    // A search keystroke: from the key to the next frame, and the tasks it caused.
    const search = first.page.getByRole('searchbox', { name: 'Search files' }).or(first.page.getByLabel('Search files'));
    await search.first().click();
    const keyScene = await traced(h, first.page, async () => {
      const pending = first.page.evaluate(
        () =>
          new Promise((ok) => {
            document.activeElement.addEventListener(
              'keydown',
              () => {
                const at = performance.now();
                // The frame after the key's task: the filtered list has rendered by then.
                setTimeout(() => requestAnimationFrame(() => ok(performance.now() - at)), 0);
              },
              { once: true, capture: true },
            );
          }),
      );
      await sleep(50);
      await first.page.keyboard.press('7');
      const took = await pending;
      await sleep(300);
      return { took };
    });
    console.log(
      `  search keystroke: ${ms(keyScene.took)} to the next frame, longest task ${ms(longest(keyScene.tasks))} (target < 100 ms) ${verdict(
        keyScene.took < 100 && longest(keyScene.tasks) < 100,
      )}`,
    );
    await first.page.keyboard.press('Backspace');
    await sleep(500);

    // Scrolling one screen of the list.
    const list = first.page.locator('.list-view');
    const box = await list.boundingBox();
    await first.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const scrollScene = await traced(h, first.page, async () => {
      await first.page.mouse.wheel(0, box.height);
      await sleep(600);
    });
    line('scrolling one screen', scrollScene.tasks, ` (target: no task > 16 ms) ${verdict(longest(scrollScene.tasks) <= 16)}`);
    await first.context.close();

    // Polling where each answer moves 100 transfers on.
    const moving = movingQueue();
    const second = await shell(h, moving);
    await second.page.locator('.transfer-job-card').first().waitFor({ timeout: 120_000 });
    await sleep(POLL_MS * 2);
    const movingScene = await traced(h, second.page, () => sleep(SCENE_MS));
    await second.context.close();
    const movingFloor = await floor(h, movingQueue());
    const movingOk = longest(movingScene.tasks) <= longest(movingFloor) + 50;
    line('polling, 100 transfers change per poll, 10 s', movingScene.tasks, ` (target: longest <= floor + 50 ms) ${verdict(movingOk)}`);
    line('  floor: blank page, same answers', movingFloor);
  } finally {
    await h.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
