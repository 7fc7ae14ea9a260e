// Orders user actions against queue_status polls. Polls are numbered as they are sent; an action
// marks its rows and jobs with the number of the newest poll sent so far. The answer to a poll
// numbered n predates every mark of n or more, so those ids are held against it. Only one poll is
// in flight at a time and answers arrive in order, so a mark is dropped once a later poll has
// answered.
//
// A row whose command is still on its way (a job-wide action sends 8 at a time, so the last rows
// wait for the first) is held against every poll until the command settles, and is marked again
// then: an answer to a poll sent before the native side acted predates the action too.
export class PollMarks {
  private sent = 0;
  private readonly marks = new Map<string, number>();
  private readonly inFlight = new Map<string, number>();

  // The number of the poll being sent.
  send(): number {
    this.sent += 1;
    return this.sent;
  }

  // Row and job ids the user acted on now (null and undefined ids are skipped).
  mark(ids: Iterable<string>, ...jobIds: Array<string | null | undefined>): void {
    for (const id of ids) this.marks.set(id, this.sent);
    for (const id of jobIds) if (id) this.marks.set(id, this.sent);
  }

  // The command for `id` has been sent and not yet answered.
  sending(id: string): void {
    this.inFlight.set(id, (this.inFlight.get(id) ?? 0) + 1);
  }

  // The command for `id` has settled (either way).
  settled(id: string): void {
    const left = (this.inFlight.get(id) ?? 1) - 1;
    if (left > 0) this.inFlight.set(id, left);
    else this.inFlight.delete(id);
    this.marks.set(id, this.sent);
  }

  // The ids an answer to poll `n` must not change.
  heldAgainst(n: number): ReadonlySet<string> {
    const held = new Set<string>(this.inFlight.keys());
    for (const [id, mark] of this.marks) if (mark >= n) held.add(id);
    return held;
  }

  // Poll `n` has been applied: marks older than it no longer hold anything.
  answered(n: number): void {
    for (const [id, mark] of this.marks) if (mark < n) this.marks.delete(id);
  }
}
