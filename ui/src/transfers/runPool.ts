// Runs a task per item with at most `width` in flight; failures are counted, never raised.
export interface PoolResult {
  fulfilled: number;
  rejected: number;
}

export async function runPool<T>(items: readonly T[], width: number, task: (item: T) => Promise<unknown>): Promise<PoolResult> {
  const result: PoolResult = { fulfilled: 0, rejected: 0 };
  if (items.length === 0) return result;
  const wanted = Number.isFinite(width) ? Math.floor(width) : 1;
  const workers = Math.min(items.length, Math.max(1, wanted));
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next];
      next += 1;
      try {
        await task(item);
        result.fulfilled += 1;
      } catch {
        result.rejected += 1;
      }
    }
  };
  await Promise.all(Array.from({ length: workers }, worker));
  return result;
}
