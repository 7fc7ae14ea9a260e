// Keeps a live list from reordering under the user's hand. While `held`, the items keep the order
// they were last shown in: items still present stay in their places, new items follow at the end
// in the given order, and items that are gone drop out. When the hold ends, the given order
// applies again. Without this, rows re-sorted by live progress move between a user's two clicks,
// and the second click lands on another transfer.
import { useLayoutEffect, useRef } from 'react';

export function holdOrder<T>(items: readonly T[], keyOf: (item: T) => string, shownKeys: readonly string[]): T[] {
  const byKey = new Map(items.map((item) => [keyOf(item), item]));
  const out: T[] = [];
  for (const key of shownKeys) {
    const item = byKey.get(key);
    if (item === undefined) continue;
    out.push(item);
    byKey.delete(key);
  }
  for (const item of items) if (byKey.has(keyOf(item))) out.push(item);
  return out;
}

export function useHeldOrder<T>(items: readonly T[], keyOf: (item: T) => string, held: boolean): readonly T[] {
  const shown = useRef<readonly string[]>([]);
  const ordered = held ? holdOrder(items, keyOf, shown.current) : items;
  // A layout effect: the lists holding this render on every progress frame, and a passive
  // effect would cost each frame a task of its own.
  useLayoutEffect(() => {
    shown.current = ordered.map(keyOf);
  });
  return ordered;
}
