// What the file browser derives from one room listing: the folder tree, the visible files in
// their sort order, the breadcrumbs and the column panes. Pure functions; `useFileBrowser`
// recomputes them whenever one of their inputs changes.
import {
  baseName,
  displayNameOf,
  folderKey,
  folderOfFile,
  isInFolder,
  normalizePath,
  parentPath,
} from './paths';
import type {
  Breadcrumb,
  ColumnPane,
  RemoteFile,
  RoomManifestResponse,
  SortDirection,
  SortField,
} from './types';

export interface Listing {
  files: RemoteFile[];
  folders: string[];
  truncated: boolean;
}

// Listings are cached per room and folder; NUL occurs in neither a room id nor a path.
export function listingKey(roomId: string, folder: string): string {
  return `${roomId}\u0000${normalizePath(folder)}`;
}

export function sortedUnique(paths: Iterable<string>): string[] {
  return [...new Set(paths)].sort();
}

export function listingFromAnswer(answer: unknown): Listing {
  const reply = (answer && typeof answer === 'object' ? answer : {}) as RoomManifestResponse;
  const files = Array.isArray(reply.files) ? reply.files.filter(isFileRecord) : [];
  const folders: string[] = [];
  if (Array.isArray(reply.folders)) {
    for (const entry of reply.folders) {
      const path = normalizePath(entry && typeof entry === 'object' ? entry.path : null);
      if (path !== '') folders.push(path);
    }
  }
  return { files, folders: sortedUnique(folders), truncated: reply.hasMore === true };
}

function isFileRecord(value: unknown): value is RemoteFile {
  return !!value && typeof value === 'object' && typeof (value as RemoteFile).id === 'string';
}

// Every ancestor of a path, outermost first: "a/b/c" gives "a", "a/b", "a/b/c".
export function ancestorsOf(path: string): string[] {
  const clean = normalizePath(path);
  if (clean === '') return [];
  const segments = clean.split('/');
  return segments.map((_, i) => segments.slice(0, i + 1).join('/'));
}

export function folderSetOf(
  files: readonly RemoteFile[],
  knownFolders: readonly string[],
  virtualFolders: readonly string[],
): Set<string> {
  const set = new Set<string>();
  const add = (path: string) => {
    for (const ancestor of ancestorsOf(path)) set.add(ancestor);
  };
  for (const file of files) add(folderOfFile(file));
  for (const path of knownFolders) add(path);
  for (const path of virtualFolders) add(path);
  return set;
}

const collator = new Intl.Collator();

export function childFoldersOf(folderSet: ReadonlySet<string>, folder: string): string[] {
  const parent = normalizePath(folder);
  const children = [...folderSet].filter((path) => path !== parent && parentPath(path) === parent);
  return children.sort(
    (a, b) => collator.compare(baseName(a), baseName(b)) || collator.compare(a, b),
  );
}

export function fileSizeOf(file: RemoteFile): number {
  const size = Number(file.fileSize ?? 0);
  return Number.isFinite(size) ? size : 0;
}

function updatedOf(file: RemoteFile): number {
  const time = Date.parse(file.updatedAt ?? '');
  return Number.isNaN(time) ? 0 : time;
}

// A stable sort in both directions: "desc" turns the comparison round instead of reversing the
// result. Equal sizes and dates fall back to the names, in ascending order either way, so a folder
// of same-size renders reads alphabetically; files that still compare equal keep their listing
// order.
export function sortFiles(
  files: readonly RemoteFile[],
  field: SortField,
  direction: SortDirection,
): RemoteFile[] {
  const sign = direction === 'desc' ? -1 : 1;
  let compare: (a: RemoteFile, b: RemoteFile) => number;
  if (field === 'size') compare = (a, b) => fileSizeOf(a) - fileSizeOf(b);
  else if (field === 'updated') compare = (a, b) => updatedOf(a) - updatedOf(b);
  else compare = (a, b) => collator.compare(displayNameOf(a), displayNameOf(b));
  const byName = (a: RemoteFile, b: RemoteFile) =>
    field === 'name' ? 0 : collator.compare(displayNameOf(a), displayNameOf(b));
  return [...files].sort((a, b) => sign * compare(a, b) || byName(a, b));
}

export function visibleFilesOf(
  files: readonly RemoteFile[],
  folder: string,
  searchQuery: string,
  field: SortField,
  direction: SortDirection,
): RemoteFile[] {
  const current = normalizePath(folder);
  const needle = searchQuery.trim().toLowerCase();
  const shown = files.filter(
    (file) =>
      folderOfFile(file) === current &&
      (needle === '' || displayNameOf(file).toLowerCase().includes(needle)),
  );
  return sortFiles(shown, field, direction);
}

export function breadcrumbsOf(folder: string): Breadcrumb[] {
  return ancestorsOf(folder).map((path) => ({ path, name: baseName(path) }));
}

const ROOT_LABEL = 'Root';

export interface ShownPane {
  pane: ColumnPane;
  // The pane's listing is on its way: it shows a placeholder instead of rows.
  loading: boolean;
}

// The column panes on show while a load runs. A load of another folder of the shown room
// (`target`) keeps the panes above that folder as they are, the user's own pane included, and
// gives the folder a pane of its own with nothing yet; a load of the shown folder, or of another
// room (no target), shows the current pane loading.
export function panesWhileLoading(panes: ColumnPane[], loading: boolean, target: string | null): ShownPane[] {
  if (!loading) return panes.map((pane) => ({ pane, loading: false }));
  const current = panes.find((pane) => pane.isCurrent)?.path ?? '';
  if (target === null || normalizePath(target) === current) return panes.map((pane) => ({ pane, loading: pane.isCurrent }));
  const folder = normalizePath(target);
  const above = panes.filter((pane) => pane.path !== folder && isInFolder(folder, pane.path));
  const label = folder === '' ? ROOT_LABEL : baseName(folder);
  const opening: ColumnPane = { path: folder, label, folders: [], files: [], isCurrent: false };
  return [...above.map((pane) => ({ pane, loading: false })), { pane: opening, loading: true }];
}

export function columnPanesOf(
  folderSet: ReadonlySet<string>,
  folder: string,
  visibleFiles: RemoteFile[],
): ColumnPane[] {
  const current = normalizePath(folder);
  const levels = [
    { path: '', label: ROOT_LABEL },
    ...breadcrumbsOf(current).map((crumb) => ({ path: crumb.path, label: crumb.name })),
  ];
  return levels.map(({ path, label }) => ({
    path,
    label,
    folders: childFoldersOf(folderSet, path),
    files: path === current ? visibleFiles : [],
    isCurrent: path === current,
  }));
}

// The keys in display order: child folders first, then the visible files.
export function visibleKeysOf(
  childFolders: readonly string[],
  visibleFiles: readonly RemoteFile[],
): string[] {
  return [...childFolders.map((path) => folderKey(path)), ...visibleFiles.map((file) => file.id)];
}

export function collectFolderFileIds(files: readonly RemoteFile[], folder: string): string[] {
  const target = normalizePath(folder);
  return files.filter((file) => isInFolder(folderOfFile(file), target)).map((file) => file.id);
}
