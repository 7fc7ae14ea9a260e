// The transfer hook against the fake bridge: the poll, the merges with the user's own actions,
// the enqueue placeholders and the job-wide actions.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startHarness } from './harness.mjs';
import { job, nextPoll, openPaused as openScene, settle, transfer, until } from './transfers-fixture.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const rows = (t) => t.page.evaluate(() => window.__scene.transfers.queue.map((r) => ({ id: r.id, state: r.state, jobId: r.jobId })));
const toasts = (t) => t.page.locator('.toast-message').allTextContents();
const openPaused = (options) => openScene(h, options);

test('the next queue_status goes out 1,200 ms after an answer, never two in flight; failures are silent', async () => {
  let release;
  let blocking = false;
  let failing = false;
  const t = await openPaused({
    commands: {
      queue_status: () => {
        if (failing) throw new Error('network error: connection refused');
        return blocking ? new Promise((ok) => { release = () => ok({ jobs: [], transfers: [transfer('a')] }); }) : { jobs: [], transfers: [transfer('a')] };
      },
    },
  });
  const n = t.callsOf('queue_status').length;
  await t.page.clock.runFor(1199);
  assert.equal(t.callsOf('queue_status').length, n);
  blocking = true;
  await t.page.clock.runFor(1);
  await until(() => t.callsOf('queue_status').length === n + 1, 'the next poll');
  await t.page.clock.runFor(10_000);
  assert.equal(t.callsOf('queue_status').length, n + 1, 'no poll while one is in flight');
  blocking = false;
  release();
  await settle();
  await t.page.clock.runFor(1199);
  assert.equal(t.callsOf('queue_status').length, n + 1);
  await t.page.clock.runFor(1);
  await until(() => t.callsOf('queue_status').length === n + 2, 'the poll after the slow answer');
  failing = true;
  await settle();
  await nextPoll(t);
  await nextPoll(t);
  assert.deepEqual(await rows(t), [{ id: 'a', state: 'queued', jobId: 'j1' }], 'a failed poll changes nothing');
  assert.deepEqual(await toasts(t), []);
  t.assertClean();
  await t.close();
});

const progress = (state) => ({ transfer_id: 't1', state, bytes_transferred: 400, total_bytes: 1000, speed_bps: 50, eta_seconds: 12, chunks_completed: 0, chunks_total: 0 });

// One row t1 of job j1, in `fields`, paused from its Pause button. As on the native side, the pause
// is held from the call on and named in every poll until `takeBack()` (a resume from elsewhere).
async function pausedFromItsButton(fields) {
  let pauseHeld = false;
  const t = await openPaused({
    commands: {
      queue_status: () => ({ jobs: [job('j1')], transfers: [transfer('t1', { ...fields, ...(pauseHeld ? { pauseRequested: true } : {}) })] }),
      pause_transfer: () => {
        pauseHeld = true;
        return null;
      },
    },
  });
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  const row = t.page.locator('[data-transfer-id="t1"]');
  await row.getByRole('button', { name: 'Pause' }).click();
  await row.locator('.badge', { hasText: 'Paused' }).waitFor();
  assert.deepEqual(t.callsOf('pause_transfer').map((c) => c.args), [{ transferId: 't1' }]);
  return { t, row, takeBack: () => { pauseHeld = false; } };
}

test('a paused row holds against a Running event and gives way to Completed', async () => {
  const { t, row } = await pausedFromItsButton({ state: 'running', transferredBytes: 100 });
  assert.equal(await t.emit('transfer-progress', progress('Running')), true);
  assert.deepEqual(await rows(t), [{ id: 't1', state: 'paused', jobId: 'j1' }]);
  await settle();
  await nextPoll(t);
  assert.deepEqual(await rows(t), [{ id: 't1', state: 'paused', jobId: 'j1' }], 'a poll that names the pause keeps it');
  await row.getByRole('button', { name: 'Resume' }).waitFor();
  await t.emit('transfer-progress', progress('Completed'));
  await row.locator('.badge', { hasText: 'Completed' }).waitFor();
  assert.equal(await row.getByRole('button').count(), 0, 'a finished row offers nothing');
  t.assertClean();
  await t.close();
});

test('a pause taken back elsewhere before its check gives way at the next poll', async () => {
  const { t, row, takeBack } = await pausedFromItsButton({ state: 'queued' });
  await settle();
  await nextPoll(t);
  assert.deepEqual(await rows(t), [{ id: 't1', state: 'paused', jobId: 'j1' }]);
  takeBack(); // the tray's "Resume all": the job never reached a pause check
  await nextPoll(t);
  assert.deepEqual(await rows(t), [{ id: 't1', state: 'queued', jobId: 'j1' }]);
  await t.emit('transfer-progress', progress('Running'));
  await row.locator('.badge', { hasText: 'Running' }).waitFor();
  t.assertClean();
  await t.close();
});

