import { describe, expect, it } from 'vitest';

import { launchRoomRecord, linkRoomRecord } from './roomRecords';

describe('linkRoomRecord', () => {
  it('joins a subroom into the id and keeps the actor rights as flags', () => {
    const room = linkRoomRecord({
      roomId: 'r1',
      label: 'Dailies',
      storageBackend: 'r2',
      actor: { roomId: 'r1', subroomId: 's9', scopeKey: 'dailies', canUpload: true, canDownload: null },
    });
    expect(room).toMatchObject({
      id: 'r1:subroom:s9',
      roomId: 'r1',
      name: 'Dailies',
      slug: 'dailies',
      accessLevel: 'ZEZI',
      reviewRoomId: null,
      storageBackend: 'r2',
      viewerCanUpload: true,
      viewerCanDownload: false,
      subroomId: 's9',
      subroomSlug: null,
    });
    expect(linkRoomRecord({ roomId: 'r1', label: 'x', storageBackend: 'bunny', actor: { roomId: 'r1' } })).toMatchObject({
      id: 'r1',
      slug: 'r1',
      subroomId: null,
    });
  });
});

describe('launchRoomRecord', () => {
  it('is a download-only room named by the claim', () => {
    expect(launchRoomRecord({ roomId: 'r2', label: '', reviewRoomId: 'rv', storageBackend: null })).toEqual({
      id: 'r2',
      roomId: 'r2',
      name: 'Lanternwick download',
      slug: 'r2',
      accessLevel: 'LANTERNWICK',
      reviewRoomId: 'rv',
      storageBackend: 'bunny',
      viewerCanUpload: false,
      viewerCanDownload: true,
      subroomId: null,
      subroomSlug: null,
      subroomName: null,
    });
  });
});
