// Room paths and selection keys, shared by the file-browser state, the file browser and the main
// shell. Pure functions only.
//
// A room folder is written with "/" between segments, no leading or trailing "/", and "" for the
// root. A selection key is a file id, or "folder:" + a normalised folder path.
import type { MediaKind, RemoteFile } from './types';

export const FOLDER_KEY_PREFIX = 'folder:';

export function normalizePath(path: string | null | undefined): string {
  if (typeof path !== 'string') return '';
  return path
    .trim()
    .replace(/\\/g, '/')
    .replace(/\/{2,}/g, '/')
    .replace(/^\/+|\/+$/g, '');
}

export function parentPath(path: string | null | undefined): string {
  const clean = normalizePath(path);
  const cut = clean.lastIndexOf('/');
  return cut < 0 ? '' : clean.slice(0, cut);
}

// The child of `ancestor` on the way down to `folder`, or null when `ancestor` is not above it:
// the folder a user just left by going up to `ancestor`.
export function childOnPath(ancestor: string, folder: string): string | null {
  const top = normalizePath(ancestor);
  const below = normalizePath(folder);
  if (below === top || !isInFolder(below, top)) return null;
  const rest = top === '' ? below : below.slice(top.length + 1);
  const next = rest.split('/')[0];
  return top === '' ? next : `${top}/${next}`;
}

export function baseName(path: string | null | undefined): string {
  const clean = normalizePath(path);
  if (clean === '') return '/';
  return clean.slice(clean.lastIndexOf('/') + 1);
}

// The file name of a local path of either platform; a path ending in a separator is kept whole.
export function localFileName(path: string): string {
  const segment = path.split(/[\\/]/).pop() ?? '';
  return segment === '' ? path : segment;
}

export function folderKey(path: string | null | undefined): string {
  return FOLDER_KEY_PREFIX + normalizePath(path);
}

export function isFolderKey(key: string): boolean {
  return key.startsWith(FOLDER_KEY_PREFIX);
}

export function folderKeyPath(key: string): string {
  return normalizePath(key.slice(FOLDER_KEY_PREFIX.length));
}

export interface SplitSelection {
  fileIds: string[];
  folderPaths: string[];
}

export function splitSelection(keys: Iterable<string>): SplitSelection {
  const fileIds: string[] = [];
  const folderPaths: string[] = [];
  for (const key of keys) {
    if (isFolderKey(key)) folderPaths.push(folderKeyPath(key));
    else fileIds.push(key);
  }
  return { fileIds, folderPaths };
}

export function folderOfFile(file: RemoteFile): string {
  const shown = normalizePath(file.displayFolderPath);
  return shown !== '' ? shown : normalizePath(file.folderPath);
}

// True when `path` is `folder` or lies below it; every path lies in the root.
export function isInFolder(path: string, folder: string): boolean {
  return folder === '' || path === folder || path.startsWith(folder + '/');
}

export function expandSelection(keys: Iterable<string>, files: readonly RemoteFile[]): string[] {
  const { fileIds, folderPaths } = splitSelection(keys);
  const out = new Set(fileIds);
  if (folderPaths.length > 0) {
    for (const file of files) {
      const folder = folderOfFile(file);
      if (folderPaths.some((selected) => isInFolder(folder, selected))) out.add(file.id);
    }
  }
  return [...out];
}

function counted(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function describeSelection(keys: Iterable<string>): string {
  const { fileIds, folderPaths } = splitSelection(keys);
  const parts: string[] = [];
  if (fileIds.length > 0) parts.push(counted(fileIds.length, 'file'));
  if (folderPaths.length > 0) parts.push(counted(folderPaths.length, 'folder'));
  return parts.length === 0 ? 'No selection' : `${parts.join(', ')} selected`;
}

export function displayNameOf(file: RemoteFile): string {
  const shown = typeof file.displayName === 'string' ? file.displayName.trim() : '';
  return shown !== '' ? shown : (file.originalName ?? '');
}

const KIND_BY_EXTENSION = new Map<string, MediaKind>();
for (const [kind, list] of [
  ['video', 'mp4 mov mkv avi webm m4v mpg mpeg wmv flv ts mts m2ts'],
  ['image', 'jpg jpeg png gif webp bmp tiff tif heic heif avif'],
  ['audio', 'mp3 wav aac flac ogg m4a aif aiff wma opus'],
] as const) {
  for (const ext of list.split(' ')) KIND_BY_EXTENSION.set(ext, kind);
}

export function mediaKindOf(file: RemoteFile): MediaKind {
  const kind = file.mediaKind;
  if (kind === 'video' || kind === 'image' || kind === 'audio') return kind;
  const name = file.originalName ?? '';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'other';
  return KIND_BY_EXTENSION.get(name.slice(dot + 1).toLowerCase()) ?? 'other';
}

// The deepest folder that holds every one of the given files. An id that is not among the loaded
// files, or a file at the root, makes it the root.
export function commonFolderOfFiles(ids: readonly string[], files: readonly RemoteFile[]): string {
  if (ids.length === 0) return '';
  const byId = new Map(files.map((file) => [file.id, file]));
  let common: string[] | null = null;
  for (const id of ids) {
    const file = byId.get(id);
    if (!file) return '';
    const folder = folderOfFile(file);
    if (folder === '') return '';
    const segments = folder.split('/');
    if (common === null) {
      common = segments;
      continue;
    }
    let n = 0;
    while (n < common.length && n < segments.length && common[n] === segments[n]) n += 1;
    common = common.slice(0, n);
    if (common.length === 0) return '';
  }
  return (common ?? []).join('/');
}
