// The geometry of a windowed view: items laid out in rows of equal cells (one column in the list
// and column views, a measured number of columns in the grid). Everything here is arithmetic on
// that layout, so the views can tell which items are on screen, where one sits and which a
// rubber band covers without asking the DOM for rows that may not be rendered.
import type { MarqueeRectangle } from './useMarqueeSelection';

export interface CellLayout {
  count: number;
  columns: number;
  cellWidth: number;
  cellHeight: number;
  // Space between cells, across and down.
  gap: number;
}

// Top-left corner and size of one cell, relative to the top-left of the laid-out body.
export interface CellBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function rowsOf(layout: CellLayout): number {
  return layout.count <= 0 ? 0 : Math.ceil(layout.count / Math.max(1, layout.columns));
}

export function contentHeight(layout: CellLayout): number {
  const rows = rowsOf(layout);
  return rows === 0 ? 0 : rows * layout.cellHeight + (rows - 1) * layout.gap;
}

export function cellBox(layout: CellLayout, index: number): CellBox {
  const columns = Math.max(1, layout.columns);
  const row = Math.floor(index / columns);
  const column = index % columns;
  return {
    left: column * (layout.cellWidth + layout.gap),
    top: row * (layout.cellHeight + layout.gap),
    width: layout.cellWidth,
    height: layout.cellHeight,
  };
}

// How many cells of at least `minWidth` fit across `width`, at least one.
export function columnsFor(width: number, minWidth: number, gap: number): number {
  if (!(width > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (minWidth + gap)));
}

// The width each of `columns` cells takes so that they fill `width` exactly.
export function cellWidthFor(width: number, columns: number, gap: number): number {
  return Math.max(0, (width - (columns - 1) * gap) / columns);
}

export interface IndexRange {
  // First index shown and one past the last.
  start: number;
  end: number;
}

// The items whose rows meet the band from `top` to `bottom` (body coordinates), widened by
// `margin` rows on each side.
export function rangeInView(layout: CellLayout, top: number, bottom: number, margin: number): IndexRange {
  const rows = rowsOf(layout);
  if (rows === 0 || bottom <= top) return { start: 0, end: 0 };
  const pitch = layout.cellHeight + layout.gap;
  const firstRow = Math.max(0, Math.floor(top / pitch) - margin);
  const lastRow = Math.min(rows - 1, Math.floor(Math.max(0, bottom - 1) / pitch) + margin);
  if (firstRow > lastRow) return { start: 0, end: 0 };
  const columns = Math.max(1, layout.columns);
  return { start: firstRow * columns, end: Math.min(layout.count, (lastRow + 1) * columns) };
}

// The indexes of the cells a band strictly overlaps, in order. The band is in viewport
// coordinates; `originLeft` and `originTop` are where the body's top-left corner is on screen.
// A cell that only touches the band's edge is outside it.
export function indexesInBand(
  layout: CellLayout,
  band: MarqueeRectangle,
  originLeft: number,
  originTop: number,
): number[] {
  const left = band.left - originLeft;
  const right = left + band.width;
  const top = band.top - originTop;
  const bottom = top + band.height;
  const rows = rowsOf(layout);
  if (rows === 0 || band.width <= 0 || band.height <= 0) return [];
  const pitch = layout.cellHeight + layout.gap;
  const firstRow = Math.max(0, Math.floor(top / pitch));
  const lastRow = Math.min(rows - 1, Math.floor(bottom / pitch));
  const columns = Math.max(1, layout.columns);
  const hits: number[] = [];
  for (let row = firstRow; row <= lastRow; row += 1) {
    const cellTop = row * pitch;
    if (!(cellTop < bottom && cellTop + layout.cellHeight > top)) continue;
    for (let column = 0; column < columns; column += 1) {
      const index = row * columns + column;
      if (index >= layout.count) break;
      const cellLeft = column * (layout.cellWidth + layout.gap);
      if (cellLeft < right && cellLeft + layout.cellWidth > left) hits.push(index);
    }
  }
  return hits;
}
