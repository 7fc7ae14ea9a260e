// The pause or cancel the user pressed, shown at once and kept until the native side reports that
// state or a final one. Only the user's own press holds a row: a "paused" that arrives in a poll or
// an event is shown as it is and gives way to the next report, so a resume that the native side
// has not acted on yet never pins a running row to "Paused".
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
}

const NO_HOLDS = new UserHolds();
export const noHolds = (): UserHolds => NO_HOLDS;
