// Remaining time of a transfer, always rounded up so a nearly finished transfer never reads 0.
export function formatEta(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) {
    return '--';
  }
  if (seconds < 60) return `~${Math.ceil(seconds)}s`;
  if (seconds < 3600) {
    // Rounding the whole amount before splitting carries a rounded-up 60 s into the minutes
    // (119.5 s reads ~2m 00s, not ~1m 60s).
    const total = Math.ceil(seconds);
    if (total >= 3600) return hoursAndMinutes(total);
    const minutes = Math.floor(total / 60);
    const rest = total % 60;
    return `~${minutes}m ${String(rest).padStart(2, '0')}s`;
  }
  return hoursAndMinutes(seconds);
}

function hoursAndMinutes(seconds: number): string {
  // Same carry as above: a rounded-up 60 m becomes the next hour.
  const totalMinutes = Math.ceil(seconds / 60);
  return `~${Math.floor(totalMinutes / 60)}h ${totalMinutes % 60}m`;
}
