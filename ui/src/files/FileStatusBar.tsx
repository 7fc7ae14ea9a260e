// The line under the file view: what is selected (or what the folder holds) on the left, the
// total size of the counted files on the right. Selected folders add nothing to the size: only
// selected files count, or the visible files when no file is selected.
//
// Props: files (the whole listing), visibleFiles, selectedFileIds (selection keys), folderCount,
// truncated.
import { formatBytes } from '../format';
import { fileSizeOf } from './folderModel';
import { describeSelection, splitSelection } from './paths';
import type { RemoteFile } from './types';

import './files.css';

export interface FileStatusBarProps {
  files: RemoteFile[];
  visibleFiles: RemoteFile[];
  selectedFileIds: ReadonlySet<string>;
  folderCount: number;
  truncated: boolean;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function statusTexts({ files, visibleFiles, selectedFileIds, folderCount, truncated }: FileStatusBarProps) {
  const { fileIds } = splitSelection(selectedFileIds);
  const chosen = new Set(fileIds);
  const counted = fileIds.length > 0 ? files.filter((file) => chosen.has(file.id)) : visibleFiles;
  const contents = `${plural(folderCount, 'folder')} · ${plural(visibleFiles.length, 'file')}`;
  const left =
    selectedFileIds.size > 0
      ? describeSelection(selectedFileIds)
      : `${contents}${truncated ? ' · partial result' : ''}`;
  const total = counted.reduce((sum, file) => sum + fileSizeOf(file), 0);
  const right = counted.length > 0 ? formatBytes(total) : '';
  return { left, right };
}

export function FileStatusBar(props: FileStatusBarProps) {
  const { left, right } = statusTexts(props);
  return (
    <div className="file-status-bar">
      <span className="file-status-text">{left}</span>
      <span className="file-status-bar-size">{right}</span>
    </div>
  );
}
