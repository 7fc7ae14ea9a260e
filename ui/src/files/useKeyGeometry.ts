// The view's half of the file browser's keyboard: answers, at a key press, how many items make a
// row and how many whole rows the scroller shows below its sticky header (its scroll padding).
import { type RefObject, useLayoutEffect } from 'react';

import type { KeyGeometry, KeyGeometrySource } from './viewTypes';

export function useKeyGeometry(
  source: KeyGeometrySource | undefined,
  scroller: RefObject<HTMLElement | null>,
  columns: number,
  rowPitch: number,
): void {
  useLayoutEffect(() => {
    if (!source) return;
    const read = (): KeyGeometry => {
      const el = scroller.current;
      const header = el ? parseFloat(getComputedStyle(el).scrollPaddingTop) || 0 : 0;
      const band = el ? el.clientHeight - header : 0;
      return { columns, pageRows: Math.max(1, Math.floor(band / rowPitch)) };
    };
    source.current = read;
    return () => {
      if (source.current === read) source.current = null;
    };
  }, [source, scroller, columns, rowPitch]);
}
