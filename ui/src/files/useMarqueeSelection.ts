// Rubber-band selection over a container of file and folder elements. A primary-button press on
// empty space starts a band (Shift, Ctrl or Cmd make it add to the selection, else it replaces
// it); the band follows the pointer anywhere in the window; on release `keysInBand(band)` names
// the keys the band covers, from the view's own geometry (a windowed view has most of its rows
// unrendered). A band under 3 px both ways is a click on empty space: it empties the selection in
// replace mode and does nothing in add mode.
//
// useMarqueeSelection(container, onSelect(keys, mode), keysInBand, disabled) returns the band to
// draw (viewport coordinates) or null. Only `Marquee` calls it, so a pointer move re-renders the
// rectangle alone.
import { useEffect, useRef, useState, type RefObject } from 'react';

import type { SelectionMode } from './types';

export interface MarqueeRectangle {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function rectangleBetween(x0: number, y0: number, x1: number, y1: number): MarqueeRectangle {
  const left = Math.min(x0, x1);
  const top = Math.min(y0, y1);
  return { left, top, width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
}

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

// Strict overlap on both axes: a box that only touches the band's edge is outside it.
export function overlaps(box: Box, band: MarqueeRectangle): boolean {
  return (
    box.left < band.left + band.width &&
    box.right > band.left &&
    box.top < band.top + band.height &&
    box.bottom > band.top
  );
}

const NO_BAND_SELECTOR = '[data-file-id], [data-folder-path], .folder-row, button, a, input, textarea';

export function useMarqueeSelection(
  container: RefObject<HTMLElement | null>,
  onSelect: (keys: string[], mode: SelectionMode) => void,
  keysInBand: (band: MarqueeRectangle) => string[],
  disabled = false,
): MarqueeRectangle | null {
  const [band, setBand] = useState<MarqueeRectangle | null>(null);
  const onSelectRef = useRef(onSelect);
  onSelectRef.current = onSelect;
  const keysRef = useRef(keysInBand);
  keysRef.current = keysInBand;

  useEffect(() => {
    const root = container.current;
    if (!root || disabled) return;
    let stopDrag: (() => void) | null = null;

    const onMouseDown = (event: MouseEvent) => {
      if (event.button !== 0) return;
      const target = event.target;
      // Vector icons and text nodes are not HTML elements; a press on them starts nothing.
      if (!(target instanceof HTMLElement) || target.closest(NO_BAND_SELECTOR)) return;
      event.preventDefault();
      const x0 = event.clientX;
      const y0 = event.clientY;
      const mode: SelectionMode = event.shiftKey || event.ctrlKey || event.metaKey ? 'add' : 'replace';
      setBand(rectangleBetween(x0, y0, x0, y0));

      const onMove = (move: MouseEvent) => setBand(rectangleBetween(x0, y0, move.clientX, move.clientY));
      const onUp = (up: MouseEvent) => {
        stop();
        window.getSelection()?.removeAllRanges();
        const final = rectangleBetween(x0, y0, up.clientX, up.clientY);
        if (final.width < 3 && final.height < 3) {
          if (mode === 'replace') onSelectRef.current([], 'replace');
          return;
        }
        onSelectRef.current(keysRef.current(final), mode);
      };
      const stop = () => {
        window.removeEventListener('mousemove', onMove);
        window.removeEventListener('mouseup', onUp);
        stopDrag = null;
        setBand(null);
      };
      stopDrag?.();
      stopDrag = stop;
      window.addEventListener('mousemove', onMove);
      window.addEventListener('mouseup', onUp);
    };

    root.addEventListener('mousedown', onMouseDown);
    return () => {
      root.removeEventListener('mousedown', onMouseDown);
      stopDrag?.();
    };
  }, [container, disabled]);

  return band;
}
