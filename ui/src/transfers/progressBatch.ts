// Progress events applied in batches. The shell sends one event per transfer on every tick of its
// forwarder; the hook keeps the newest event of each transfer and applies them all once per
// animation frame, so a tick costs one copy of the rows however many transfers it moved. Rows are
// found through an id → index map that lives as long as the rows keep their order: an applied
// batch replaces rows in place, so the map carries over to its result.
import { progressedRow } from './merge';
import type { TransferProgressEvent, TransferRow } from './types';
import { noHolds, type UserHolds } from './userHolds';

export class RowIndex {
  private rows: readonly TransferRow[] | null = null;
  private map = new Map<string, number>();

  of(rows: readonly TransferRow[]): ReadonlyMap<string, number> {
    if (rows !== this.rows) {
      this.map = new Map(rows.map((row, i) => [row.id, i]));
      this.rows = rows;
    }
    return this.map;
  }

  // `to` holds the rows of `from` in the same places.
  carry(from: readonly TransferRow[], to: readonly TransferRow[]): void {
    if (from === this.rows) this.rows = to;
  }
}

export interface AppliedProgress {
  rows: TransferRow[];
  // The rows that changed, by id (new objects, in the same places as the ones they replace).
  changed: Map<string, TransferRow>;
}

// The rows after the events (at most one per transfer); the same array when none changes a row.
export function applyProgress(
  rows: TransferRow[],
  events: Iterable<TransferProgressEvent>,
  index: RowIndex,
  holds: UserHolds = noHolds(),
): AppliedProgress {
  const places = index.of(rows);
  const changed = new Map<string, TransferRow>();
  let out: TransferRow[] | null = null;
  for (const event of events) {
    const at = places.get(event.transfer_id);
    if (at === undefined) continue;
    const row = (out ?? rows)[at];
    const next = progressedRow(row, event, holds);
    if (next === row) continue;
    out ??= rows.slice();
    out[at] = next;
    changed.set(next.id, next);
  }
  if (out === null) return { rows, changed };
  index.carry(rows, out);
  return { rows: out, changed };
}
