import { expect, it } from 'vitest';

import { dedupeRooms } from './rooms';

it('keeps answer order and drops gaps, id-less, inactive, deleted and repeated rooms', () => {
  const list = [null, { id: 'a', name: 'A' }, { name: 'no id' }, { id: 'b', isActive: false }, { id: 'c', deletedAt: '2026-01-01' }, { id: 'a', name: 'A again' }, { id: 'd', isActive: true, deletedAt: null }];
  expect(dedupeRooms(list).map((r) => `${r.id}:${r.name ?? ''}`)).toEqual(['a:A', 'd:']);
  expect(dedupeRooms(undefined)).toEqual([]);
});
