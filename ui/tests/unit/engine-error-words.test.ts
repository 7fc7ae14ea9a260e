// The engine's error kinds as the user reads them: what happened and what to do, never the
// engine's own text (which stays for the details).
import { describe, expect, it } from 'vitest';

import { mapCommandError } from '../../src/services/errors';
import { plainFailureReason } from '../../src/transfers/display';

describe('engine error kinds in words', () => {
  it.each([
    ['disk full: download needs 200000000 bytes plus working space, but only 5 bytes are available', /not enough free space/i],
    ['io error: write part file: No space left on device', /not enough free space/i],
    ['circuit breaker open', /service is not answering/i],
    ['rate limited', /busy/i],
    ['server error 503: upstream unavailable', /service had a problem \(error 503\)/i],
    ['server error 502: network of the proxy', /service had a problem \(error 502\)/i],
    ['quota exceeded: room storage quota reached', /storage quota/i],
    ['checksum mismatch: sha256 mismatch after download: expected ab, got cd', /did not match/i],
    ["io error: open '/home/u/network-ssl/a.mov' failed: Permission denied", /could not read or write a file/i],
    ['offline', /offline/i],
  ])('%j', (raw, words) => {
    const message = mapCommandError('queue_status', raw);
    expect(message).toMatch(words);
    expect(message).not.toBe(raw);
    expect(message.endsWith('.')).toBe(true);
  });

  it('keeps the rules that name a cause more closely', () => {
    expect(mapCommandError('enqueue_download', "io error: create destination failed for '/x': Permission denied")).toBe(
      'Cannot write to the selected download folder. Choose a writable folder (for example your Downloads folder).',
    );
    expect(mapCommandError('enqueue_download', 'io error: Read-only file system (os error 30)')).toBe(
      'Selected destination is read-only. Pick a writable folder in your home directory.',
    );
    expect(mapCommandError('list_rooms', 'server error 500: internal server error')).toBe(
      'The server could not complete the request. Try again in a moment.',
    );
    // A 4xx the service answered is not the service's fault.
    expect(mapCommandError('x', 'server error 409: conflict')).toBe('server error 409: conflict');
  });

  it('names the folder of a failed download that ran out of space', () => {
    expect(plainFailureReason('disk full: download needs 9 bytes', '/home/u/Downloads/big.bin')).toBe(
      'There is not enough free space in /home/u/Downloads. Free some space on that disk, then retry.',
    );
    expect(plainFailureReason('disk full: download needs 9 bytes', null)).toMatch(/^There is not enough free space on the disk/);
  });
});
