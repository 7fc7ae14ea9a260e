// useTransfers: the front end's mirror of the native transfer queue.
//
// useTransferControls() → {store, enqueueDownload, enqueueUpload, transferAction, jobAction,
// cancelAll, clearCompleted, markRequeued}; none of it changes identity, and the hook's host does
// not render when the queue changes. The queue is in `store` (see transferStore.ts): components
// that show it read it with useTransferView(store), so progress renders them and not the host.
// useTransfers() is both in one value, for a host that shows the queue itself:
// {queue, jobs, stats, ...the controls}.
// - queue: TransferRow[] in queue order (placeholders first); jobs: TransferJobGroup[], newest
//   first; stats: TransferStats over the jobs.
// - enqueueDownload(roomId, mediaIds, destinationDir, label?) → Promise<{jobId, transferIds} | null>
// - enqueueUpload(roomId, paths, folderPath?, label?) → Promise<void>
// - transferAction(command, transferId) → Promise<void> (optimistic at once, the call runs in the
//   background and the promise resolves when it settled; a failure toasts and rolls the row back). A local row ("local-upload:…") has no
//   native transfer: the action changes nothing and sends nothing.
// - jobAction(command, jobKey) → Promise<void>; cancelAll() → Promise<void>;
//   clearCompleted() → Promise<void>; markRequeued(transferIds) → void (after a retry).
// Needs a ToastProvider above it. Polls queue_status 1,200 ms after each answer (one call in
// flight) and merges "transfer-progress" events while mounted: the newest event of each transfer
// waits for the next animation frame, and all that wait are applied together (see
// progressBatch.ts); any other update applies them first, so updates keep the order they came
// in. Every update is computed from the store's latest rows, so an
// event, a poll answer and a user action arriving together each apply to the latest rows, and an
// update that changes nothing sets no state at all.
//
// Each poll is numbered when it is sent. A user action on rows (pause, resume, cancel, enqueue,
// clear) marks them, and their jobs, with the number of the newest poll sent so far: an answer to
// that poll or an earlier one predates the action and does not change those rows. A row's command
// holds it against every poll until it settles, and marks it again then. A Paused or final event
// marks its row the same way: the poll in flight may have read the row before the native side
// wrote that state. A pause, resume or cancel the user pressed is shown until the native side
// reports it (or a final state, see userHolds.ts); nothing else holds a row's state.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import {
  blankRow,
  cleanList,
  downloadDisplayLabel,
  fileNameOf,
  jobRecord,
  putInFront,
  readDownloadAnswer,
  readUploadAnswer,
  upsertJob,
  uploadAnswerRows,
  uploadDisplayLabel,
  type DownloadAnswer,
} from './enqueue';
import { readQueueStatus, rebuildJobs, rebuildRows } from './merge';
import { applyProgress, RowIndex } from './progressBatch';
import { runPool } from './runPool';
import { BATCH_LIMIT, isFinalState, isLiveRow, isLocalId, jobKeyOf, lower, makeLocalId, plural, POLL_INTERVAL_MS, POOL_WIDTH } from './states';
import { onTransferProgress } from '../services/events';
import { useToast, type ToastVariant } from '../toast';
import { type QueueState, TransferStore, type TransferView } from './transferStore';
export type { QueueState } from './transferStore';
import type { TransferCommand, TransferProgressEvent, TransferRow } from './types';
import { PollMarks } from './pollMarks';
import { UserHolds } from './userHolds';

export interface TransferControls {
  store: TransferStore;
  enqueueDownload: (roomId: string, mediaIds: readonly string[], destinationDir: string, label?: string) => Promise<DownloadAnswer | null>;
  enqueueUpload: (roomId: string, paths: readonly string[], folderPath?: string | null, label?: string) => Promise<void>;
  // Resolves once the command has settled (also when it failed: that was toasted).
  transferAction: (command: TransferCommand, transferId: string) => Promise<void>;
  jobAction: (command: TransferCommand, jobKey: string) => Promise<void>;
  cancelAll: () => Promise<void>;
  clearCompleted: () => Promise<void>;
  // Rows a retry has requeued: shown queued at once and held against the polls sent before, so
  // the next failure they show is the retry's own.
  markRequeued: (transferIds: readonly string[]) => void;
}

export type UseTransfersValue = TransferView & Omit<TransferControls, 'store'>;

function optimisticState(command: TransferCommand): string {
  if (command === 'pause_transfer') return 'paused';
  if (command === 'resume_transfer') return 'queued';
  return 'cancelled';
}

// What the user's command holds on the row until the native side reports it.
function holdFor(holds: UserHolds, command: TransferCommand, transferId: string): void {
  if (command === 'pause_transfer') holds.hold(transferId, 'paused');
  else if (command === 'cancel_transfer') holds.hold(transferId, 'cancelled');
  else holds.hold(transferId, 'queued');
}

