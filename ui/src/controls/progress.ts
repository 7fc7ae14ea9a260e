// The fill in percent, capped at 100; nothing fills against a maximum of 0 or less.
export function progressPercent(value: number, max: number): number {
  if (!(max > 0) || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, (value / max) * 100));
}

// The value reported to assistive technology, kept inside 0..max.
export function progressNow(value: number, max: number): number {
  const top = max > 0 ? max : 0;
  if (!Number.isFinite(value)) return 0;
  return Math.min(top, Math.max(0, value));
}
