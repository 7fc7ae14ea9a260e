import { describe, expect, it } from 'vitest';

import { holdOrder } from './useHeldOrder';

describe('holdOrder', () => {
  const key = (s: string) => s;
  it.each([
    ['keeps the shown order against a re-sort', ['c', 'a', 'b'], ['a', 'b', 'c'], ['a', 'b', 'c']],
    ['drops what is gone and appends what is new, in the given order', ['d', 'c', 'e', 'a'], ['a', 'b', 'c'], ['a', 'c', 'd', 'e']],
    ['takes the given order when nothing was shown', ['b', 'a'], [], ['b', 'a']],
    ['gives nothing for nothing', [], ['a'], []],
  ])('%s', (_what, items, shown, expected) => {
    expect(holdOrder(items, key, shown)).toEqual(expected);
  });
});
