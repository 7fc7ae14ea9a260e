import { describe, expect, it } from 'vitest';

import type { Listing } from './folderModel';
import { ListingCache } from './listingCache';

const listing = (n: number): Listing => ({ files: [{ id: `f${n}`, originalName: `${n}.mov` }], folders: [], truncated: false });

describe('ListingCache', () => {
  it('keeps the most recently used listings and drops the oldest beyond its size', () => {
    const cache = new ListingCache(3);
    for (const n of [1, 2, 3]) cache.set(`k${n}`, listing(n));
    expect(cache.get('k1')?.files[0].id).toBe('f1'); // k1 is now the newest
    cache.set('k4', listing(4)); // drops k2, the least recently used
    expect(cache.size).toBe(3);
    expect(cache.get('k2')).toBeUndefined();
    expect(['k1', 'k3', 'k4'].map((k) => cache.get(k)?.files[0].id)).toEqual(['f1', 'f3', 'f4']);
    cache.set('k3', listing(30)); // a repeated key replaces, it does not grow the cache
    expect(cache.size).toBe(3);
    expect(cache.get('k3')?.files[0].id).toBe('f30');
  });

  it('rewrites only the listings under the prefix', () => {
    const cache = new ListingCache(4);
    cache.set('a\u0000', listing(1));
    cache.set('a\u0000x', listing(2));
    cache.set('b\u0000', listing(3));
    cache.update('a\u0000', (l) => ({ ...l, truncated: true }));
    expect(['a\u0000', 'a\u0000x', 'b\u0000'].map((k) => cache.get(k)?.truncated)).toEqual([true, true, false]);
    cache.forget('a\u0000', 'a\u0000x');
    expect(['a\u0000', 'a\u0000x', 'b\u0000'].map((k) => cache.get(k) !== undefined)).toEqual([false, true, true]);
    cache.forget('b\u0000');
    expect(cache.size).toBe(1);
  });
});
