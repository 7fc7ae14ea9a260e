import { describe, expect, it } from 'vitest';

import { runPool } from './runPool';

async function widest(count: number, width: number) {
  let running = 0;
  let peak = 0;
  const result = await runPool(Array.from({ length: count }, (_, i) => i), width, async (i) => {
    running += 1;
    peak = Math.max(peak, running);
    await new Promise((ok) => setTimeout(ok, 1));
    running -= 1;
    if (i % 3 === 0) throw new Error('no');
  });
  return { peak, ...result };
}

describe('runPool', () => {
  it('answers zero counts for an empty list', async () => {
    expect(await runPool([], 8, async () => undefined)).toEqual({ fulfilled: 0, rejected: 0 });
  });

  it.each([
    [5, 0, 1],
    [5, 1.7, 1],
    [5, Number.NaN, 1],
    [5, Number.POSITIVE_INFINITY, 1],
    [3, 8, 3],
    [20, 8, 8],
  ])('%i items at width %d run at most %i at once and count failures', async (count, width, peak) => {
    const got = await widest(count, width);
    const rejected = Math.ceil(count / 3);
    expect(got).toEqual({ peak, fulfilled: count - rejected, rejected });
  });
});
