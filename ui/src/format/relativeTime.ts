import { dateTimeFormat } from './intlCache';

// How long ago a service time stamp was, in the coarsest unit that fits; a week or more shows
// the date itself.
export interface RelativeTimeOptions {
  // Milliseconds since the epoch; the current time by default.
  now?: number;
  // The locale of the date form; the user's locale by default.
  locale?: string;
}

const SHORT_DATE: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric' };

export function formatRelativeTime(stamp: string | null | undefined, options: RelativeTimeOptions = {}): string {
  if (stamp === null || stamp === undefined || stamp === '') return '--';
  const time = new Date(stamp).getTime();
  if (Number.isNaN(time)) return '--';
  const now = options.now ?? Date.now();
  const elapsed = Math.floor((now - time) / 1000);
  // A stamp in the future (a clock ahead of ours) also reads "just now".
  if (elapsed < 60) return 'just now';
  if (elapsed < 3600) return `${Math.floor(elapsed / 60)}m ago`;
  if (elapsed < 86_400) return `${Math.floor(elapsed / 3600)}h ago`;
  if (elapsed < 604_800) return `${Math.floor(elapsed / 86_400)}d ago`;
  return dateTimeFormat(options.locale, SHORT_DATE).format(time);
}
