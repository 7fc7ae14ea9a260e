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

describe('PollMarks in flight', () => {
  it('holds a row against every poll while its command is in flight, and the polls sent before it settled', () => {
    const marks = new PollMarks();
    marks.sending('t1');
    const during = marks.send();
    expect(marks.heldAgainst(during).has('t1')).toBe(true);
    marks.answered(during);
    const sentBeforeSettle = marks.send();
    marks.settled('t1');
    expect(marks.heldAgainst(sentBeforeSettle).has('t1')).toBe(true);
    marks.answered(sentBeforeSettle);
    const after = marks.send();
    expect(marks.heldAgainst(after).has('t1')).toBe(false);
  });
});
