import { describe, expect, it } from 'vitest';

import { toastPlacement } from './placement';

const view = { width: 1280, height: 860 };
const box = (top: number, bottom: number, left = 260, right = 1268) => ({ top, bottom, left, right });

describe('toastPlacement', () => {
  it.each([
    ['nothing to avoid: the corner', null, { bottom: 16, maxHeight: 828 }],
    ['a drawer along the bottom: just above it', box(600, 848), { bottom: 268, maxHeight: 576 }],
    ['an area beside the stack: the corner', box(600, 848, 0, 700), { bottom: 16, maxHeight: 828 }],
    ['an area scrolled above the window: the corner', box(-300, 10), { bottom: 16, maxHeight: 828 }],
    ['an area near the top: below it', box(20, 200), { bottom: 16, maxHeight: 636 }],
    ['an area filling the window: the corner after all', box(30, 830), { bottom: 16, maxHeight: 828 }],
  ])('%s', (_what, avoid, expected) => {
    expect(toastPlacement(view, avoid)).toEqual(expected);
  });
});
