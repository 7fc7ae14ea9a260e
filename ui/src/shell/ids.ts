// Trims ids, drops blank ones and repeats; the first occurrence keeps its place.
export function cleanIds(ids: readonly unknown[] | null | undefined): string[] {
  const seen = new Set<string>();
  for (const raw of ids ?? []) {
    if (typeof raw !== 'string') continue;
    const id = raw.trim();
    if (id !== '') seen.add(id);
  }
  return [...seen];
}
