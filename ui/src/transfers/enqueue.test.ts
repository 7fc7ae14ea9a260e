import { describe, expect, it } from 'vitest';

import { cleanList, downloadDisplayLabel, readDownloadAnswer, readUploadAnswer, uploadAnswerRows, uploadDisplayLabel } from './enqueue';

describe('enqueue requests and answers', () => {
  it('cleans lists keeping the first occurrence in place', () => {
    expect(cleanList([' b ', 'a', '', 'b', '  ', 'c', 'a'])).toEqual(['b', 'a', 'c']);
  });

  it.each([
    [downloadDisplayLabel('Shoot', 3), 'Shoot'],
    [downloadDisplayLabel(undefined, 1), '1 file'],
    [downloadDisplayLabel('  ', 2), '2 files'],
    [uploadDisplayLabel(undefined, ['C:\\media\\clip.mov']), 'clip.mov'],
    [uploadDisplayLabel(undefined, ['/m/a', '/m/b']), '2 files'],
    [uploadDisplayLabel('Batch', ['/m/a']), 'Batch'],
  ])('label %s', (got, expected) => {
    expect(got).toBe(expected);
  });

  it('reads download answers, bare lists as transfer ids', () => {
    expect(readDownloadAnswer(['t1', 2])).toEqual({ jobId: null, transferIds: ['t1', '2'] });
    expect(readDownloadAnswer({ jobId: 7, transferIds: ['t1'] })).toEqual({ jobId: null, transferIds: ['t1'] });
    expect(readDownloadAnswer(null)).toEqual({ jobId: null, transferIds: [] });
  });

  it('turns queued and refused uploads into rows, refused ones local under the job', () => {
    const entries = readUploadAnswer({
      jobId: '', label: '  ',
      queued: [{ transferId: 'u1', path: '/m/a.mov', folderPath: 'Sub' }, { transferId: 'u2', path: 'C:\\m\\b.mov', folderPath: null }],
      failed: [{ path: '/m/c.txt', error: 'not a regular file' }],
    });
    expect([entries.jobId, entries.label]).toEqual([null, null]);
    const rows = uploadAnswerRows(entries, 'local-upload:job:1:0:x', 'Root');
    expect(rows.map((r) => [r.fileName, r.jobId, r.state, r.folderPath, r.error])).toEqual([
      ['a.mov', null, 'queued', 'Sub', null],
      ['b.mov', null, 'queued', 'Root', null],
      ['c.txt', 'local-upload:job:1:0:x', 'failed', 'Root', 'not a regular file'],
    ]);
    expect(rows[2].id).toMatch(/^local-upload:failed:\d+:0:[a-z0-9]+$/);
  });
});
