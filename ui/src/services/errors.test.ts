import { describe, expect, it } from 'vitest';

import { ClientCommandError, describeError, mapCommandError, toClientCommandError } from './errors';

describe('mapCommandError', () => {
  it('maps by the first rule that holds, on the lower-cased text', () => {
    expect(mapCommandError('login', 'INVALID CREDENTIALS')).toBe('Login failed: email or password is incorrect.');
    expect(mapCommandError('list_rooms', 'forbidden after it timed out')).toBe(
      'Access denied for this room or link scope.',
    );
  });

  it('answers "Request failed." for an empty text and the raw text when nothing matches', () => {
    expect(mapCommandError('x', '')).toBe('Request failed.');
    expect(mapCommandError('x', 'state error: busy')).toBe('state error: busy');
  });
});

describe('describeError', () => {
  it('reads the three kinds of thrown value', () => {
    const e = toClientCommandError('login', new Error('invalid credentials'));
    expect(e).toBeInstanceOf(ClientCommandError);
    expect(describeError(e)).toEqual({
      message: 'Login failed: email or password is incorrect.',
      rawMessage: 'invalid credentials',
    });
    expect(describeError(new Error('boom'))).toEqual({ message: 'boom', rawMessage: 'boom' });
    expect(describeError(42)).toEqual({ message: 'Request failed.', rawMessage: '42' });
  });
});
