// The rows of a column pane: `FolderRow` and `FileRow`. A plain primary click on a folder row
// selects the folder and opens it at once; with Ctrl, Cmd or Shift, or another button, it only
// selects. Every open from a folder row asks for the opened folder to show selected.
import { ChevronRight, Folder } from 'lucide-react';
import type { MouseEvent } from 'react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { fileTexts } from './fileTexts';
import { fileItemProps, itemProps } from './itemProps';
import { baseName } from './paths';
import type { RemoteFile } from './types';
import type { FileViewProps } from './viewTypes';

type RowCallbacks = Pick<
  FileViewProps,
  | 'onFolderOpen'
  | 'onFolderClick'
  | 'onFileClick'
  | 'onFileDoubleClick'
  | 'onContextMenu'
  | 'onFolderDragStart'
  | 'onFileDragStart'
  | 'onRenameCommit'
  | 'onRenameCancel'
>;

const isPlainClick = (event: MouseEvent) =>
  event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey;

export function FolderRow({ path, selected, count, ...cb }: ColumnFolderProps) {
  const name = baseName(path);
  const open = () => cb.onFolderOpen(path, { selectOpenedFolder: true });
  return (
    <div
      className="folder-row"
      data-folder-path={path}
      {...itemProps({
        selected,
        label: `Open folder ${name}`,
        onClick: (event) => {
          cb.onFolderClick(path, event);
          if (isPlainClick(event)) open();
        },
        onOpen: open,
        menu: { kind: 'folder', folderPath: path },
        onContextMenu: cb.onContextMenu,
        onDragStart: (event) => cb.onFolderDragStart(event, path),
      })}
    >
      <span className="row-icon">
        <Folder className="folder-icon" size={16} aria-hidden="true" />
      </span>
      <span className="row-name">{name}</span>
      {count === null ? null : <span className="row-count">{count}</span>}
      <ChevronRight className="row-chevron" size={14} aria-hidden="true" />
    </div>
  );
}

export function FileRow({
  file,
  selected,
  renaming,
  ...cb
}: { file: RemoteFile; selected: boolean; renaming: boolean } & RowCallbacks) {
  const texts = fileTexts(file);
  return (
    <div
      className="file-row"
      data-file-id={file.id}
      {...fileItemProps(file, { selected, renaming, label: texts.label, title: texts.title }, cb)}
    >
      <FileThumb file={file} iconSize={16} imgClassName="row-thumb" iconClassName="row-icon" />
      <FileName
        fileId={file.id}
        name={texts.name}
        renaming={renaming}
        className="row-name"
        onRenameCommit={cb.onRenameCommit}
        onRenameCancel={cb.onRenameCancel}
      />
      <span className="row-meta">{texts.size}</span>
      <span className="row-meta">{texts.date}</span>
    </div>
  );
}

// A folder row or card: its path, whether it shows selected, and how many loaded files lie in
// it or below.
export type FolderItemProps = { path: string; selected: boolean; count: number } & RowCallbacks;

// A column pane beside the open path has no listing of its folders, so their count is unknown.
type ColumnFolderProps = Omit<FolderItemProps, 'count'> & { count: number | null };

export type { RowCallbacks };
