import type { BadgeVariant } from './Badge';

// How a transfer or job state reads as a badge. States arrive in any case ("Running" from
// progress events, "running" from the queue), so they are compared lower-cased.
const TABLE: Record<string, readonly [BadgeVariant, string]> = {
  completed: ['success', 'Completed'],
  complete: ['success', 'Completed'],
  failed: ['error', 'Failed'],
  error: ['error', 'Failed'],
  paused: ['warning', 'Paused'],
  waiting: ['info', 'Waiting'],
  mixed: ['warning', 'Mixed'],
  preparing: ['info', 'Preparing'],
  finalizing: ['info', 'Finalizing'],
  cancelled: ['default', 'Cancelled'],
  canceled: ['default', 'Cancelled'],
  uploading: ['info', 'Uploading'],
  downloading: ['info', 'Running'],
  running: ['info', 'Running'],
  queued: ['default', 'Queued'],
};

export function statusBadgeOf(state: string | null | undefined): { variant: BadgeVariant; text: string } {
  // A record without a state yet reads as an empty default badge rather than failing the view.
  const text = state ?? '';
  const key = text.toLowerCase();
  const entry = Object.prototype.hasOwnProperty.call(TABLE, key) ? TABLE[key] : undefined;
  return entry ? { variant: entry[0], text: entry[1] } : { variant: 'default', text };
}
