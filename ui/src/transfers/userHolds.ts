// The pause or cancel the user pressed, shown at once and kept until the native side reports that
// state or a final one. Only the user's own press holds a row: a "paused" that arrives in a poll or
// an event is shown as it is and gives way to the next report, so a resume that the native side
// has not acted on yet never pins a running row to "Paused". A held pause also ends when a poll
// says the native side no longer holds it: a resume from elsewhere (the tray's "Resume all") can
// take it back before the transfer reaches the check that would have reported it.
import { isFinalState, lower } from './states';

export type HeldState = 'paused' | 'cancelled';

export class UserHolds {
  private readonly holds = new Map<string, HeldState>();

  hold(id: string, state: HeldState): void {
    this.holds.set(id, state);
  }

  release(id: string): void {
    this.holds.delete(id);
  }

  // The state to show instead of `reported`, or undefined when the report stands. A report of
  // the held state or of a final one ends the hold.
  over(id: string, reported: string): HeldState | undefined {
    const held = this.holds.get(id);
    if (held === undefined) return undefined;
    const state = lower(reported);
    if (isFinalState(state) || state === held) {
      this.holds.delete(id);
      return undefined;
    }
    return held;
  }

  // As over(), for a poll's row: `pauseHeld` is whether the poll names the row's pause as held by
  // the native side. Only polls sent after the user's command settled reach a held row (PollMarks
  // holds it against the others), so a pause the poll does not name was taken back.
  overPoll(id: string, reported: string, pauseHeld: boolean): HeldState | undefined {
    if (!pauseHeld && this.holds.get(id) === 'paused') {
      this.holds.delete(id);
      return undefined;
    }
    return this.over(id, reported);
  }
}

const NO_HOLDS = new UserHolds();
export const noHolds = (): UserHolds => NO_HOLDS;
