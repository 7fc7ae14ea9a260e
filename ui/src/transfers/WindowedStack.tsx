// A scrolling column of items of differing heights (the drawer's job cards, some expanded) that
// renders only those on screen plus a margin. Each rendered item is measured and its height kept
// by key; items never rendered count as `estimate` pixels. Items sit `gap` pixels apart.
import { type ReactNode, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';

import './windowedStack.css';

export interface WindowedStackProps<T> {
  className: string;
  items: readonly T[];
  keyOf: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  estimate: number;
  gap: number;
  // Pixels rendered beyond each edge of the visible area.
  margin?: number;
}

// The first index whose item ends below `y`: items before it lie wholly above.
export function firstEndingBelow(tops: ArrayLike<number>, heights: ArrayLike<number>, y: number): number {
  let lo = 0;
  let hi = tops.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function WindowedStack<T>({ className, items, keyOf, renderItem, estimate, gap, margin = 400 }: WindowedStackProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 0 });
  const [version, setVersion] = useState(0);
  // Whether the user's last scroll left the view at the end of the list. Items measured there
  // for the first time are seldom exactly `estimate` tall, and the list would otherwise end
  // short of its last item (or past it) after a scroll to the end.
  const atEnd = useRef(false);
  const pinToEnd = useRef(false);

  const keys = useMemo(() => items.map(keyOf), [items, keyOf]);
  // Recomputed when an item is measured anew (version) as well as when the items change.
  const { tops, heights, total } = useMemo(() => {
    void version;
    const t = new Float64Array(keys.length);
    const hs = new Float64Array(keys.length);
    let y = 0;
    keys.forEach((key, i) => {
      t[i] = y;
      hs[i] = measured.current.get(key) ?? estimate;
      y += hs[i] + gap;
    });
    return { tops: t, heights: hs, total: Math.max(0, y - gap) };
  }, [keys, estimate, gap, version]);

  const readView = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    atEnd.current = el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
    setView((prev) =>
      prev.top === el.scrollTop && prev.height === el.clientHeight ? prev : { top: el.scrollTop, height: el.clientHeight },
    );
  }, []);

  const observer = useMemo(
    () =>
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const entry of entries) {
              const el = entry.target as HTMLElement;
              const key = el.dataset.stackKey;
              if (key === undefined) continue;
              const height = el.offsetHeight;
              const before = measured.current.get(key);
              if (before !== height) {
                // Only a first measure: a card the user expands at the end keeps its place.
                if (before === undefined && atEnd.current) pinToEnd.current = true;
                measured.current.set(key, height);
                changed = true;
              }
            }
            if (changed) setVersion((v) => v + 1);
          }),
    [],
  );

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    readView();
    el.addEventListener('scroll', readView, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(readView);
    resize?.observe(el);
    return () => {
      el.removeEventListener('scroll', readView);
      resize?.disconnect();
      observer?.disconnect();
    };
  }, [readView, observer]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!pinToEnd.current || !el) return;
    pinToEnd.current = false;
    el.scrollTop = el.scrollHeight;
  }, [version]);

  // Forget the heights of items that left the list, so the map stays as large as the list.
  useLayoutEffect(() => {
    if (measured.current.size <= keys.length) return;
    const live = new Set(keys);
    for (const key of measured.current.keys()) if (!live.has(key)) measured.current.delete(key);
  }, [keys]);

  // Before the first measure the visible height is unknown: render a screenful of estimates.
  const visible = view.height > 0 ? view.height : estimate * 8;
  const start = firstEndingBelow(tops, heights, view.top - margin);
  let end = start;
  while (end < keys.length && tops[end] < view.top + visible + margin) end += 1;

  const attach = useCallback(
    (el: HTMLDivElement | null) => {
      if (!el || !observer) return;
      observer.observe(el);
      return () => observer.unobserve(el);
    },
    [observer],
  );

  const shown: ReactNode[] = [];
  for (let i = start; i < end; i += 1) {
    shown.push(
      <div key={keys[i]} ref={attach} data-stack-key={keys[i]} className="windowed-stack-item" style={{ top: tops[i] }}>
        {renderItem(items[i])}
      </div>,
    );
  }
  return (
    <div ref={scroller} className={className}>
      <div className="windowed-stack" style={{ height: total }}>
        {shown}
      </div>
    </div>
  );
}
