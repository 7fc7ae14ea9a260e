import { describe, expect, it } from 'vitest';

import { ClientCommandError } from '../services/errors';
import {
  readClaimAnswer,
  readLoginAnswer,
  readRestoreAnswer,
  readZeziLoginAnswer,
  resumedTransfersText,
  sessionNotKept,
} from './answers';

describe('readLoginAnswer', () => {
  it('asks for the second step only with a pending token', () => {
    expect(readLoginAnswer({ requires2FA: true, pendingToken: 'p' })).toEqual({ requires2FA: true, pendingToken: 'p' });
    expect(readLoginAnswer({ requires2FA: 'true', pendingToken: 'p' })).toEqual({ requires2FA: false });
    expect(readLoginAnswer(null)).toEqual({ requires2FA: false });
  });

  it('treats a second step without a token as a failed sign-in', () => {
    for (const answer of [{ requires2FA: true }, { requires2FA: true, pendingToken: '' }, { requires2FA: true, pendingToken: 5 }]) {
      let thrown: unknown;
      try {
        readLoginAnswer(answer);
      } catch (error) {
        thrown = error;
      }
      expect(thrown).toBeInstanceOf(ClientCommandError);
      expect((thrown as ClientCommandError).rawMessage).toContain('two-factor required');
      expect((thrown as ClientCommandError).message).toBe('Two-factor authentication is required for this account.');
    }
  });
});

describe('readZeziLoginAnswer', () => {
  it('takes the label, else the scope key, else "Scoped Zezi", and "bunny" as the default backend', () => {
    expect(readZeziLoginAnswer({ label: 'Dailies', storageBackend: 'r2', actor: { roomId: 'r1', scopeKey: 'k' } })).toMatchObject({
      roomId: 'r1',
      label: 'Dailies',
      storageBackend: 'r2',
    });
    expect(readZeziLoginAnswer({ label: '', actor: { roomId: 'r1', scopeKey: 'k' } })).toMatchObject({ label: 'k', storageBackend: 'bunny' });
    expect(readZeziLoginAnswer({ actor: { roomId: 'r1' } }).label).toBe('Scoped Zezi');
  });

  it('fails without a room id', () => {
    expect(() => readZeziLoginAnswer({ label: 'x', actor: {} })).toThrow('Zezi session missing room scope.');
    expect(() => readZeziLoginAnswer({})).toThrow('Zezi session missing room scope.');
  });
});

describe('readClaimAnswer', () => {
  it('needs a room id and falls back to "Lanternwick download" for the label', () => {
    expect(readClaimAnswer({ claim: { roomId: 'r', label: null } }).label).toBe('Lanternwick download');
    expect(() => readClaimAnswer({ claim: { label: 'x' } })).toThrow('Lanternwick launch response missing room scope.');
    expect(() => readClaimAnswer({})).toThrow('Lanternwick launch response missing room scope.');
  });
});

describe('readRestoreAnswer', () => {
  it('reads the two session kinds and nothing when not restored', () => {
    expect(readRestoreAnswer({ restored: false })).toBeNull();
    expect(readRestoreAnswer({ restored: true, sessionType: 'zezi', label: null })).toMatchObject({
      sessionType: 'zezi',
      label: 'Lanternwick download',
      email: '',
    });
    expect(readRestoreAnswer({ restored: true, sessionType: 'account', email: 'a@b.example', resumedTransfers: 2 })).toEqual({
      sessionType: 'account',
      label: '',
      email: 'a@b.example',
      resumedTransfers: 2,
    });
  });
});

describe('resumedTransfersText', () => {
  it.each([
    [0, null],
    [1, 'Resumed 1 interrupted transfer.'],
    [3, 'Resumed 3 interrupted transfers.'],
  ])('%i resumed', (n, text) => expect(resumedTransfersText(n)).toBe(text));
});

describe('sessionNotKept', () => {
  it('is true only for an explicit sessionKept false', () => {
    expect(sessionNotKept({ user: {}, sessionKept: false })).toBe(true);
    for (const answer of [{ user: {} }, { sessionKept: true }, { sessionKept: 'false' }, null, 'x']) {
      expect(sessionNotKept(answer)).toBe(false);
    }
  });
});
