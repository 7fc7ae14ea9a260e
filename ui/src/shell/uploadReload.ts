// Which finished uploads the shell has not seen yet, with the room each went to (a job without a
// room counts as the shown room's, ''). One of the shown room restarts the reload timer; one of
// another room makes that room's cached listings stale.
interface JobLike {
  kind?: string | null;
  roomId?: string | null;
  children?: ReadonlyArray<{ id: string; state?: string | null }>;
}

export const UPLOAD_RELOAD_DELAY_MS = 500;

export interface CompletedUpload {
  id: string;
  roomId: string;
}

export function newlyCompletedUploads(jobs: readonly JobLike[], seen: ReadonlySet<string>): CompletedUpload[] {
  const found: CompletedUpload[] = [];
  for (const job of jobs) {
    if ((job.kind ?? '').toLowerCase() !== 'upload') continue;
    for (const row of job.children ?? []) {
      const state = (row.state ?? '').toLowerCase();
      if ((state === 'completed' || state === 'complete') && !seen.has(row.id)) found.push({ id: row.id, roomId: job.roomId ?? '' });
    }
  }
  return found;
}
