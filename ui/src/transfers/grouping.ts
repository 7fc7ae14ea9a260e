// Rows grouped into job cards, newest job first, and the totals over all of them.
import { aggregateJobState } from './aggregate';
import { isCancelledState, isFinalState, isLiveRow, jobKeyOf, lower, shownState } from './states';
import type { TransferJobGroup, TransferJobRecord, TransferRow, TransferStats } from './types';

function madeUpRecord(key: string, first: TransferRow | undefined): TransferJobRecord {
  return {
    id: key,
    kind: first?.direction ?? 'download',
    roomId: '',
    label: first?.fileName || 'Transfer job',
    destinationPath: null,
    folderPath: null,
    createdAt: null,
    updatedAt: null,
  };
}

function dateOf(record: TransferJobRecord): number {
  const t = Date.parse(record.updatedAt ?? record.createdAt ?? '');
  return Number.isFinite(t) ? t : 0;
}

export function buildGroup(record: TransferJobRecord, children: TransferRow[]): TransferJobGroup {
  let transferredBytes = 0;
  let totalBytes = 0;
  let speedBps = 0;
  let activeCount = 0;
  for (const c of children) {
    transferredBytes += c.transferredBytes;
    totalBytes += c.totalBytes;
    if (!isFinalState(c.state)) speedBps += c.speedBps;
    if (isLiveRow(c)) activeCount += 1;
  }
  const remaining = Math.max(0, totalBytes - transferredBytes);
  return {
    ...record,
    children,
    transferredBytes,
    totalBytes,
    speedBps,
    etaSeconds: speedBps > 0 ? Math.ceil(remaining / speedBps) : null,
    state: aggregateJobState(children.map(shownState)),
    fileCount: children.length,
    activeCount,
  };
}

export function groupTransfers(rows: TransferRow[], records: TransferJobRecord[]): TransferJobGroup[] {
  const byKey = new Map<string, TransferRow[]>();
  for (const row of rows) {
    const key = jobKeyOf(row);
    const list = byKey.get(key);
    if (list) list.push(row);
    else byKey.set(key, [row]);
  }
  const groups: TransferJobGroup[] = [];
  const seen = new Set<string>();
  for (const record of records) {
    if (seen.has(record.id)) continue;
    seen.add(record.id);
    groups.push(buildGroup(record, byKey.get(record.id) ?? []));
  }
  for (const [key, children] of byKey) {
    if (seen.has(key)) continue;
    groups.push(buildGroup(madeUpRecord(key, children[0]), children));
  }
  // Array.prototype.sort is stable: equal dates keep their order.
  return groups
    .map((g) => ({ g, t: dateOf(g) }))
    .sort((a, b) => b.t - a.t)
    .map(({ g }) => g);
}

interface GroupTotals {
  transferred: number;
  total: number;
  moving: boolean;
}

function groupTotals(g: TransferJobGroup): GroupTotals {
  const totals = { transferred: 0, total: 0, moving: false };
  for (const c of g.children) {
    if (isCancelledState(c.state)) continue;
    totals.transferred += c.transferredBytes;
    totals.total += c.totalBytes;
    if (isLiveRow(c) && lower(c.state) !== 'paused') totals.moving = true;
  }
  return totals;
}

// Totals of groups that kept their objects, so that a progress frame, which replaces the groups
// of the jobs it moved and keeps the others, sums only the rows of those jobs again.
export class GroupTotalsCache {
  private readonly totals = new WeakMap<TransferJobGroup, GroupTotals>();

  of(g: TransferJobGroup): GroupTotals {
    let totals = this.totals.get(g);
    if (totals === undefined) {
      totals = groupTotals(g);
      this.totals.set(g, totals);
    }
    return totals;
  }
}

// The overall progress leaves cancelled transfers out (their bytes will never arrive), and a job
// counts as active while one of its transfers can move, which a paused one cannot.
export function computeStats(groups: readonly TransferJobGroup[], cache?: GroupTotalsCache): TransferStats {
  const stats: TransferStats = { transferred: 0, total: 0, active: 0, totalSpeed: 0, count: groups.length };
  for (const g of groups) {
    const totals = cache ? cache.of(g) : groupTotals(g);
    stats.transferred += totals.transferred;
    stats.total += totals.total;
    stats.totalSpeed += g.speedBps;
    if (totals.moving) stats.active += 1;
  }
  return stats;
}

function sameGroup(a: TransferJobGroup, b: TransferJobGroup): boolean {
  for (const key of Object.keys(b) as (keyof TransferJobGroup)[]) {
    if (key === 'children') continue;
    if (a[key] !== b[key]) return false;
  }
  return a.children.length === b.children.length && b.children.every((row, i) => row === a.children[i]);
}

// The new groups with every unchanged one replaced by its previous object, and the previous list
// itself when nothing changed, so job cards of untouched jobs keep their props.
export function keepUnchangedGroups(previous: readonly TransferJobGroup[], next: TransferJobGroup[]): TransferJobGroup[] {
  const byId = new Map(previous.map((g) => [g.id, g]));
  const groups = next.map((g) => {
    const before = byId.get(g.id);
    return before && (before === g || sameGroup(before, g)) ? before : g;
  });
  const same = groups.length === previous.length && groups.every((g, i) => g === previous[i]);
  return same ? (previous as TransferJobGroup[]) : groups;
}