test('a failed row action rolls back and toasts; a local row sends nothing', async () => {
  const t = await openPaused({
    commands: {
      queue_status: { jobs: [], transfers: [transfer('t1', { state: 'running', jobId: null })] },
      cancel_transfer: () => {
        throw new Error('state error: transfer t1 is already finishing');
      },
    },
  });
  await until(async () => (await rows(t)).length === 1, 'the polled row');
  await t.page.evaluate(() => window.__scene.transfers.transferAction('cancel_transfer', 't1'));
  await until(async () => (await toasts(t)).includes('state error: transfer t1 is already finishing'), 'the toast');
  assert.deepEqual(await rows(t), [{ id: 't1', state: 'running', jobId: null }]);
  const before = t.calls.length;
  await t.page.evaluate(() => window.__scene.transfers.transferAction('cancel_transfer', 'local-upload:preparing:1:0:abc'));
  assert.equal(t.calls.length, before);
  t.assertClean();
  await t.close();
});

test('preparing rows stay until a polled transfer has their path, and offer no actions', async () => {
  let polled = [];
  let answer;
  const t = await openPaused({
    commands: {
      queue_status: () => ({ jobs: [], transfers: polled }),
      enqueue_upload_many: () => new Promise((ok) => { answer = ok; }),
    },
  });
  void t.page.evaluate(() => window.__scene.transfers.enqueueUpload('r1', ['/m/a.mov', ' /m/b.mov ', '/m/a.mov', ''], 'Shoot', undefined));
  await until(() => t.callsOf('enqueue_upload_many').length === 1, 'the enqueue');
  assert.deepEqual(JSON.parse(JSON.stringify(t.callsOf('enqueue_upload_many')[0].args)), { input: { roomId: 'r1', paths: ['/m/a.mov', '/m/b.mov'], folderPath: 'Shoot' } });
  await t.page.getByText('2 files', { exact: true }).waitFor();
  await t.page.getByRole('button', { name: 'Show file progress' }).click();
  assert.equal(await t.page.locator('.transfer-file-row').count(), 2);
  assert.equal(await t.page.locator('.transfer-job-card').getByRole('button', { name: /Cancel|Pause|Resume/ }).count(), 0);
  assert.ok((await toasts(t)).includes('Checking files before upload'));

  polled = [transfer('u1', { kind: 'upload', localPath: '/m/a.mov', jobId: 'ju' })];
  await t.page.clock.runFor(1200);
  await until(async () => (await rows(t)).length === 2, 'the poll with one real transfer');
  const now = await rows(t);
  assert.match(now[0].id, /^local-upload:preparing:/);
  assert.equal(now[1].id, 'u1');
  // The front end's own upload job outlives the poll while its placeholder does.
  assert.ok(await t.page.evaluate(() => window.__scene.transfers.jobs.some((j) => j.label === '2 files' && j.fileCount === 1)));
  await until(async () => (await t.page.locator('.transfer-file-row').count()) === 1, 'one placeholder left');
  assert.equal(await t.page.locator('.transfer-file-row').getByRole('button').count(), 0);
  answer({ jobId: 'ju', label: 'Shoot upload', queued: [{ transferId: 'u1', path: '/m/a.mov', folderPath: null }, { transferId: 'u2', path: '/m/b.mov', folderPath: 'Shoot' }], failed: [] });
  await until(async () => (await toasts(t)).includes('Queued 2 uploads'), 'the success toast');
  assert.deepEqual((await rows(t)).map((r) => r.id), ['u1', 'u2']);
  assert.deepEqual(await t.page.evaluate(() => window.__scene.transfers.queue.map((r) => r.folderPath)), ['Shoot', 'Shoot']);
  await t.page.getByText('Shoot upload', { exact: true }).waitFor();
  t.assertClean();
  await t.close();
});

