// Which items of a windowed view are on screen, plus a margin: follows the scroller's position
// and size and the body's width. `body` is the element the cells are laid out in, inside
// `scroller`; `layoutFor(width)` gives the layout for a body of that width. The range is state
// only when it changes, so scrolling within the margin renders nothing.
import { type RefObject, useCallback, useLayoutEffect, useRef, useState } from 'react';

import { type CellLayout, type IndexRange, rangeInView } from './windowing';

export interface WindowRange extends IndexRange {
  // The body's measured inner width, 0 before the first measure.
  width: number;
}

const NOTHING: WindowRange = { start: 0, end: 0, width: 0 };

export function useWindowRange(
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
  layoutFor: (width: number) => CellLayout,
  marginRows: number,
): WindowRange {
  const [range, setRange] = useState<WindowRange>(NOTHING);
  const layoutRef = useRef(layoutFor);
  layoutRef.current = layoutFor;

  const measure = useCallback(() => {
    const outer = scroller.current;
    const inner = body.current;
    if (!outer || !inner) return;
    const width = inner.clientWidth;
    // How far the body's top has gone above the scroller's top edge: negative while the body
    // still starts below it (a header above the rows).
    const top = outer.getBoundingClientRect().top + outer.clientTop - inner.getBoundingClientRect().top;
    const next = rangeInView(layoutRef.current(width), top, top + outer.clientHeight, marginRows);
    setRange((prev) =>
      prev.start === next.start && prev.end === next.end && prev.width === width ? prev : { ...next, width },
    );
  }, [scroller, body, marginRows]);

  // Every render may bring another item count or layout; measuring is cheap and sets no state
  // when nothing moved.
  useLayoutEffect(measure);

  useLayoutEffect(() => {
    const outer = scroller.current;
    const inner = body.current;
    if (!outer || !inner) return;
    outer.addEventListener('scroll', measure, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(outer);
    observer.observe(inner);
    return () => {
      outer.removeEventListener('scroll', measure);
      observer.disconnect();
    };
  }, [scroller, body, measure]);

  return range;
}

// The indexes to render: the window, and the few items that must stay mounted wherever they are
// (the focused or renamed row), in order and each once.
export function shownIndexes(range: IndexRange, pinned: ReadonlyArray<number>, count: number): number[] {
  const shown: number[] = [];
  for (let i = range.start; i < Math.min(range.end, count); i += 1) shown.push(i);
  const extra = pinned.filter((i) => i >= 0 && i < count && (i < range.start || i >= range.end));
  if (extra.length === 0) return shown;
  return [...new Set([...shown, ...extra])].sort((a, b) => a - b);
}
