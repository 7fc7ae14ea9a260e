// The pause or cancel the user pressed, shown at once and kept until the native side reports that
// state or a final one. Only the user's own press holds a row: a "paused" that arrives in a poll or
// an event is shown as it is and gives way to the next report, so a resume that the native side
// has not acted on yet never pins a running row to "Paused". A held pause also ends when a poll
// says the native side no longer holds it: a resume from elsewhere (the tray's "Resume all") can
// take it back before the transfer reaches the check that would have reported it.
//
// The user's resume is held the same way, shown as queued: a poll can still read the row paused
// after the resume settled, until the job picks it up. It ends when a report says the transfer
// runs or has ended, or gives the pause a cause of its own (a pause the native side holds again,
// the network's or the service's wait).
import { isFinalState, lower } from './states';

export type HeldState = 'paused' | 'cancelled' | 'queued';

const RUNNING = new Set(['running', 'finalizing']);

export class UserHolds {
  private readonly holds = new Map<string, HeldState>();

  hold(id: string, state: HeldState): void {
    this.holds.set(id, state);
  }

  release(id: string): void {
    this.holds.delete(id);
  }

  // The state to show instead of `reported`, or undefined when the report stands. A report of
  // the held state (for a held resume: running or finalizing) or of a final one ends the hold.
  over(id: string, reported: string): HeldState | undefined {
    const held = this.holds.get(id);
    if (held === undefined) return undefined;
    const state = lower(reported);
    const reached = held === 'queued' ? RUNNING.has(state) : state === held;
    if (isFinalState(state) || reached) {
      this.holds.delete(id);
      return undefined;
    }
    return held;
  }

  // As over(), for a poll's row: `pauseHeld` is whether the poll names the row's pause as held by
  // the native side. Only polls sent after the user's command settled reach a held row (PollMarks
  // holds it against the others), so a pause the poll does not name was taken back.
  // `reason` is the poll's error text for the row.
  overPoll(id: string, reported: string, pauseHeld: boolean, reason: string | null = null): HeldState | undefined {
    const held = this.holds.get(id);
    const pausedWithCause = lower(reported) === 'paused' && (pauseHeld || (reason ?? '').trim() !== '');
    if ((!pauseHeld && held === 'paused') || (held === 'queued' && pausedWithCause)) {
      this.holds.delete(id);
      return undefined;
    }
    return this.over(id, reported);
  }
}

const NO_HOLDS = new UserHolds();
export const noHolds = (): UserHolds => NO_HOLDS;
