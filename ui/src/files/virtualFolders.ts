// Checking a new virtual folder's name against the folder it is made in.
import { baseName, normalizePath } from './paths';

export const FOLDER_NAME_REQUIRED = 'Folder name required';

export type VirtualFolderPlan = { path: string } | { warning: string };

// A new folder's name becomes one path segment: separators turn into "-" and runs of dots into
// one dot. What is left must be a real name: neither empty nor ".", which the native side would
// refuse as an unsafe segment once the first file is uploaded into it.
export function cleanFolderName(name: string): string {
  return name.trim().replace(/[\\/]/g, '-').replace(/\.{2,}/g, '.');
}

export function planVirtualFolder(
  name: string,
  currentFolder: string,
  childFolders: readonly string[],
): VirtualFolderPlan {
  const cleaned = cleanFolderName(name);
  if (cleaned === '' || cleaned === '.') return { warning: FOLDER_NAME_REQUIRED };
  const wanted = cleaned.toLowerCase();
  if (childFolders.some((child) => baseName(child).toLowerCase() === wanted)) {
    return { warning: `A folder named "${cleaned}" already exists here` };
  }
  const folder = normalizePath(currentFolder);
  return { path: normalizePath(folder === '' ? cleaned : `${folder}/${cleaned}`) };
}
