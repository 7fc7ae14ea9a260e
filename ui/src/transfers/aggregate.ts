// The one state a job card shows for all its transfers; the first rule that holds wins.
import { lower } from './states';

export function aggregateJobState(states: readonly string[]): string {
  if (states.length === 0) return 'queued';
  const s = states.map(lower);
  const all = (...names: string[]) => s.every((x) => names.includes(x));
  const any = (...names: string[]) => s.some((x) => names.includes(x));
  if (all('completed', 'complete')) return 'completed';
  if (all('cancelled', 'canceled')) return 'cancelled';
  if (all('failed', 'error')) return 'failed';
  if (any('running')) return 'running';
  if (any('finalizing')) return 'finalizing';
  if (any('preparing')) return 'preparing';
  if (any('paused')) return 'paused';
  if (any('waiting')) return 'waiting';
  if (any('failed', 'error', 'cancelled', 'canceled')) return 'mixed';
  if (any('queued')) return 'queued';
  return s[0];
}
