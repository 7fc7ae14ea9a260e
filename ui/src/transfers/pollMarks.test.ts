import { describe, expect, it } from 'vitest';

import { PollMarks } from './pollMarks';

describe('PollMarks', () => {
  it('holds an action against the poll in flight and earlier ones, not against later polls', () => {
    const marks = new PollMarks();
    const first = marks.send();
    marks.mark(['t1'], 'j1', null);
    expect([...marks.heldAgainst(first)].sort()).toEqual(['j1', 't1']);
    marks.answered(first);
    const second = marks.send();
    expect(marks.heldAgainst(second).size).toBe(0);
    marks.answered(second);
    // Marks made before any poll was sent hold only against nothing newer.
    expect(marks.heldAgainst(marks.send()).size).toBe(0);
  });
});