// The row as the command shows it at once. A pause is the user's own from the press on, also on a
// row the network's wait holds paused.
function optimisticRow(row: TransferRow, command: TransferCommand): TransferRow {
  const next = { ...row, state: optimisticState(command), speedBps: 0 };
  if (command === 'pause_transfer') next.pauseRequested = true;
  else delete next.pauseRequested;
  return next;
}

function messageOf(error: unknown, fallback: string): string {
  return describeError(error).message || fallback;
}

// The next animation frame, or a frame's time from now where there are no frames (tests, Node).
function nextFrame(run: () => void): number {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(() => run());
  return setTimeout(run, 16) as unknown as number;
}

function cancelFrame(id: number): void {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(id);
  else clearTimeout(id);
}

export interface TransferViewOptions {
  // The progress an animation frame applies is rendered in that frame's own callback, so the
  // frame draws it rather than the next one. The host's effects then run in the frame too.
  drawInFrame?: boolean;
  // Renders only for a state this holds for (a function that keeps its identity).
  when?: (state: QueueState) => boolean;
}

// Renders its host whenever the store's state changes, and answers the store's view of it.
export function useTransferView(store: TransferStore, { drawInFrame = false, when }: TransferViewOptions = {}): TransferView {
  const [, setShown] = useState(() => store.state);
  useEffect(() => {
    const show = () => setShown(store.state);
    show();
    return store.subscribe((inFrame) => {
      if (when && !when(store.state)) return;
      if (inFrame && drawInFrame) flushSync(show);
      else show();
    });
  }, [store, drawInFrame, when]);
  return store.view();
}

export function useTransfers(): UseTransfersValue {
  const controls = useTransferControls();
  const view = useTransferView(controls.store);
  return useMemo(() => {
    const { store: _store, ...actions } = controls;
    return { ...view, ...actions };
  }, [view, controls]);
}

