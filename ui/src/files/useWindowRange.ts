// Which items of a windowed view are on screen, plus a margin: follows the scroller's position
// and size and the body's width. `body` is the element the cells are laid out in, inside
// `scroller`; `layoutFor(width)` gives the layout for a body of that width. The layout is read
// only from the scroller's scroll events and from resizes, never after a render (that would
// force a layout of the page on every keystroke); the viewport is state only when the rows to
// render change, so scrolling within the margin renders nothing.
//
// The place is kept as the user expects it: when `resetKey` changes (another folder is shown) the
// scroller goes back to its top, and when the body's width changes (a grid that reflows its
// columns) the item at `anchorIndex` (the active one) keeps its distance from the top of the view
// while it is in view, else the first item in view does.
import { type RefObject, useLayoutEffect, useRef, useState } from 'react';

import { type CellLayout, cellBox, type IndexRange, rangeInView } from './windowing';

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

export interface PlaceKeeping {
  resetKey?: string;
  anchorIndex?: number;
}

// An item and how far below the top of the view it stood before a reflow.
interface Anchor {
  index: number;
  offset: number;
}

// The item to hold in place across a reflow: the preferred one while any of it is in view, else
// the first item in view; null when nothing is laid out.
function anchorOf(layout: CellLayout, top: number, height: number, preferred: number): Anchor | null {
  if (layout.count <= 0 || height <= 0) return null;
  let index = rangeInView(layout, top, top + height, 0).start;
  if (preferred >= 0 && preferred < layout.count) {
    const box = cellBox(layout, preferred);
    if (box.top < top + height && box.top + box.height > top) index = preferred;
  }
  return { index, offset: cellBox(layout, index).top - top };
}

export function useWindowRange(
  scroller: RefObject<HTMLElement | null>,
  body: RefObject<HTMLElement | null>,
  layoutFor: (width: number) => CellLayout,
  marginRows: number,
  { resetKey = '', anchorIndex = -1 }: PlaceKeeping = {},
): WindowRange {
  const [viewport, setViewport] = useState<Viewport>(UNMEASURED);
  const layoutRef = useRef(layoutFor);
  layoutRef.current = layoutFor;
  const shown = useRef(viewport);
  shown.current = viewport;
  const anchorRef = useRef(anchorIndex);
  anchorRef.current = anchorIndex;
  // Set by a width change, applied once the new layout is rendered (the body has its new height).
  const reflow = useRef<Anchor | null>(null);
  // The body's offset in the scroller and a re-read of the view, for the effects below.
  const live = useRef({ offset: 0, update: () => undefined as void });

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
      const before = { width, top: outer.scrollTop - offset };
      offset = inner.getBoundingClientRect().top - outer.getBoundingClientRect().top - outer.clientTop + outer.scrollTop;
      width = inner.clientWidth;
      live.current.offset = offset;
      if (before.width > 0 && width !== before.width) {
        reflow.current = anchorOf(layoutRef.current(before.width), before.top, outer.clientHeight, anchorRef.current);
      }
      update();
    };
    live.current.update = update;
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

  // After a reflow: the anchor back at its distance from the top of the view.
  useLayoutEffect(() => {
    const anchor = reflow.current;
    const outer = scroller.current;
    reflow.current = null;
    if (!anchor || !outer) return;
    const layout = layoutRef.current(viewport.width);
    if (anchor.index >= layout.count) return;
    outer.scrollTop = Math.max(0, live.current.offset + cellBox(layout, anchor.index).top - anchor.offset);
    live.current.update();
  }, [scroller, viewport.width]);

  // Another folder starts at the top, whatever the previous one was scrolled to.
  const shownKey = useRef(resetKey);
  useLayoutEffect(() => {
    if (shownKey.current === resetKey) return;
    shownKey.current = resetKey;
    const outer = scroller.current;
    if (!outer || outer.scrollTop === 0) return;
    outer.scrollTop = 0;
    live.current.update();
  }, [scroller, resetKey]);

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
