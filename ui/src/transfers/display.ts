// What a job card or a file row shows for its progress: bar, summary line, and row order.
import { formatBytes, formatEta, formatSpeed } from '../format';
import { DISK_FULL_TEXT, mapCommandError } from '../services/errors';
import { isCancelledState, isCompletedState, isFailedState, isFinalState, lower } from './states';

// A job group (kind) or a row (direction); both carry the byte counts, speed and eta.
export interface ProgressSubject {
  state: string;
  kind?: string;
  direction?: string;
  transferredBytes: number;
  totalBytes: number;
  speedBps?: number;
  etaSeconds?: number | null;
}

export interface ProgressView {
  value: number;
  variant: 'success' | 'error' | 'upload' | 'download' | 'default';
  indeterminate: boolean;
}

function percentOf(s: ProgressSubject): number {
  if (!(s.totalBytes > 0)) return 0;
  return Math.min(100, (s.transferredBytes / s.totalBytes) * 100);
}

function directionOfSubject(s: ProgressSubject): string | undefined {
  return s.kind ?? s.direction;
}

function isStartingUpload(s: ProgressSubject): boolean {
  return directionOfSubject(s) === 'upload' && lower(s.state) === 'running' && !(s.transferredBytes > 0);
}

export function progressBarState(s: ProgressSubject): ProgressView {
  const state = lower(s.state);
  if (isCompletedState(state)) return { value: 100, variant: 'success', indeterminate: false };
  if (state === 'finalizing') return { value: 100, variant: 'upload', indeterminate: false };
  if (isFailedState(state)) return { value: percentOf(s), variant: 'error', indeterminate: false };
  const dir = directionOfSubject(s);
  const variant = dir === 'upload' ? 'upload' : dir === 'download' ? 'download' : 'default';
  return { value: percentOf(s), variant, indeterminate: state === 'preparing' || isStartingUpload(s) };
}

export function transferSummaryText(s: ProgressSubject): string {
  const state = lower(s.state);
  const done = `${formatBytes(s.transferredBytes)} / ${formatBytes(s.totalBytes)}`;
  if (state === 'preparing') return 'Checking files…';
  if (isStartingUpload(s)) return `${done} · Starting…`;
  if (state === 'finalizing') return `${done} · Finishing…`;
  if (isCompletedState(state)) return `${formatBytes(s.totalBytes)} · Complete`;
  if (isFailedState(state)) return `${done} · Failed`;
  if (isCancelledState(state)) return `${done} · Cancelled`;
  if (state === 'waiting') return `${done} · Waiting for the network`;
  return `${done} · ${formatSpeed(s.speedBps ?? 0)} · ${formatEta(s.etaSeconds ?? null)}`;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

function roundedPercent(s: ProgressSubject): number {
  return Math.max(0, Math.min(100, Math.round(percentOf(s))));
}

export function compareTransferRows(
  a: ProgressSubject & { id: string; fileName: string },
  b: ProgressSubject & { id: string; fileName: string },
): number {
  const fa = isFinalState(a.state) ? 1 : 0;
  const fb = isFinalState(b.state) ? 1 : 0;
  if (fa !== fb) return fa - fb;
  const pa = roundedPercent(a);
  const pb = roundedPercent(b);
  if (pa !== pb) return pb - pa;
  const byName = collator.compare(a.fileName, b.fileName);
  if (byName !== 0) return byName;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

type OrderedRow = ProgressSubject & { id: string; fileName: string };

// Each row's place in the order of names (then ids) that compareTransferRows falls back on.
export function nameRanks(rows: readonly OrderedRow[]): Map<string, number> {
  const byName = [...rows].sort((a, b) => collator.compare(a.fileName, b.fileName) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return new Map(byName.map((row, i) => [row.id, i]));
}

// The rows in compareTransferRows' order, given their name ranks: no locale comparison on the
// way, so a progress frame can sort a job of thousands of rows.
export function sortByProgress<T extends OrderedRow>(rows: readonly T[], ranks: ReadonlyMap<string, number>): T[] {
  const keyed = rows.map((row) => ({
    row,
    final: isFinalState(row.state) ? 1 : 0,
    percent: roundedPercent(row),
    rank: ranks.get(row.id) ?? 0,
  }));
  keyed.sort((a, b) => a.final - b.final || b.percent - a.percent || a.rank - b.rank);
  return keyed.map((k) => k.row);
}

// http(s) addresses up to the next white space or quoting character.
const WEB_ADDRESS = /\bhttps?:\/\/[^\s"'<>]+/gi;

// A server's error text can quote the address it was asked for, and a signed address carries its
// signature in the query: every query and fragment is cut off before the text is shown.
export function redactAddresses(text: string): string {
  return text.replace(WEB_ADDRESS, (address) => {
    const cut = address.search(/[?#]/);
    return cut < 0 ? address : `${address.slice(0, cut)}?…`;
  });
}

// Why a failed transfer failed, as the queue reports it; null for any other state or no reason.
export function failureReason(s: { state: string; error?: string | null }): string | null {
  if (!isFailedState(s.state)) return null;
  const reason = (s.error ?? '').trim();
  return reason === '' ? null : redactAddresses(reason);
}

function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut > 0 ? path.slice(0, cut) : path;
}

// What a row shows for that reason: the words of the error table; the reason itself stays as the
// text's tooltip. A full disk is named by the folder the transfer writes to, where there is one.
export function plainFailureReason(reason: string, localPath?: string | null): string {
  const message = mapCommandError('queue_status', reason);
  if (message !== DISK_FULL_TEXT || !localPath) return message;
  return `There is not enough free space in ${folderOf(localPath)}. Free some space on that disk, then retry.`;
}
