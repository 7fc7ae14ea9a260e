// Pause or Resume, and Cancel, for a row or a whole job. One press is one command: the second
// click of a double-click is not a press, and while a command of these buttons runs the pressed
// button keeps its place and its words (the row under it may already show the new state), so a
// second click can never land on its opposite.
import { Pause, Play, X } from 'lucide-react';
import { memo, useRef, useState, type MouseEvent } from 'react';

import { Button } from '../controls';
import type { TransferCommand } from './types';

export interface TransferActionsProps {
  // The toggle offers Resume when paused, else Pause; none at all without `toggle`.
  paused: boolean;
  toggle?: boolean;
  className: string;
  // Resolves (or returns) once the command has settled.
  onCommand: (command: TransferCommand) => Promise<void> | void;
}

const TOGGLE_TEXT = {
  pause_transfer: (
    <>
      <Pause size={13} aria-hidden="true" /> Pause
    </>
  ),
  resume_transfer: (
    <>
      <Play size={13} aria-hidden="true" /> Resume
    </>
  ),
};

export const TransferActions = memo(function TransferActions({ paused, toggle = true, className, onCommand }: TransferActionsProps) {
  const [pending, setPending] = useState<TransferCommand | null>(null);
  // Read by the handler: a second click may arrive before the pending state has rendered.
  const busy = useRef(false);
  const press = (command: TransferCommand) => (event: MouseEvent) => {
    if (event.detail > 1 || busy.current) return;
    busy.current = true;
    setPending(command);
    let running: Promise<void> | void;
    try {
      running = onCommand(command);
    } catch {
      running = undefined;
    }
    void Promise.resolve(running)
      .catch(() => undefined)
      .finally(() => {
        busy.current = false;
        setPending(null);
      });
  };
  const shown: TransferCommand =
    pending === 'pause_transfer' || pending === 'resume_transfer' ? pending : paused ? 'resume_transfer' : 'pause_transfer';
  const inert = pending !== null ? true : undefined;
  return (
    <div className={className}>
      {toggle ? (
        <Button variant="ghost" size="sm" aria-disabled={inert} onClick={press(shown)}>
          {TOGGLE_TEXT[shown]}
        </Button>
      ) : null}
      <Button variant="ghost" size="sm" aria-disabled={inert} onClick={press('cancel_transfer')}>
        <X size={13} aria-hidden="true" /> Cancel
      </Button>
    </div>
  );
});
