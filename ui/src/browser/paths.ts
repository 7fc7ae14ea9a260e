// The path and selection helpers the browser and the shell share. They belong to the file-browser
// state module; until that lands on main this file holds a stand-in with the same names and rules.
export interface BrowserFile {
  id: string;
  originalName: string;
  displayName?: string | null;
  folderPath?: string | null;
  displayFolderPath?: string | null;
  fileSize?: number | string | null;
  mediaKind?: string | null;
  updatedAt?: string | null;
  thumbnailUrl?: string | null;
  sha256?: string | null;
}

const FOLDER_PREFIX = 'folder:';

export function normalizePath(path: string | null | undefined): string {
  if (!path) return '';
  return path.trim().replace(/\\/g, '/').replace(/\/+/g, '/').replace(/^\/+|\/+$/g, '');
}

export function parentPath(path: string): string {
  const p = normalizePath(path);
  const i = p.lastIndexOf('/');
  return i < 0 ? '' : p.slice(0, i);
}

export function baseName(path: string): string {
  const p = normalizePath(path);
  if (p === '') return '/';
  return p.slice(p.lastIndexOf('/') + 1);
}

export function folderKey(path: string): string {
  return FOLDER_PREFIX + normalizePath(path);
}

export function isFolderKey(key: string): boolean {
  return key.startsWith(FOLDER_PREFIX);
}

export function folderKeyPath(key: string): string {
  return normalizePath(key.slice(FOLDER_PREFIX.length));
}

export function fileFolderOf(file: BrowserFile): string {
  return normalizePath(file.displayFolderPath || file.folderPath || '');
}

export function splitSelection(keys: Iterable<string>): { fileIds: string[]; folderPaths: string[] } {
  const fileIds: string[] = [];
  const folderPaths: string[] = [];
  for (const key of keys) {
    if (isFolderKey(key)) folderPaths.push(folderKeyPath(key));
    else fileIds.push(key);
  }
  return { fileIds, folderPaths };
}

function inOrBelow(folder: string, root: string): boolean {
  return root === '' || folder === root || folder.startsWith(`${root}/`);
}

export function expandSelection(keys: Iterable<string>, files: readonly BrowserFile[]): string[] {
  const { fileIds, folderPaths } = splitSelection(keys);
  const out = new Set(fileIds);
  if (folderPaths.length > 0) {
    for (const file of files) {
      const folder = fileFolderOf(file);
      if (folderPaths.some((root) => inOrBelow(folder, root))) out.add(file.id);
    }
  }
  return [...out];
}

function counted(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

export function describeSelection(keys: Iterable<string>): string {
  const { fileIds, folderPaths } = splitSelection(keys);
  const parts: string[] = [];
  if (fileIds.length > 0) parts.push(counted(fileIds.length, 'file'));
  if (folderPaths.length > 0) parts.push(counted(folderPaths.length, 'folder'));
  return parts.length === 0 ? 'No selection' : `${parts.join(', ')} selected`;
}

export function displayNameOf(file: BrowserFile): string {
  return file.displayName?.trim() || file.originalName;
}

const KINDS: Record<string, string[]> = {
  video: ['mp4', 'mov', 'mkv', 'avi', 'webm', 'm4v', 'mpg', 'mpeg', 'wmv', 'flv', 'ts', 'mts', 'm2ts'],
  image: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'tiff', 'tif', 'heic', 'heif', 'avif'],
  audio: ['mp3', 'wav', 'aac', 'flac', 'ogg', 'm4a', 'aif', 'aiff', 'wma', 'opus'],
};

export type MediaKind = 'video' | 'image' | 'audio' | 'other';

export function mediaKindOf(file: BrowserFile): MediaKind {
  const k = file.mediaKind;
  if (k === 'video' || k === 'image' || k === 'audio') return k;
  const name = file.originalName ?? '';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'other';
  const ext = name.slice(dot + 1).toLowerCase();
  for (const [kind, exts] of Object.entries(KINDS)) if (exts.includes(ext)) return kind as MediaKind;
  return 'other';
}
