import { describe, expect, it } from 'vitest';

import { shownIndexes } from './useWindowRange';
import { type CellLayout, cellBox, columnsFor, contentHeight, indexesInBand, rangeInView } from './windowing';

// Three columns of 100 x 50 cells, 10 px apart: rows start at 0, 60, 120, …; 10 items, 4 rows.
const grid: CellLayout = { count: 10, columns: 3, cellWidth: 100, cellHeight: 50, gap: 10 };
const list: CellLayout = { count: 10_000, columns: 1, cellWidth: 700, cellHeight: 34, gap: 0 };
const band = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });

describe('windowed layout', () => {
  it('places cells row by row and is as tall as its rows', () => {
    expect(cellBox(grid, 4)).toEqual({ left: 110, top: 60, width: 100, height: 50 });
    expect(contentHeight(grid)).toBe(4 * 50 + 3 * 10);
    expect(contentHeight({ ...grid, count: 0 })).toBe(0);
  });

  it.each([
    ['the first screen', list, 0, 340, 0, { start: 0, end: 10 }],
    ['a screen in the middle, with margin', list, 34 * 5000 + 10, 34 * 5010 + 10, 2, { start: 4998, end: 5013 }],
    ['the end, clamped', list, 34 * 9995, 34 * 10_010, 5, { start: 9990, end: 10_000 }],
    ['a header still above the body', list, -31, 300, 0, { start: 0, end: 9 }],
    ['whole rows of the grid, the last one short', grid, 65, 500, 0, { start: 3, end: 10 }],
    ['an empty viewport', list, 0, 0, 3, { start: 0, end: 0 }],
  ])('%s', (_name, layout, top, bottom, margin, range) => {
    expect(rangeInView(layout, top, bottom, margin)).toEqual(range);
  });

  it.each([
    ['inside one cell', band(20, 10, 10, 10), [0]],
    ['across the gap into the next row and column', band(90, 40, 40, 30), [0, 1, 3, 4]],
    ['only in a gap', band(101, 51, 8, 8), []],
    ['touching a cell edge only', band(100, 0, 10, 50), []],
    ['over the short last row and past it', band(0, 175, 400, 300), [9]],
    ['offset by the body origin', band(1000 + 115, 2000 + 65, 5, 5), [4], 1000, 2000],
  ])('a band %s', (_name, rect, keys, originLeft = 0, originTop = 0) => {
    expect(indexesInBand(grid, rect, originLeft, originTop)).toEqual(keys);
  });

  it('fits as many columns of the minimum width as the width allows, at least one', () => {
    expect([columnsFor(0, 160, 8), columnsFor(159, 160, 8), columnsFor(328, 160, 8), columnsFor(327, 160, 8)]).toEqual([1, 1, 2, 1]);
  });

  it('renders the window and the pinned rows outside it, in order and once', () => {
    expect(shownIndexes({ start: 5, end: 8 }, [6, 900, 2, -1, 900, 20_000], 1000)).toEqual([2, 5, 6, 7, 900]);
  });
});
