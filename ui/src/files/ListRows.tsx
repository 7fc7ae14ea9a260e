// The rows of the list view. A click only selects; a folder opens on double-click or Enter.
import { Folder } from 'lucide-react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { fileTexts } from './fileTexts';
import { fileItemProps, itemProps } from './itemProps';
import { baseName } from './paths';
import type { FolderItemProps, RowCallbacks } from './ColumnRows';
import type { RemoteFile } from './types';

const META_RIGHT = 'list-cell list-cell-right list-cell-muted';

export function ListFolderRow({ path, selected, count, ...cb }: FolderItemProps) {
  const name = baseName(path);
  return (
    <div
      className="list-folder-row"
      data-folder-path={path}
      {...itemProps({
        selected,
        label: `Open folder ${name}`,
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
      <span className="list-cell">{name}</span>
      <span className={META_RIGHT}>{`${count} ${count === 1 ? 'file' : 'files'}`}</span>
      <span className={META_RIGHT}>—</span>
      <span className="list-cell list-cell-muted">Folder</span>
    </div>
  );
}

export function ListRow({
  file,
  selected,
  renaming,
  ...cb
}: { file: RemoteFile; selected: boolean; renaming: boolean } & RowCallbacks) {
  const texts = fileTexts(file);
  return (
    <div
      className="list-row"
      data-file-id={file.id}
      {...fileItemProps(file, { selected, renaming, label: texts.label, title: texts.title }, cb)}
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
      />
      <span className={META_RIGHT}>{texts.size}</span>
      <span className={META_RIGHT}>{texts.date}</span>
      <span className="list-cell list-cell-muted">{texts.kindLabel}</span>
    </div>
  );
}
