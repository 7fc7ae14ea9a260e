import { afterEach, describe, expect, it, vi } from 'vitest';

import { fetchPendingDeepZeziIntents, onDeepZeziError, onDeepZeziOpen, onTransferProgress } from './events';
import { stubWindow } from './testSupport';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function emit(event: string, payload: unknown): void {
  (window as unknown as { __lanternwickEmit: (e: string, t: string) => void }).__lanternwickEmit(
    event,
    JSON.stringify(payload),
  );
}

describe('outside the desktop application', () => {
  it('subscriptions resolve to do-nothing unsubscribers and no intents are fetched', async () => {
    for (const window of [false, true]) {
      if (window) stubWindow();
      for (const subscribe of [onTransferProgress, onDeepZeziOpen, onDeepZeziError]) {
        const unsubscribe = await subscribe(() => undefined);
        expect(unsubscribe()).toBeUndefined();
      }
      expect(await fetchPendingDeepZeziIntents()).toEqual([]);
    }
  });
});

describe('inside the desktop application', () => {
  it('a deep-link error reaches the handler as two texts with defaults for what is missing', async () => {
    stubWindow({ desktop: () => null });
    const seen: [string, string][] = [];
    await onDeepZeziError((rawUrl, reason) => seen.push([rawUrl, reason]));
    emit('deep-link-error', { rawUrl: 'quarrytide://x?token=%5Bredacted%5D', reason: 'unknown action' });
    emit('deep-link-error', {});
    emit('deep-link-error', { rawUrl: 7, reason: '' });
    expect(seen).toEqual([
      ['quarrytide://x?token=%5Bredacted%5D', 'unknown action'],
      ['', 'Unknown error'],
      ['', 'Unknown error'],
    ]);
  });

  it('a refused listen still resolves to an unsubscriber', async () => {
    stubWindow({
      desktop: () => {
        throw new Error('Command plugin:event|listen not allowed by ACL');
      },
    });
    expect(typeof (await onTransferProgress(() => undefined))).toBe('function');
  });

  it('fetches the waiting intents, and answers none with a warning when that fails', async () => {
    const intent = { action: 'room', slug: 'abc', subroom: null, token: null, server: null, launchToken: null, mediaIds: [], rawUrl: 'quarrytide://room/abc' };
    const w = stubWindow({ desktop: () => [intent] });
    expect(await fetchPendingDeepZeziIntents()).toEqual([intent]);
    expect(w.calls.map((c) => c.cmd)).toEqual(['current_deep_zezi_intents']);

    stubWindow({
      desktop: () => {
        throw new Error('read current deep link failed: gone');
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(await fetchPendingDeepZeziIntents()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('current_deep_zezi_intents failed', expect.objectContaining({ rawMessage: 'read current deep link failed: gone' }));
  });
});