test('upload answers: queued and refused files toast both; an empty answer removes the job', async () => {
  let reply;
  const t = await openPaused({
    commands: { queue_status: { jobs: [], transfers: [] }, enqueue_upload_many: () => reply },
  });
  reply = {
    jobId: 'ju', label: '', failed: [{ path: '/m/c.txt', error: 'invalid input: not a regular file' }],
    queued: [{ transferId: 'u1', path: '/m/a.mov', folderPath: null }, { transferId: 'u2', path: '/m/b.mov', folderPath: null }],
  };
  await t.page.evaluate(() => window.__scene.transfers.enqueueUpload('r1', ['/m/a.mov', '/m/b.mov', '/m/c.txt'], null, undefined));
  await until(async () => (await toasts(t)).length === 3, 'the toasts');
  assert.deepEqual(await toasts(t), ['Checking files before upload', 'Queued 2 uploads', '1 upload failed to queue']);
  const got = await t.page.evaluate(() => window.__scene.transfers.queue.map((r) => [r.id.replace(/:\d+:\d+:[a-z0-9]+$/, ''), r.jobId, r.state, r.error]));
  assert.deepEqual(got, [['u1', 'ju', 'queued', null], ['u2', 'ju', 'queued', null], ['local-upload:failed', 'ju', 'failed', 'invalid input: not a regular file']]);
  const jobs = await t.page.evaluate(() => window.__scene.transfers.jobs.map((j) => [j.id, j.label]));
  assert.deepEqual(jobs, [['ju', '3 files']]);

  reply = { jobId: 'jx', label: 'x', queued: [], failed: [] };
  await t.page.evaluate(() => window.__scene.transfers.enqueueUpload('r1', ['/m/d.mov'], null, undefined));
  await settle();
  assert.deepEqual(await t.page.evaluate(() => window.__scene.transfers.jobs.map((j) => j.id)), ['ju']);
  assert.equal((await rows(t)).length, 3);
  t.assertClean();
  await t.close();
});

test('a refused upload call turns its placeholders failed with the raw text', async () => {
  const t = await openPaused({
    commands: {
      queue_status: { jobs: [], transfers: [] },
      enqueue_upload_many: () => {
        throw new Error('state error: upload slots exhausted');
      },
    },
  });
  await t.page.evaluate(() => window.__scene.transfers.enqueueUpload('r1', ['/m/a.mov'], null, undefined));
  await until(() => t.page.evaluate(() => window.__scene.transfers.queue[0]?.state === 'failed'), 'the failed row');
  const got = await t.page.evaluate(() => window.__scene.transfers.queue.map((r) => [r.state, r.error, r.fileName]));
  assert.deepEqual(got, [['failed', 'state error: upload slots exhausted', 'a.mov']]);
  assert.ok((await toasts(t)).includes('state error: upload slots exhausted'));
  t.assertClean();
  await t.close();
});

test('batch limits: 10,001 ids or paths are refused before any call; 10,000 ids are sent', async () => {
  const t = await openPaused({
    commands: { queue_status: { jobs: [], transfers: [] }, enqueue_download: (args) => ({ jobId: 'jd', transferIds: args.input.mediaIds.slice(0, 2) }) },
  });
  const refused = await t.page.evaluate(async () => {
    const ids = Array.from({ length: 10_001 }, (_, i) => `m${i}`);
    const s = window.__scene.transfers;
    const download = await s.enqueueDownload('r1', ids, '/d', undefined);
    await s.enqueueUpload('r1', ids, null, undefined);
    return download;
  });
  assert.equal(refused, null);
  assert.equal(t.callsOf('enqueue_download').length + t.callsOf('enqueue_upload_many').length, 0);
  assert.deepEqual(await toasts(t), ['Downloads are limited to 10,000 files per batch', 'Uploads are limited to 10,000 files per batch']);

  const sent = await t.page.evaluate(() =>
    window.__scene.transfers.enqueueDownload('r1', [...Array.from({ length: 10_000 }, (_, i) => ` m${i} `), 'm0', ''], '/d', undefined),
  );
  assert.deepEqual(sent, { jobId: 'jd', transferIds: ['m0', 'm1'] });
  const args = t.callsOf('enqueue_download')[0].args.input;
  assert.equal(args.mediaIds.length, 10_000);
  assert.equal(args.mediaIds[0], 'm0');
  assert.ok((await toasts(t)).includes('Download queued: 10000 files'));
  await until(() => t.page.evaluate(() => window.__scene.transfers.jobs.length === 1), 'the job');
  const jobs = await t.page.evaluate(() => window.__scene.transfers.jobs.map((j) => [j.id, j.label, j.destinationPath, j.fileCount]));
  assert.deepEqual(jobs, [['jd', '10000 files', '/d', 2]]);
  t.assertClean();
  await t.close();
});

