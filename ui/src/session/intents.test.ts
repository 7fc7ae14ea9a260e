import { describe, expect, it } from 'vitest';

import {
  cleanIntent,
  intentKey,
  isClaimableDownload,
  rememberIntentKey,
  repeatsRecentError,
  RECENT_INTENT_KEYS,
  REPEATED_ERROR_WINDOW_MS,
} from './intents';

describe('intentKey', () => {
  it('is the raw URL when there is one, else the six parts joined with "|"', () => {
    expect(intentKey({ action: 'download', rawUrl: 'quarrytide://x?a=1', server: 's' })).toBe('quarrytide://x?a=1');
    expect(
      intentKey({ action: 'Download', server: 'https://h', launchToken: 't', slug: null, mediaIds: ['m1', 'm2'], rawUrl: '' }),
    ).toBe('Download|https://h|t|||m1,m2');
    expect(intentKey({})).toBe('|||||');
  });
});

describe('repeatsRecentError', () => {
  it('drops the same error inside the window and lets it through again after it', () => {
    const recent = new Map<string, number>();
    expect(repeatsRecentError(recent, 'a', 1000)).toBe(false);
    expect(repeatsRecentError(recent, 'a', 1000 + REPEATED_ERROR_WINDOW_MS - 1)).toBe(true);
    expect(repeatsRecentError(recent, 'b', 1001)).toBe(false);
    expect(repeatsRecentError(recent, 'a', 1000 + REPEATED_ERROR_WINDOW_MS)).toBe(false);
    expect([...recent.keys()]).toEqual(['b', 'a']);
  });
});

describe('rememberIntentKey', () => {
  it('drops a repeated key and forgets the oldest past 25 keys', () => {
    const recent: string[] = [];
    expect(rememberIntentKey(recent, 'k0')).toBe(true);
    expect(rememberIntentKey(recent, 'k0')).toBe(false);
    for (let i = 1; i <= RECENT_INTENT_KEYS; i += 1) expect(rememberIntentKey(recent, `k${i}`)).toBe(true);
    expect(recent).toHaveLength(RECENT_INTENT_KEYS);
    // k0 was the 26th key back: accepted again; k1 is still remembered.
    expect(rememberIntentKey(recent, 'k1')).toBe(false);
    expect(rememberIntentKey(recent, 'k0')).toBe(true);
  });
});

describe('cleanIntent', () => {
  it('lower-cases the action, turns missing or empty texts into null and keeps only a list of ids', () => {
    expect(
      cleanIntent({ action: 'DOWNLOAD', slug: '', subroom: null, token: 'tok', server: 'https://h', mediaIds: 'm1', rawUrl: '' }),
    ).toEqual({
      action: 'download',
      slug: null,
      subroom: null,
      token: 'tok',
      server: 'https://h',
      launchToken: null,
      mediaIds: [],
    });
    expect(cleanIntent({ action: 'room', mediaIds: ['a', 7], rawUrl: 'quarrytide://room/a' })).toMatchObject({
      mediaIds: ['a', '7'],
      rawUrl: 'quarrytide://room/a',
    });
  });

  it('refuses actions the front end does not handle', () => {
    for (const action of ['share', '', undefined, 'login ']) expect(cleanIntent({ action })).toBeNull();
  });
});

describe('isClaimableDownload', () => {
  it('needs a download with both a server and a launch token', () => {
    const base = cleanIntent({ action: 'download', server: 'https://h', launchToken: 't' });
    expect(isClaimableDownload(base)).toBe(true);
    expect(isClaimableDownload(cleanIntent({ action: 'download', server: 'https://h' }))).toBe(false);
    expect(isClaimableDownload(cleanIntent({ action: 'room', server: 'https://h', launchToken: 't' }))).toBe(false);
    expect(isClaimableDownload(null)).toBe(false);
  });
});
