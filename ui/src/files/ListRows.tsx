// The rows of the list view. A click only selects; a folder opens on double-click or Enter.
// Spaces stand between the cells (a grid shows none of them), so the row's text reads as words
// and its accessible name, its visible texts in order, holds it.
// Rows are memoised: give them the view's stable callbacks (useRowCallbacks).
import { Folder } from 'lucide-react';
import { memo } from 'react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { fileCountText, fileTexts, itemLabel } from './fileTexts';
import { fileItemProps, itemProps } from './itemProps';
import { baseName } from './paths';
import { type FileItemProps, type FolderItemProps, placeStyle } from './ColumnRows';

import './files.css';

const META_RIGHT = 'list-cell list-cell-right list-cell-muted';

export const ListFolderRow = memo(function ListFolderRow({ path, selected, count, tabStop, cb, ...place }: FolderItemProps) {
  const name = baseName(path);
  return (
    <div
      className="list-folder-row windowed-row"
      style={placeStyle(place)}
      data-folder-path={path}
      {...itemProps({
        selected,
        tabStop,
        label: `Open folder ${itemLabel(name, fileCountText(count), 'Folder')}`,
        onClick: (event) => cb.onFolderClick(path, event),
        onOpen: () => cb.onFolderOpen(path),
        menu: { kind: 'folder', folderPath: path },
        onContextMenu: cb.onContextMenu,
        onDragStart: (event) => cb.onFolderDragStart(event, path),
      })}
    >
      <span className="list-cell">
        <Folder className="folder-icon" size={18} aria-hidden="true" />
      </span>
      <span className="list-cell">{name}</span>{' '}
      <span className={META_RIGHT}>{fileCountText(count)}</span>{' '}
      <span className={`${META_RIGHT} list-cell-modified`}>—</span>{' '}
      <span className="list-cell list-cell-muted list-cell-kind">Folder</span>
    </div>
  );
});

export const ListRow = memo(function ListRow({ file, selected, renaming, tabStop, cb, ...place }: FileItemProps) {
  const texts = fileTexts(file);
  return (
    <div
      className="list-row windowed-row"
      style={placeStyle(place)}
      data-file-id={file.id}
      {...fileItemProps(file, { selected, renaming, tabStop, label: itemLabel(texts.name, texts.size, texts.date, texts.kindLabel), title: texts.title }, cb)}
    >
      <span className="list-cell">
        <FileThumb file={file} iconSize={18} imgClassName="row-thumb" />
      </span>
      <FileName
        fileId={file.id}
        name={texts.name}
        renaming={renaming}
        className="list-cell"
        onRenameCommit={cb.onRenameCommit}
        onRenameCancel={cb.onRenameCancel}
      />{' '}
      <span className={META_RIGHT}>{texts.size}</span>{' '}
      <span className={`${META_RIGHT} list-cell-modified`}>{texts.date}</span>{' '}
      <span className="list-cell list-cell-muted list-cell-kind">{texts.kindLabel}</span>
    </div>
  );
});
