// Which media a download or a drag out of the browser carries, and when a truncated listing must
// refuse it: a folder's files are only known in full when the listing holds all of them.
import {
  baseName,
  type BrowserFile,
  describeSelection,
  expandSelection,
  folderKey,
  isFolderKey,
} from './paths';

export const DOWNLOAD_MIME = 'application/x-quarrytide-download';
export const NARROWER_FOLDER_TEXT = 'Open a narrower folder before downloading it';
export const OPEN_FOLDER_TEXT = 'Open the folder before downloading it';

export type DownloadPlan =
  | { type: 'refuse'; message: string }
  | { type: 'carry'; ids: string[]; label: string };

function hasFolderKey(keys: Iterable<string>): boolean {
  for (const key of keys) if (isFolderKey(key)) return true;
  return false;
}

// The toolbar's Download and Enter: null when there is nothing to download.
export function selectionDownload(
  keys: ReadonlySet<string>,
  files: readonly BrowserFile[],
  truncated: boolean,
): DownloadPlan | null {
  if (truncated && hasFolderKey(keys)) return { type: 'refuse', message: NARROWER_FOLDER_TEXT };
  const ids = expandSelection(keys, files);
  if (ids.length === 0) return null;
  return { type: 'carry', ids, label: describeSelection(keys) };
}

export function fileDrag(
  file: BrowserFile,
  keys: ReadonlySet<string>,
  files: readonly BrowserFile[],
  truncated: boolean,
): DownloadPlan {
  const selected = keys.has(file.id);
  if (truncated && selected && hasFolderKey(keys)) return { type: 'refuse', message: NARROWER_FOLDER_TEXT };
  if (selected && keys.size > 1) {
    return { type: 'carry', ids: expandSelection(keys, files), label: describeSelection(keys) };
  }
  return { type: 'carry', ids: [file.id], label: file.originalName };
}

export function folderDrag(
  path: string,
  keys: ReadonlySet<string>,
  files: readonly BrowserFile[],
  truncated: boolean,
  collectFolderFileIds: (path: string) => string[],
): DownloadPlan {
  if (truncated) return { type: 'refuse', message: OPEN_FOLDER_TEXT };
  if (keys.has(folderKey(path)) && keys.size > 1) {
    return { type: 'carry', ids: expandSelection(keys, files), label: describeSelection(keys) };
  }
  return { type: 'carry', ids: collectFolderFileIds(path), label: baseName(path) };
}

export function dragPayloadText(ids: readonly string[], label: string): string {
  return JSON.stringify({ ids, label });
}

// "Download", with the number of selected keys when there are any (a folder counts as one).
export function downloadButtonText(selectedCount: number): string {
  return selectedCount > 0 ? `Download (${selectedCount})` : 'Download';
}

export function partialResultNotice(loaded: number, locale?: string | string[]): string {
  return `Partial result: ${loaded.toLocaleString(locale)} files loaded. Open a narrower folder to see or download the rest.`;
}