test('cancelAll over 3 live rows with 1 failing reports 2 cancelled and 1 failed', async () => {
  const t = await openPaused({
    commands: {
      queue_status: { jobs: [job('j1')], transfers: [transfer('a', { state: 'running' }), transfer('b'), transfer('c', { state: 'paused' }), transfer('d', { state: 'completed' })] },
      cancel_transfer: ({ transferId }) => {
        if (transferId === 'b') throw new Error('state error: not found');
        return null;
      },
      clear_completed_transfers: () => null,
    },
  });
  await until(async () => (await rows(t)).length === 4, 'the polled rows');
  await t.page.getByRole('button', { name: 'Cancel all' }).click();
  await until(async () => (await toasts(t)).includes('Cancelled 2 transfers; 1 failed.'), 'the warning toast');
  assert.deepEqual(t.callsOf('cancel_transfer').map((c) => c.args.transferId).sort(), ['a', 'b', 'c']);
  assert.deepEqual((await rows(t)).map((r) => r.state), ['cancelled', 'cancelled', 'cancelled', 'completed']);
  await t.page.getByRole('button', { name: 'Clear finished' }).click();
  await until(async () => (await rows(t)).length === 0, 'the cleared rows');
  await until(() => t.callsOf('clear_completed_transfers').length === 1, 'the clear call');
  t.assertClean();
  await t.close();
});

test('a job-wide Resume over 100 paused rows: after the run and one poll, no running row reads "Paused"', async () => {
  // The native side writes running only when a job's pause loop wakes after the resume: a poll in
  // that gap still answers paused. Here each transfer turns running one poll after its resume.
  const ids = Array.from({ length: 100 }, (_, i) => `p${i}`);
  const resumedAtPoll = new Map();
  let polls = 0;
  let lastAnswer = new Map();
  const t = await openPaused({
    commands: {
      queue_status: () => {
        polls += 1;
        const transfers = ids.map((id) => {
          const at = resumedAtPoll.get(id);
          return transfer(id, { state: at !== undefined && polls > at ? 'running' : 'paused', transferredBytes: 100 });
        });
        lastAnswer = new Map(transfers.map((r) => [r.id, r.state]));
        return { jobs: [job('j1')], transfers };
      },
      resume_transfer: ({ transferId }) =>
        new Promise((ok) => setTimeout(() => {
          resumedAtPoll.set(transferId, polls);
          ok(null);
        }, 15)),
    },
  });
  await nextPoll(t);
  await until(async () => (await rows(t)).length === 100, 'the polled rows');
  const run = t.page.evaluate(() => window.__scene.transfers.jobAction('resume_transfer', 'j1'));
  let done = false;
  void run.then(() => { done = true; });
  while (!done) await nextPoll(t);
  await run;
  await nextPoll(t);
  const stuck = (await rows(t)).filter((r) => lastAnswer.get(r.id) === 'running' && r.state.toLowerCase() === 'paused');
  assert.deepEqual(stuck.map((r) => r.id), []);
  await nextPoll(t);
  assert.deepEqual((await rows(t)).filter((r) => r.state.toLowerCase() !== 'running').map((r) => r.id), []);
  t.assertClean();
  await t.close();
});

test('a poll read before a Paused or final event, answered after it, does not take the row back', async () => {
  // The native side writes the state, then publishes it; the answer to a poll whose read came
  // first lands after the event and still says running.
  for (const [reported, shown, polledAfter] of [['Paused', 'Paused', 'paused'], ['Completed', 'Completed', 'completed'], ['Failed', 'Failed', 'failed']]) {
    let release;
    let stored = 'running';
    let blocking = false;
    const t = await openPaused({
      commands: {
        queue_status: () => {
          const answer = { jobs: [job('j1')], transfers: [transfer('t1', { state: stored, transferredBytes: 400 })] };
          return blocking ? new Promise((ok) => { release = () => ok(answer); }) : answer;
        },
      },
    });
    await until(async () => (await rows(t)).length === 1, 'the polled row');
    blocking = true;
    await t.page.clock.runFor(1200);
    await until(() => release !== undefined, 'the poll in flight');
    stored = polledAfter;
    await t.emit('transfer-progress', { transfer_id: 't1', state: reported, bytes_transferred: 400, total_bytes: 1000, speed_bps: 0, eta_seconds: null, chunks_completed: 0, chunks_total: 0 });
    await until(async () => (await rows(t))[0].state === shown, `the ${reported} event`);
    release();
    await settle();
    assert.deepEqual([reported, (await rows(t))[0].state], [reported, shown]);
    blocking = false;
    await nextPoll(t);
    assert.deepEqual([reported, (await rows(t))[0].state], [reported, polledAfter]);
    t.assertClean();
    await t.close();
  }
});
