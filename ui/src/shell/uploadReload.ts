// Which finished uploads of the shown room the shell has not seen yet; any new one restarts the
// reload timer.
interface JobLike {
  kind?: string | null;
  roomId?: string | null;
  children?: ReadonlyArray<{ id: string; state?: string | null }>;
}

export const UPLOAD_RELOAD_DELAY_MS = 500;

export function newlyCompletedUploads(
  jobs: readonly JobLike[],
  roomId: string,
  seen: ReadonlySet<string>,
): string[] {
  const found: string[] = [];
  for (const job of jobs) {
    if ((job.kind ?? '').toLowerCase() !== 'upload') continue;
    if (job.roomId && job.roomId !== roomId) continue;
    for (const row of job.children ?? []) {
      const state = (row.state ?? '').toLowerCase();
      if ((state === 'completed' || state === 'complete') && !seen.has(row.id)) found.push(row.id);
    }
  }
  return found;
}
