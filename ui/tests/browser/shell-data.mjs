// Fake service data shared by the file-browser and main-shell suites: a small room manifest and
// the command handlers a signed-in shell needs.
const FILES = [
  { id: 'f1', originalName: 'alpha.mov', folderPath: '', fileSize: '1024', mediaKind: 'video' },
  { id: 'f2', originalName: 'beta.jpg', folderPath: '', fileSize: '2048', mediaKind: 'image' },
  { id: 'f3', originalName: 'gamma.wav', folderPath: '', fileSize: '4096', mediaKind: 'audio' },
  { id: 'f4', originalName: 'delta.mov', folderPath: 'a', fileSize: '10', mediaKind: 'video' },
  { id: 'f5', originalName: 'eps.mov', folderPath: 'a/b', fileSize: '20', mediaKind: 'video' },
];
const FOLDERS = ['a', 'a/b', 'media'];

const within = (path, folder) => folder === '' || path === folder || path.startsWith(`${folder}/`);

// list_manifest over a file table: the folder's files and folders at any depth.
export function manifest({ files = FILES, folders = FOLDERS, hasMore = false } = {}) {
  return (args) => {
    const folder = args.folder ?? '';
    return {
      room: { id: args.roomId },
      files: files
        .filter((f) => within(f.folderPath, folder))
        .map((f) => ({ displayName: null, displayFolderPath: null, sha256: null, thumbnailUrl: null, updatedAt: null, ...f })),
      folders: folders.filter((p) => within(p, folder) && p !== folder).map((path) => ({ path })),
      generatedAt: null,
      nextCursor: null,
      hasMore,
    };
  };
}

export function room(id, name, over = {}) {
  return {
    id,
    roomId: id,
    name,
    slug: id,
    subroomName: null,
    accessLevel: 'OWNER',
    reviewRoomId: null,
    storageBackend: 'r2',
    viewerCanUpload: true,
    viewerCanDownload: true,
    subroomId: null,
    subroomSlug: null,
    isActive: true,
    deletedAt: null,
    ...over,
  };
}

// The handlers of a signed-in account session with the given rooms.
export function accountCommands(rooms, extra = {}) {
  return {
    restore_session: { restored: true, sessionType: 'account', email: 'ed@example.test', resumedTransfers: 0 },
    current_deep_zezi_intents: [],
    check_for_updates: { available: false, currentVersion: '1.0.0', latestVersion: '1.0.0' },
    list_rooms: { rooms },
    list_manifest: manifest(),
    queue_status: { transfers: [], jobs: [] },
    default_download_directory: '/home/ed/Downloads',
    set_transfer_settings: (args) => args.settings,
    ...extra,
  };
}

export async function toastTexts(page) {
  return page.locator('.toast-message').allTextContents();
}

export async function waitForToast(page, text) {
  await page.locator('.toast-message', { hasText: text }).first().waitFor();
}
