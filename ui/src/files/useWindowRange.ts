// Which items of a windowed view are on screen, plus a margin: follows the scroller's position
// and size and the body's width. `body` is the element the cells are laid out in, inside
// `scroller`; `layoutFor(width)` gives the layout for a body of that width. The layout is read
// only from the scroller's scroll events and from resizes, never after a render (that would
// force a layout of the page on every keystroke); the viewport is state only when the rows to
// render change, so scrolling within the margin renders nothing.
import { type RefObject, useLayoutEffect, useRef, useState } from 'react';

import { type CellLayout, type IndexRange, rangeInView } from './windowing';

export interface WindowRange extends IndexRange {
  // The body's measured inner width, 0 before the first measure.
  width: number;
}

interface Viewport {
  // The visible band in body coordinates, and the body's inner width.
  top: number;
  height: number;
  width: number;
}

const UNMEASURED: Viewport = { top: 0, height: 0, width: 0 };

export function useWindowRange(
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
  layoutFor: (width: number) => CellLayout,
  marginRows: number,
): WindowRange {
  const [viewport, setViewport] = useState<Viewport>(UNMEASURED);
  const layoutRef = useRef(layoutFor);
  layoutRef.current = layoutFor;
  const shown = useRef(viewport);
  shown.current = viewport;

  useLayoutEffect(() => {
    const outer = scroller.current;
    const inner = body.current;
    if (!outer || !inner) return;
    // Where the body starts in the scroller's content (below a header), read on resizes only.
    let offset = 0;
    let width = 0;
    const range = (vp: Viewport) => rangeInView(layoutRef.current(vp.width), vp.top, vp.top + vp.height, marginRows);
    const update = () => {
      const next = { top: outer.scrollTop - offset, height: outer.clientHeight, width };
      const prev = shown.current;
      const a = range(prev);
      const b = range(next);
      if (a.start === b.start && a.end === b.end && prev.width === next.width && prev.height === next.height) return;
      shown.current = next;
      setViewport(next);
    };
    const measure = () => {
      offset = inner.getBoundingClientRect().top - outer.getBoundingClientRect().top - outer.clientTop + outer.scrollTop;
      width = inner.clientWidth;
      update();
    };
    measure();
    outer.addEventListener('scroll', update, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(outer);
    observer.observe(inner);
    return () => {
      outer.removeEventListener('scroll', update);
      observer.disconnect();
    };
  }, [scroller, body, marginRows]);

  const range = rangeInView(layoutFor(viewport.width), viewport.top, viewport.top + viewport.height, marginRows);
  return { ...range, width: viewport.width };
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
