import { describe, expect, it } from 'vitest';

import { horizontalWheelDelta } from './ColumnView';
import { overlaps, rectangleBetween } from './useMarqueeSelection';

describe('rubber band geometry', () => {
  it('spans the two points whichever way the pointer went', () => {
    expect(rectangleBetween(50, 40, 10, 100)).toEqual({ left: 10, top: 40, width: 40, height: 60 });
  });

  const band = rectangleBetween(100, 100, 200, 200);
  it.each([
    ['inside', { left: 120, right: 180, top: 120, bottom: 180 }, true],
    ['covering it', { left: 0, right: 300, top: 0, bottom: 300 }, true],
    ['one pixel in on the left', { left: 0, right: 101, top: 150, bottom: 160 }, true],
    ['touching its left edge', { left: 0, right: 100, top: 150, bottom: 160 }, false],
    ['touching its bottom edge', { left: 150, right: 160, top: 200, bottom: 250 }, false],
    ['beside it, overlapping on one axis only', { left: 210, right: 260, top: 120, bottom: 180 }, false],
  ])('a box %s: %s', (_name, box, hit) => {
    expect(overlaps(box, band)).toBe(hit);
  });
});

describe('column view wheel', () => {
  it.each([
    [{ shiftKey: true, deltaX: 0, deltaY: 120 }, 120],
    [{ shiftKey: false, deltaX: -80, deltaY: 10 }, -80],
    [{ shiftKey: false, deltaX: 10, deltaY: 80 }, null],
    [{ shiftKey: false, deltaX: 40, deltaY: 40 }, null],
    [{ shiftKey: true, deltaX: 60, deltaY: 0 }, 60],
  ])('%j moves the scroller by %s', (event, delta) => {
    expect(horizontalWheelDelta(event)).toBe(delta);
  });
});
