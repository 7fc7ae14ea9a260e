// The front end at the system's own scale, in Chromium against the release bundle (ui/dist): a
// fake bridge serves a signed-in account with one room of 10,000 files and a queue of 10,000
// transfers. Each scene is traced (the renderer's main-thread tasks from a Chromium trace) and
// prints its longest task and its total blocked time (the part of each task beyond 50 ms) beside
// its target. The polling scenes print the floor beside them: a blank page of the same origin
// receiving and parsing the same answers through the same bridge at the same pace.
//
// The bridge's answers travel as the shell's do, as text that only the page parses: a worker of
// the page fetches each answer from the bench's own loopback server and hands its text over in
// pieces, joined on the page. So the one task in which an answer arrives costs the page what the
// shell's reply would (join and parse, and whatever the page then does), and the blank page's
// arrival task is the parse alone: the floor the app's own arrival task is measured against. The
// bench's server serves the pages too (a worker must come from the page's origin, and one that
// the browser driver answered for cannot fetch).
//
// The watched-progress scenes are what a user sees while a job runs: the first unfinished
// transfers (those of the job at the top of the drawer) running, that job's file progress shown,
// 1 MiB a tick so bars, sizes, speeds and ETAs change, and an arrow key in the file list every
// 500 ms; every top-level task of the page's main thread between the first and the last
// progress event counts.
//
// Run by ./scripts/bench after `npm run build`; never part of a test suite.
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';

import { appDist, CSP, startHarness } from '../tests/browser/harness.mjs';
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

// The worker of the bench's transport: fetches one call's answer text and posts it in pieces.
const PIECE = 64 * 1024;
const WORKER = `
self.onmessage = async ({ data: { id, url, body } }) => {
  try {
    const response = await fetch(url, { method: 'POST', body });
    const text = await response.text();
    if (!response.ok) { self.postMessage({ id, error: text }); return; }
    const count = Math.max(1, Math.ceil(text.length / ${PIECE}));
    for (let i = 0; i < count; i += 1) {
      self.postMessage({ id, piece: text.slice(i * ${PIECE}, (i + 1) * ${PIECE}), last: i === count - 1 });
    }
  } catch (error) {
    self.postMessage({ id, error: String(error) });
  }
};`;

// The page side of the bridge, as the shell installs it, plus the marks the scenes read. Each
// answer's last piece marks "lw-arrival", so the trace tells which task it arrived in.
function pageInit(callUrl) {
  const worker = new Worker('/bench-worker.js');
  const waiting = new Map();
  let next = 0;
  worker.onmessage = ({ data }) => {
    const call = waiting.get(data.id);
    if (!call) return;
    if (data.error !== undefined) {
      waiting.delete(data.id);
      call.reject(new Error(data.error));
      return;
    }
    call.pieces.push(data.piece);
    if (!data.last) return;
    waiting.delete(data.id);
    performance.mark('lw-arrival');
    call.resolve(call.pieces.join(''));
  };
  const post = ({ cmd, args }) => {
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:event|unlisten') return Promise.resolve('null');
    const id = (next += 1);
    return new Promise((resolve, reject) => {
      waiting.set(id, { pieces: [], resolve, reject });
      worker.postMessage({ id, url: callUrl, body: JSON.stringify({ cmd, args }) });
    }).then((text) => {
      if (cmd === 'list_manifest') window.__manifestAt = performance.now();
      return text;
    });
  };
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

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml' };

// The bench's loopback server: the release bundle with the application's policy, the worker, a
// blank page, and the calls, answered with the scene's current handlers.
async function startServer() {
  let commands = {};
  const call = (body, res) => {
    Promise.resolve()
      .then(() => {
        const { cmd, args } = JSON.parse(body);
        const handler = commands[cmd];
        if (!handler) throw new Error(`Command ${cmd} not found`);
        return typeof handler === 'function' ? handler(args) : handler;
      })
      .then(
        (value) => {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(value ?? null));
        },
        (error) => {
          res.writeHead(500, { 'Content-Type': 'text/plain' });
          res.end(error instanceof Error ? error.message : String(error));
        },
      );
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/call') {
      let body = '';
      req.on('data', (chunk) => {
        body += chunk;
      });
      req.on('end', () => call(body, res));
      return;
    }
    if (path === '/bench-worker.js') {
      res.writeHead(200, { 'Content-Type': TYPES['.js'] });
      res.end(WORKER);
      return;
    }
    if (path === '/bench-blank') {
      res.writeHead(200, { 'Content-Type': TYPES['.html'] });
      res.end('<!doctype html><title>blank</title>');
      return;
    }
    const rel = normalize(decodeURIComponent(path)).replace(/^(\.\.(\/|$))+/, '');
    let file = join(appDist, rel);
    if (!file.startsWith(appDist) || rel === '/' || !existsSync(file)) file = join(appDist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    use: (next) => {
      commands = next;
    },
    stop: () => new Promise((ok) => server.close(ok)),
  };
}

