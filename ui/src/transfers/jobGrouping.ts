// The drawer's job groups, kept between updates. A full grouping goes over every row; after
// batches of progress events, or a poll that changed rows in their places, only the jobs holding
// a changed row are built again: the rows kept their places, so each changed row's job, and its
// place among the job's rows, are known from the last full grouping, and a job whose changed rows
// kept their states only shifts its totals.
import { buildGroup, groupTransfers } from './grouping';
import { isFinalState, shownState } from './states';
import type { TransferJobGroup, TransferJobRecord, TransferRow } from './types';

interface Place {
  group: number;
  child: number;
}

export class JobGrouping {
  private rows: readonly TransferRow[] | null = null;
  private records: readonly TransferJobRecord[] | null = null;
  private groups: TransferJobGroup[] = [];
  private places = new Map<string, Place>();
  // The rows replaced in place since the last grouping, and the rows they led to.
  private pending: { to: readonly TransferRow[]; changed: Map<string, TransferRow> } | null = null;

  // `to` is `from` with the `changed` rows replaced in their places.
  replaced(from: readonly TransferRow[], to: readonly TransferRow[], changed: ReadonlyMap<string, TransferRow>): void {
    if (this.pending !== null && this.pending.to === from) {
      for (const [id, row] of changed) this.pending.changed.set(id, row);
      this.pending.to = to;
    } else {
      this.pending = from === this.rows ? { to, changed: new Map(changed) } : null;
    }
  }

  of(rows: TransferRow[], records: TransferJobRecord[]): TransferJobGroup[] {
    if (rows === this.rows && records === this.records) return this.groups;
    const pending = this.pending;
    this.pending = null;
    const changed = pending !== null && pending.to === rows ? pending.changed : this.replacedInPlace(rows);
    const regrouped = changed !== null && records === this.records ? this.regroup(changed) : null;
    if (regrouped !== null) {
      this.groups = regrouped;
    } else {
      this.groups = groupTransfers(rows, records);
      this.places.clear();
      this.groups.forEach((group, g) => group.children.forEach((row, child) => this.places.set(row.id, { group: g, child })));
    }
    this.rows = rows;
    this.records = records;
    return this.groups;
  }

  // The rows of `rows` that are new objects of the last grouped rows in their places, by id; null
  // when the rows are other transfers or in another order, or a new object could move its row to
  // another group or change a group's made-up record.
  private replacedInPlace(rows: readonly TransferRow[]): Map<string, TransferRow> | null {
    const before = this.rows;
    if (before === null || before.length !== rows.length) return null;
    const changed = new Map<string, TransferRow>();
    for (let i = 0; i < rows.length; i += 1) {
      const was = before[i];
      const row = rows[i];
      if (row === was) continue;
      if (row.id !== was.id || row.jobId !== was.jobId || row.direction !== was.direction || row.fileName !== was.fileName) return null;
      changed.set(row.id, row);
    }
    return changed;
  }

  // The groups with the changed rows put in; null when a row has no known place.
  private regroup(changed: ReadonlyMap<string, TransferRow>): TransferJobGroup[] | null {
    const children = new Map<number, { list: TransferRow[]; swaps: Array<[TransferRow, TransferRow]> }>();
    for (const [id, row] of changed) {
      const place = this.places.get(id);
      if (place === undefined) return null;
      let entry = children.get(place.group);
      if (entry === undefined) {
        entry = { list: this.groups[place.group].children.slice(), swaps: [] };
        children.set(place.group, entry);
      }
      entry.swaps.push([entry.list[place.child], row]);
      entry.list[place.child] = row;
    }
    const groups = this.groups.slice();
    for (const [g, { list, swaps }] of children) groups[g] = movedGroup(groups[g], list, swaps) ?? buildGroup(groups[g], list);
    return groups;
  }
}

// The group after rows that kept their state moved on (the usual progress event): its totals
// shift by the rows' differences, so its other rows need not be summed again. Null when a row's
// state changed, which can change the job's state and counts.
function movedGroup(group: TransferJobGroup, children: TransferRow[], swaps: ReadonlyArray<[TransferRow, TransferRow]>): TransferJobGroup | null {
  let transferredBytes = group.transferredBytes;
  let totalBytes = group.totalBytes;
  let speedBps = group.speedBps;
  for (const [before, after] of swaps) {
    if (shownState(before) !== shownState(after)) return null;
    transferredBytes += after.transferredBytes - before.transferredBytes;
    totalBytes += after.totalBytes - before.totalBytes;
    if (!isFinalState(after.state)) speedBps += after.speedBps - before.speedBps;
  }
  const remaining = Math.max(0, totalBytes - transferredBytes);
  return {
    ...group,
    children,
    transferredBytes,
    totalBytes,
    speedBps,
    etaSeconds: speedBps > 0 ? Math.ceil(remaining / speedBps) : null,
  };
}
