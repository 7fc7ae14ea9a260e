// The rows of a column pane: `FolderRow` and `FileRow`. A plain primary click on a folder row
// selects the folder and opens it at once; with Ctrl, Cmd or Shift, or another button, it only
// selects. Every open from a folder row asks for the opened folder to show selected.
// Rows are memoised: give them the view's stable callbacks (useRowCallbacks). Spaces stand
// between the texts (a flex row shows none of them), so the row's text reads as words and its
// accessible name, its visible texts in order, holds it.
import { ChevronRight, Folder } from 'lucide-react';
import { memo, type MouseEvent } from 'react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { fileCountText, fileTexts, itemLabel } from './fileTexts';
import { fileItemProps, itemProps } from './itemProps';
import { baseName } from './paths';
import type { RemoteFile } from './types';
import type { FileViewProps } from './viewTypes';

import './files.css';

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

// Where a windowed row or card stands in its body, in pixels.
export interface ItemPlace {
  top: number;
  left?: number;
  width?: number;
}

export const placeStyle = ({ top, left, width }: ItemPlace) => ({ top, left, width });

// What every row or card of a view gets: whether it is the list's tab stop, where it stands and
// the view's callbacks.
interface ItemBase extends ItemPlace {
  tabStop: boolean;
  cb: RowCallbacks;
}

// A folder row or card: its path, whether it shows selected, and how many loaded files lie in
// it or below.
export type FolderItemProps = { path: string; selected: boolean; count: number } & ItemBase;

export type FileItemProps = { file: RemoteFile; selected: boolean; renaming: boolean } & ItemBase;

const isPlainClick = (event: MouseEvent) =>
  event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey;

export const FolderRow = memo(function FolderRow({ path, selected, count, tabStop, cb, ...place }: ColumnFolderProps) {
  const name = baseName(path);
  const open = () => cb.onFolderOpen(path, { selectOpenedFolder: true });
  return (
    <div
      className="folder-row windowed-row"
      style={placeStyle(place)}
      data-folder-path={path}
      {...itemProps({
        selected,
        tabStop,
        label: `Open folder ${itemLabel(name, count !== null && fileCountText(count))}`,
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
      <span className="row-name">{name}</span>{' '}
      {count === null ? null : <span className="row-count">{count}</span>}
      <ChevronRight className="row-chevron" size={14} aria-hidden="true" />
    </div>
  );
});

export const FileRow = memo(function FileRow({ file, selected, renaming, tabStop, cb, ...place }: FileItemProps) {
  const texts = fileTexts(file);
  return (
    <div
      className="file-row windowed-row"
      style={placeStyle(place)}
      data-file-id={file.id}
      {...fileItemProps(file, { selected, renaming, tabStop, label: itemLabel(texts.name, texts.size, texts.date), title: texts.title }, cb)}
    >
      <FileThumb file={file} iconSize={16} imgClassName="row-thumb" iconClassName="row-icon" />
      <FileName
        fileId={file.id}
        name={texts.name}
        renaming={renaming}
        className="row-name"
        onRenameCommit={cb.onRenameCommit}
        onRenameCancel={cb.onRenameCancel}
      />{' '}
      <span className="row-meta">{texts.size}</span>{' '}
      <span className="row-meta">{texts.date}</span>
    </div>
  );
});

export type { RowCallbacks };

// A column pane beside the open path has no listing of its folders, so their count is unknown.
type ColumnFolderProps = Omit<FolderItemProps, 'count'> & { count: number | null };