async function openPage(h, server, commands, path, storage = {}) {
  server.use(commands);
  const context = await h.browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await context.addInitScript(pageInit, '/call');
  const page = await context.newPage();
  await page.goto(server.origin + path);
  return { context, page };
}

// Main-thread tasks of the page's renderer while `run` runs, in milliseconds: their durations
// (`tasks`), the durations of those an answer arrived in (`arrivals`) and the share of the run's
// time they kept the thread busy (`busy`).
async function traced(h, page, run) {
  await h.browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'],
  });
  let result;
  try {
    result = await run();
  } finally {
    const buffer = await h.browser.stopTracing();
    result = { ...(result ?? {}), ...mainThreadTasks(JSON.parse(buffer.toString('utf8'))) };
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
  const marks = [];
  const ticks = [];
  let first = Infinity;
  let last = -Infinity;
  for (const e of events) {
    if (typeof e.ts === 'number' && e.ph !== 'M') {
      first = Math.min(first, e.ts);
      last = Math.max(last, e.ts + (e.dur ?? 0));
    }
    if (e.name === 'lw-arrival') marks.push(e.ts);
    if (e.name === 'lw-tick') ticks.push(e.ts);
    if (e.ph !== 'X' || e.name !== 'RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  // The page's renderer is the busiest main thread of the trace.
  let runs = [];
  for (const list of byThread.values()) if (list.length > runs.length) runs = list;
  const tasks = runs.map((e) => e.dur / 1000);
  const arrivals = marks
    .map((ts) => runs.find((e) => e.ts <= ts && ts <= e.ts + e.dur))
    .filter((e) => e !== undefined)
    .map((e) => e.dur / 1000);
  const span = (last - first) / 1000;
  const busy = span > 0 ? tasks.reduce((sum, d) => sum + d, 0) / span : 0;
  const tickBusy = busyBetweenTicks(runs, ticks);
  return { tasks, arrivals, busy, tickBusy, where: tickBusy === null ? null : whereTimeGoes(events, runs, ticks) };
}

// Where the main thread's time between the first and the last tick went: the time of the named
// kinds of work inside its tasks (a forced layout inside a script counts in both), in ms.
const KINDS = {
  script: ['FunctionCall', 'EvaluateScript', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'v8.run'],
  style: ['UpdateLayoutTree', 'RecalculateStyles'],
  layout: ['Layout'],
  'pre-paint': ['PrePaint'],
  paint: ['Paint', 'PaintImage'],
  layerize: ['Layerize', 'UpdateLayer', 'UpdateLayerTree'],
  commit: ['Commit', 'CompositeLayers'],
  'hit test': ['HitTest'],
  gc: ['MajorGC', 'MinorGC', 'V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR'],
};
function whereTimeGoes(events, runs, ticks) {
  const from = Math.min(...ticks);
  const to = Math.max(...ticks);
  const threads = new Set(runs.map((e) => `${e.pid}:${e.tid}`));
  const totals = {};
  for (const [kind, names] of Object.entries(KINDS)) {
    const wanted = new Set(names);
    // Outermost events of the kind only, so nested ones of the same kind count once.
    let reached = -Infinity;
    let sum = 0;
    const list = events
      .filter((e) => e.ph === 'X' && wanted.has(e.name) && threads.has(`${e.pid}:${e.tid}`) && e.ts >= from && e.ts <= to)
      .sort((a, b) => a.ts - b.ts);
    for (const e of list) {
      if (e.ts < reached) continue;
      sum += e.dur ?? 0;
      reached = e.ts + (e.dur ?? 0);
    }
    totals[kind] = sum / 1000;
  }
  return { span: (to - from) / 1000, totals };
}

// The share of the time from the first to the last tick mark that top-level tasks kept the
// thread busy (a task reaching over either end counts with the part inside), or null without
// two marks.
function busyBetweenTicks(runs, ticks) {
  if (ticks.length < 2) return null;
  const from = Math.min(...ticks);
  const to = Math.max(...ticks);
  let busyUs = 0;
  let reached = from;
  for (const e of [...runs].sort((a, b) => a.ts - b.ts)) {
    const start = Math.max(e.ts, reached);
    const end = Math.min(e.ts + e.dur, to);
    if (end > start) {
      busyUs += end - start;
      reached = end;
    }
  }
  return busyUs / (to - from);
}

const longest = (tasks) => tasks.reduce((m, d) => Math.max(m, d), 0);
const blocked = (tasks) => tasks.reduce((s, d) => s + Math.max(0, d - 50), 0);
const median = (values) => {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const ms = (v) => `${v.toFixed(1)} ms`;
const pct = (v) => `${(v * 100).toFixed(1)} %`;
const verdict = (ok) => (ok ? 'ok' : 'MISSED');

function line(name, tasks, extra = '') {
  console.log(`  ${name}: longest task ${ms(longest(tasks))}, total blocked ${ms(blocked(tasks))}${extra}`);
}

const sleep = (t) => new Promise((ok) => setTimeout(ok, t));

async function shell(h, calls, queueStatus) {
  const commands = accountCommands([room('room-1', 'Big room')], {
    list_manifest: manifest({ files, folders: [] }),
    queue_status: queueStatus,
  });
  return openPage(h, calls, commands, '/', { 'file-view-mode': 'list' });
}

// The floor: a blank page asking queue_status through the same bridge at the same pace.
async function floor(h, calls, queueStatus) {
  const { context, page } = await openPage(h, calls, { queue_status: queueStatus }, '/bench-blank');
  const result = await traced(h, page, () =>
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
  return result;
}

function arrivalLine(name, scene, floorScene) {
  const app = median(scene.arrivals);
  const base = median(floorScene.arrivals);
  console.log(
    `  ${name}: arrival task ${ms(app)} (median of ${scene.arrivals.length}), floor ${ms(base)} (target <= floor + 25 ms) ${verdict(
      scene.arrivals.length > 0 && app <= base + 25,
    )}`,
  );
}

// A queue of `count` transfers in one job, `running` of them running.
function smallQueue(count, running) {
  const jobs = [job('jr', { label: 'Batch' })];
  const transfers = Array.from({ length: count }, (_, i) =>
    transfer(`r${i}`, { jobId: 'jr', state: i < running ? 'running' : 'queued', totalBytes: 50_000_000 }),
  );
  return () => ({ jobs, transfers });
}

// Progress events of the given transfers at 10 Hz, each its own task (as the shell delivers
// them), from the page itself; answers a stop function's name on window.
function startEvents(page, ids) {
  return page.evaluate((list) => {
    let bytes = 0;
    const timer = setInterval(() => {
      bytes += 100_000;
      for (const id of list) {
        setTimeout(() => {
          const payload = { transfer_id: id, state: 'Running', bytes_transferred: bytes, total_bytes: 50_000_000, speed_bps: 1_000_000, eta_seconds: 50, chunks_completed: 0, chunks_total: 0 };
          window.__lanternwickEmit?.('transfer-progress', JSON.stringify(payload));
        }, 0);
      }
    }, 100);
    window.__stopEvents = () => clearInterval(timer);
  }, ids);
}

// From now on, each key event's time from its time stamp to the first frame after it, kept in
// window.__keyTimes.
function timeKeys(page) {
  return page.evaluate(() => {
    window.__keyTimes = [];
    window.addEventListener(
      'keydown',
      (e) => {
        const stamp = e.timeStamp;
        requestAnimationFrame(() => window.__keyTimes.push(performance.now() - stamp));
      },
      { capture: true },
    );
  });
}

// Arrow keys in the file list every 250 ms during the scene, each timed (timeKeys).
async function keyLatencies(page, duration) {
  await page.locator('.list-view [data-file-id]').first().click();
  await timeKeys(page);
  const end = Date.now() + duration;
  while (Date.now() < end) {
    await page.keyboard.press('ArrowDown');
    await sleep(250);
  }
  await sleep(300);
  return page.evaluate(() => window.__keyTimes.slice());
}

// One events scene: the shell over `queueStatus` with the drawer open and progress events of
// `running` (none for the page without events): the main thread traced for SCENE_MS, then (with
// `keys`) arrow keys for another SCENE_MS, the events still coming.
async function eventsScene(h, calls, queueStatus, running, keys) {
  const { context, page } = await shell(h, calls, queueStatus);
  await page.locator('.transfer-job-card').first().waitFor({ timeout: 120_000 });
  await page.locator('.list-view [data-file-id]').first().waitFor({ timeout: 120_000 });
  await sleep(POLL_MS * 2);
  if (running.length > 0) await startEvents(page, running);
  const result = await traced(h, page, () => sleep(SCENE_MS));
  const latencies = keys ? await keyLatencies(page, SCENE_MS) : [];
  await page.evaluate(() => window.__stopEvents?.());
  await context.close();
  return { ...result, keys: latencies };
}

function eventsLine(name, scene, quiet, busyTarget, keyTargets) {
  const keyText = (keys) => (keys.length > 0 ? `, keys ${ms(median(keys))} median, ${ms(longest(keys))} max` : '');
  let ok = scene.busy < busyTarget;
  let targets = `busy < ${pct(busyTarget)}`;
  if (keyTargets) {
    ok = ok && median(scene.keys) < keyTargets.median && longest(scene.keys) < keyTargets.max;
    targets += `, keys < ${keyTargets.median} ms median and < ${keyTargets.max} ms max`;
  }
  console.log(`  ${name}: main thread busy ${pct(scene.busy)}${keyText(scene.keys)} (target ${targets}) ${verdict(ok)}`);
  console.log(`    the same page without events: busy ${pct(quiet.busy)}${keyText(quiet.keys)}`);
}

const MIB = 1024 * 1024;
const WATCHED_TOTAL = 8_000_000_000;

// A queue whose first `running` transfers run, with the bytes the events have brought them to:
// the polls agree with the events, as the engine's do.
function watchedQueue(jobCount, perJob, running, bytesNow) {
  const jobs = Array.from({ length: jobCount }, (_, j) => job(`w${j}`, { label: `Batch ${j + 1}` }));
  const transfers = Array.from({ length: jobCount * perJob }, (_, i) =>
    transfer(`w${i}`, { jobId: `w${Math.floor(i / perJob)}`, state: i < running ? 'running' : 'queued', totalBytes: WATCHED_TOTAL }),
  );
  return () => {
    const bytes = bytesNow();
    return {
      jobs,
      transfers: transfers.map((t, i) => (i < running && bytes > 0 ? { ...t, transferredBytes: bytes, speedBps: 10 * MIB } : t)),
    };
  };
}

// Progress events of the given transfers, 1 MiB each per tick at 10 Hz, each its own task; the
// speed wanders so its text and the ETA change too. Every tick marks "lw-tick", with events or
// without them, so both pages are measured over the same window.
function startWatchedEvents(page, ids) {
  return page.evaluate(
    ([list, total, mib]) => {
      let tick = 0;
      const timer = setInterval(() => {
        tick += 1;
        performance.mark('lw-tick');
        const bytes = tick * mib;
        const speed = Math.round(10 * mib * (0.9 + 0.2 * ((tick * 7) % 11) / 10));
        for (const id of list) {
          setTimeout(() => {
            const payload = {
              transfer_id: id,
              state: 'Running',
              bytes_transferred: bytes,
              total_bytes: total,
              speed_bps: speed,
              eta_seconds: Math.round((total - bytes) / speed),
              chunks_completed: 0,
              chunks_total: 0,
            };
            window.__lanternwickEmit?.('transfer-progress', JSON.stringify(payload));
          }, 0);
        }
      }, 100);
      window.__stopEvents = () => {
        performance.mark('lw-tick');
        clearInterval(timer);
      };
    },
    [ids, WATCHED_TOTAL, MIB],
  );
}

// One watched scene: the shell over a queue of `jobCount` jobs of `perJob` transfers, the first
// `running` of them running, the first job's file progress shown; traced for SCENE_MS while arrow
// keys go down the file list every 500 ms (with or without the events).
async function watchedScene(h, calls, { jobCount, perJob, running }, withEvents) {
  let startedAt = 0;
  const bytesNow = () => (startedAt === 0 ? 0 : Math.floor((Date.now() - startedAt) / 100) * MIB);
  const { context, page } = await shell(h, calls, watchedQueue(jobCount, perJob, running, bytesNow));
  const firstCard = page.locator('.transfer-job-card').first();
  await firstCard.waitFor({ timeout: 120_000 });
  await page.locator('.list-view [data-file-id]').first().waitFor({ timeout: 120_000 });
  const firstJob = await firstCard.getAttribute('data-job-id');
  if (firstJob !== 'w0') throw new Error(`the drawer shows ${firstJob} first, not the job of the running transfers`);
  await firstCard.getByRole('button', { name: 'Show file progress' }).click();
  await page.locator('.transfer-file-row').first().waitFor({ timeout: 60_000 });
  await page.locator('.list-view [data-file-id]').first().click();
  await sleep(POLL_MS * 2);
  const ids = Array.from({ length: running }, (_, i) => `w${i}`);
  const keys = [];
  const result = await traced(h, page, async () => {
    await timeKeys(page);
    startedAt = Date.now();
    await startWatchedEvents(page, withEvents ? ids : []);
    const end = Date.now() + SCENE_MS;
    while (Date.now() < end) {
      await sleep(500);
      await page.keyboard.press('ArrowDown');
    }
    await sleep(100);
    await page.evaluate(() => window.__stopEvents?.());
    keys.push(...(await page.evaluate(() => window.__keyTimes.slice())));
  });
  await context.close();
  return { ...result, keys };
}

function watchedLine(name, scene, quiet, busyTarget) {
  const keyText = (k) => (k.length > 0 ? `, keys ${ms(median(k))} median, ${ms(longest(k))} max` : '');
  const busy = scene.tickBusy ?? 1;
  console.log(`  ${name}: main thread busy ${pct(busy)}${keyText(scene.keys)} (target busy < ${pct(busyTarget)}) ${verdict(busy < busyTarget)}`);
  console.log(`    the same page without events: busy ${pct(quiet.tickBusy ?? 1)}${keyText(quiet.keys)}`);
  if (process.argv.includes('--where') && scene.where) {
    const share = (v) => `${((v / scene.where.span) * 100).toFixed(1)} %`;
    console.log(`    where: ${Object.entries(scene.where.totals).map(([k, v]) => `${k} ${share(v)}`).join(', ')}`);
  }
}

async function main() {
  const h = await startHarness();
  const calls = await startServer();
  try {
    console.log(`front end: ${FILES} files in one folder, ${TRANSFERS} transfers in ${JOBS} jobs (list view, 1280 x 860)`);
    // `--watched` runs the watched-progress scenes alone; `--where` adds where their time went.
    if (!process.argv.includes('--watched')) await pollingScenes(h, calls);
    await watchedScenes(h, calls);
  } finally {
    await calls.stop();
    await h.stop();
  }
}

// The listing, polling and events scenes.
async function pollingScenes(h, calls) {
  // Listing shown: from the manifest answer landing in the page to the first frame with rows.
  const idle = steadyQueue();
  const first = await shell(h, calls, idle);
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
  await first.context.close();
  const idleFloor = await floor(h, calls, idle);
  const idleOk = longest(idleScene.tasks) <= longest(idleFloor.tasks) + 50;
  line('idle polling, unchanged queue, 10 s', idleScene.tasks, ` (target: longest <= floor + 50 ms) ${verdict(idleOk)}`);
  line('  floor: blank page, same answers', idleFloor.tasks);
  arrivalLine('  unchanged answer of 10,000 transfers', idleScene, idleFloor);
  console.log(
    `  search keystroke: ${ms(keyScene.took)} to the next frame, longest task ${ms(longest(keyScene.tasks))} (target < 100 ms) ${verdict(
      keyScene.took < 100 && longest(keyScene.tasks) < 100,
    )}`,
  );
  line('scrolling one screen', scrollScene.tasks, ` (target: no task > 16 ms) ${verdict(longest(scrollScene.tasks) <= 16)}`);

  // Polling where each answer moves 100 transfers on.
  const moving = movingQueue();
  const second = await shell(h, calls, moving);
  await second.page.locator('.transfer-job-card').first().waitFor({ timeout: 120_000 });
  await sleep(POLL_MS * 2);
  const movingScene = await traced(h, second.page, () => sleep(SCENE_MS));
  await second.context.close();
  const movingFloor = await floor(h, calls, movingQueue());
  const movingOk = longest(movingScene.tasks) <= longest(movingFloor.tasks) + 50;
  line('polling, 100 transfers change per poll, 10 s', movingScene.tasks, ` (target: longest <= floor + 50 ms) ${verdict(movingOk)}`);
  line('  floor: blank page, same answers', movingFloor.tasks);
  arrivalLine('  answer of 10,000 transfers, 100 changed', movingScene, movingFloor);

  // Progress events while the user moves through the files, the drawer open.
  const big = queue();
  big.transfers.forEach((t, i) => {
    t.state = i % 500 === 0 ? 'running' : 'queued';
  });
  const bigRunning = big.transfers.filter((t) => t.state === 'running').map((t) => t.id);
  const bigQueue = () => big;
  const withEvents = await eventsScene(h, calls, bigQueue, bigRunning, true);
  const withoutEvents = await eventsScene(h, calls, bigQueue, [], true);
  eventsLine(`${bigRunning.length} running at 10 Hz over ${TRANSFERS} queued, 10 s`, withEvents, withoutEvents, 0.25, { median: 50, max: 100 });
  const small = smallQueue(100, 5);
  const smallRunning = small().transfers.slice(0, 5).map((t) => t.id);
  const fewEvents = await eventsScene(h, calls, small, smallRunning, false);
  const fewQuiet = await eventsScene(h, calls, small, [], false);
  eventsLine('5 running at 10 Hz over 100 transfers, 10 s', fewEvents, fewQuiet, 0.1);
}

// The same events as a user watches them.
async function watchedScenes(h, calls) {
  console.log('watched progress: the first job\'s file progress shown, 1 MiB a tick, an arrow key every 500 ms');
  const many = { jobCount: JOBS, perJob: TRANSFERS / JOBS, running: 20 };
  watchedLine(
    `20 running at 10 Hz over ${TRANSFERS} queued, 10 s`,
    await watchedScene(h, calls, many, true),
    await watchedScene(h, calls, many, false),
    0.25,
  );
  const few = { jobCount: 1, perJob: 100, running: 5 };
  watchedLine('5 running at 10 Hz over 100 transfers, 10 s', await watchedScene(h, calls, few, true), await watchedScene(h, calls, few, false), 0.1);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