export function useTransferControls(): TransferControls {
  // Every update is computed from the store's state, ahead of React's render.
  const [store] = useState(() => new TransferStore());
  const marks = useRef(new PollMarks());
  const holds = useRef(new UserHolds());
  const progress = useRef({ waiting: new Map<string, TransferProgressEvent>(), frame: null as number | null, index: new RowIndex() });
  const applyWaiting = useCallback((inFrame: boolean) => {
    const p = progress.current;
    if (p.frame !== null) cancelFrame(p.frame);
    p.frame = null;
    if (p.waiting.size === 0) return;
    const events = [...p.waiting.values()];
    p.waiting.clear();
    const s = store.state;
    const { rows, changed } = applyProgress(s.rows, events, p.index, holds.current);
    if (rows === s.rows) return;
    store.grouping.replaced(s.rows, rows, changed);
    store.set({ ...s, rows }, inFrame);
  }, [store]);
  const inFrame = useCallback(() => applyWaiting(true), [applyWaiting]);
  const setState = useCallback(
    (change: (s: QueueState) => QueueState) => {
      applyWaiting(false);
      store.set(change(store.state));
    },
    [applyWaiting, store],
  );
  const { addToast } = useToast();
  const toastRef = useRef(addToast);
  toastRef.current = addToast;
  const toast = useCallback(
    (message: string, variant: ToastVariant, detail?: string) => toastRef.current(message, variant, undefined, detail),
    [],
  );

  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let unsubscribe: (() => void) | null = null;

    void onTransferProgress((payload) => {
      if (!alive || !payload || typeof payload !== 'object') return;
      const event = payload as TransferProgressEvent;
      // Every report counts for the user's holds, also one a newer event replaces before the frame.
      holds.current.over(String(event.transfer_id), String(event.state ?? ''));
      // The native side stores a pause or a final state before it reports it, so a poll in flight
      // may have read the row before: its answer must not take the row back. Running reports are
      // not marked: they keep coming, and the polls must still bring a running row's attempts
      // and errors.
      if (isFinalState(event.state) || lower(event.state) === 'paused') marks.current.mark([String(event.transfer_id)]);
      const p = progress.current;
      p.waiting.set(String(event.transfer_id), event);
      p.frame ??= nextFrame(inFrame);
    }).then((stop) => {
      if (alive) unsubscribe = stop;
      else stop();
    });

    const poll = async () => {
      try {
        const sent = marks.current.send();
        const answer = await invokeCommand('queue_status');
        if (!alive) return;
        const polled = readQueueStatus(answer);
        const held = marks.current.heldAgainst(sent);
        setState((s) => {
          const rows = rebuildRows(s.rows, polled.transfers, held, holds.current);
          const jobs = rebuildJobs(s.jobs, polled.jobs, rows, held);
          return rows === s.rows && jobs === s.jobs ? s : { rows, jobs };
        });
        marks.current.answered(sent);
      } catch {
        // A failed poll changes nothing; the next one follows as usual.
      } finally {
        if (alive) timer = setTimeout(poll, POLL_INTERVAL_MS);
      }
    };
    void poll();

    return () => {
      alive = false;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe?.();
      const p = progress.current;
      if (p.frame !== null) cancelFrame(p.frame);
      p.frame = null;
      p.waiting.clear();
    };
  }, [setState, inFrame]);

  const enqueueDownload = useCallback(
    async (roomId: string, mediaIds: readonly string[], destinationDir: string, label?: string): Promise<DownloadAnswer | null> => {
      const ids = cleanList(mediaIds);
      if (ids.length === 0) return null;
      if (ids.length > BATCH_LIMIT) {
        toast('Downloads are limited to 10,000 files per batch', 'error');
        return null;
      }
      let answer: unknown;
      try {
        answer = await invokeCommand('enqueue_download', { input: { roomId, mediaIds: ids, destinationDir, label } });
      } catch (error) {
        toast(messageOf(error, 'Failed to queue download'), 'error', describeError(error).rawMessage);
        return null;
      }
      const displayLabel = downloadDisplayLabel(label, ids.length);
      toast(`Download queued: ${displayLabel}`, 'success');
      const { jobId, transferIds } = readDownloadAnswer(answer);
      const placeholders = transferIds.map((id) => blankRow(id, { jobId }));
      marks.current.mark(transferIds, jobId);
      const now = new Date().toISOString();
      setState((s) => ({
        rows: putInFront(s.rows, placeholders),
        jobs: jobId
          ? upsertJob(s.jobs, jobRecord({ id: jobId, kind: 'download', roomId, label: displayLabel, destinationPath: destinationDir }, now))
          : s.jobs,
      }));
      return { jobId, transferIds };
    },
    [setState, toast],
  );

  const enqueueUpload = useCallback(
    async (roomId: string, paths: readonly string[], folderPath?: string | null, label?: string): Promise<void> => {
      if (paths.length > BATCH_LIMIT) {
        toast('Uploads are limited to 10,000 files per batch', 'error');
        return;
      }
      const cleaned = cleanList(paths);
      if (cleaned.length === 0) return;
      const stamp = Date.now();
      const localJobId = makeLocalId('job', 0, stamp);
      const displayLabel = uploadDisplayLabel(label, cleaned);
      const folder = folderPath ?? null;
      const preparing = cleaned.map((path, i) =>
        blankRow(makeLocalId('preparing', i, stamp), {
          jobId: localJobId,
          fileName: fileNameOf(path),
          state: 'preparing',
          direction: 'upload',
          localPath: path,
          folderPath: folder,
        }),
      );
      const now = new Date(stamp).toISOString();
      const localJob = jobRecord({ id: localJobId, kind: 'upload', roomId, label: displayLabel, folderPath: folder }, now);
      setState((s) => ({
        rows: putInFront(s.rows, preparing, (r) => r.jobId === localJobId),
        jobs: upsertJob(s.jobs, localJob),
      }));
      toast('Checking files before upload', 'info');

      let answer: unknown;
      try {
        answer = await invokeCommand('enqueue_upload_many', { input: { roomId, paths: cleaned, folderPath, label } });
      } catch (error) {
        const shown = describeError(error);
        const rowError = shown.rawMessage || shown.message || 'Upload preparation failed';
        setState((s) => ({
          ...s,
          rows: s.rows.map((r) => (r.jobId === localJobId ? { ...r, state: 'failed', speedBps: 0, etaSeconds: null, error: rowError } : r)),
        }));
        toast(shown.message || 'Failed to queue upload', 'error', shown.rawMessage);
        return;
      }

      const entries = readUploadAnswer(answer);
      const jobLabel = entries.label ?? displayLabel;
      const fresh = uploadAnswerRows(entries, localJobId, folder);
      const replaceJob = entries.jobId !== null && fresh.length > 0;
      marks.current.mark(
        fresh.map((r) => r.id).filter((id) => !isLocalId(id)),
        entries.jobId,
      );
      setState((s) => {
        if (fresh.length === 0) {
          return { rows: s.rows.filter((r) => r.jobId !== localJobId), jobs: s.jobs.filter((j) => j.id !== localJobId) };
        }
        const rows = putInFront(s.rows, fresh, (r) => r.jobId === localJobId && isLocalId(r.id));
        let jobs = s.jobs;
        if (replaceJob && entries.jobId) {
          const old = jobs.find((j) => j.id === localJobId) ?? localJob;
          jobs = upsertJob(jobs.filter((j) => j.id !== localJobId), { ...old, id: entries.jobId, label: jobLabel });
        } else if (!rows.some((r) => r.jobId === localJobId)) {
          jobs = jobs.filter((j) => j.id !== localJobId);
        }
        return { rows, jobs };
      });
      const queuedCount = entries.queued.length;
      const failedCount = entries.failed.length;
      if (queuedCount > 0) toast(`Queued ${plural(queuedCount, 'upload')}`, 'success');
      if (failedCount > 0) toast(`${plural(failedCount, 'upload')} failed to queue`, 'error');
    },
    [setState, toast],
  );

  const transferAction = useCallback(
    (command: TransferCommand, transferId: string): Promise<void> => {
      // A local row was never issued by the native side: there is nothing to pause or cancel.
      if (isLocalId(transferId)) return Promise.resolve();
      const remembered = store.state.rows.find((r) => r.id === transferId);
      marks.current.mark([transferId]);
      holdFor(holds.current, command, transferId);
      setState((s) => ({
        ...s,
        rows: s.rows.map((r) => (r.id === transferId ? optimisticRow(r, command) : r)),
      }));
      marks.current.sending(transferId);
      return invokeCommand(command, { transferId })
        .then(() => undefined)
        .catch((error: unknown) => {
          toast(messageOf(error, 'Transfer action failed'), 'error');
          holds.current.release(transferId);
          if (remembered === undefined) return;
          const { state, pauseRequested } = remembered;
          setState((s) => ({ ...s, rows: s.rows.map((r) => (r.id === transferId ? { ...r, state, pauseRequested } : r)) }));
        })
        .finally(() => marks.current.settled(transferId));
    },
    [setState, toast],
  );

  // Sets the optimistic state on the given rows and runs the command for each, 8 at a time.
  const runOnRows = useCallback(async (command: TransferCommand, targets: TransferRow[]) => {
    const ids = new Set(targets.map((r) => r.id));
    marks.current.mark(ids);
    for (const id of ids) {
      holdFor(holds.current, command, id);
      marks.current.sending(id);
    }
    setState((s) => ({
      ...s,
      rows: s.rows.map((r) => (ids.has(r.id) ? { ...optimisticRow(r, command), etaSeconds: null } : r)),
    }));
    return runPool([...ids], POOL_WIDTH, (transferId) =>
      invokeCommand(command, { transferId })
        .catch((error: unknown) => {
          holds.current.release(transferId);
          throw error;
        })
        .finally(() => marks.current.settled(transferId)),
    );
  }, [setState]);

  const jobAction = useCallback(
    async (command: TransferCommand, jobKey: string): Promise<void> => {
      const targets = store.state.rows.filter((r) => jobKeyOf(r) === jobKey && isLiveRow(r));
      if (targets.length === 0) return;
      const { rejected } = await runOnRows(command, targets);
      if (rejected > 0) toast(`${plural(rejected, 'file action')} failed in this job`, 'warning');
    },
    [runOnRows, toast],
  );

  const cancelAll = useCallback(async (): Promise<void> => {
    const targets = store.state.rows.filter(isLiveRow);
    if (targets.length === 0) {
      toast('No active transfers to cancel', 'info');
      return;
    }
    const { fulfilled, rejected } = await runOnRows('cancel_transfer', targets);
    const total = fulfilled + rejected;
    if (rejected > 0) toast(`Cancelled ${plural(total - rejected, 'transfer')}; ${rejected} failed.`, 'warning');
    else toast(`Cancelled ${plural(total, 'transfer')}`, 'success');
  }, [runOnRows, toast]);

  const clearCompleted = useCallback(async (): Promise<void> => {
    setState((s) => {
      const rows = s.rows.filter((r) => !isFinalState(r.state));
      const keys = new Set(rows.map(jobKeyOf));
      const jobs = s.jobs.filter((j) => keys.has(j.id));
      marks.current.mark(
        s.rows.filter((r) => isFinalState(r.state)).map((r) => r.id),
        ...s.jobs.filter((j) => !keys.has(j.id)).map((j) => j.id),
      );
      return { rows, jobs };
    });
    try {
      await invokeCommand('clear_completed_transfers');
    } catch (error) {
      toast(messageOf(error, 'Failed to clear completed transfers'), 'error');
    }
  }, [setState, toast]);

  const markRequeued = useCallback(
    (transferIds: readonly string[]) => {
      const ids = new Set(transferIds);
      marks.current.mark(ids);
      setState((s) => ({
        ...s,
        rows: s.rows.map((r) => (ids.has(r.id) ? { ...r, state: 'queued', error: null, speedBps: 0, etaSeconds: null } : r)),
      }));
    },
    [setState],
  );

  return useMemo(
    () => ({ store, enqueueDownload, enqueueUpload, transferAction, jobAction, cancelAll, clearCompleted, markRequeued }),
    [store, enqueueDownload, enqueueUpload, transferAction, jobAction, cancelAll, clearCompleted, markRequeued],
  );
}
