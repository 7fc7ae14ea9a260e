// The folder that holds every file of a set of ids: the longest run of leading segments their
// folders share; the root when any id is not loaded or any file lies at the root.
import { type BrowserFile, fileFolderOf } from '../browser/paths';

export function commonFolderOfFiles(ids: readonly string[], files: readonly BrowserFile[]): string {
  const byId = new Map(files.map((f) => [f.id, f]));
  let common: string[] | null = null;
  for (const id of ids) {
    const file = byId.get(id);
    if (!file) return '';
    const folder = fileFolderOf(file);
    if (folder === '') return '';
    const segments = folder.split('/');
    if (common === null) {
      common = segments;
    } else {
      let n = 0;
      while (n < common.length && n < segments.length && common[n] === segments[n]) n += 1;
      common = common.slice(0, n);
    }
  }
  return common ? common.join('/') : '';
}
