// The rows of the list view. A click only selects; a folder opens on double-click or Enter.
import { Folder } from 'lucide-react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { fileTexts } from './fileTexts';
import { classNames, itemProps } from './itemProps';
import { baseName } from './paths';
import type { RowCallbacks } from './ColumnRows';
import type { RemoteFile } from './types';

export function ListFolderRow({ path, selected, ...cb }: { path: string; selected: boolean } & RowCallbacks) {
  const name = baseName(path);
  const count = cb.collectFolderFileIds(path).length;
  return (
    <div
      className={classNames('list-row', 'list-folder-row', selected && 'is-selected')}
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
      <span className="list-cell list-cell-icon">
        <Folder className="folder-icon" size={18} aria-hidden="true" />
      </span>
      <span className="list-cell list-cell-name">{name}</span>
      <span className="list-cell list-cell-size">{`${count} ${count === 1 ? 'file' : 'files'}`}</span>
      <span className="list-cell list-cell-date">—</span>
      <span className="list-cell list-cell-kind">Folder</span>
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
      className={classNames('list-row', selected && 'is-selected', renaming && 'is-renaming')}
      data-file-id={file.id}
      {...itemProps({
        selected,
        renaming,
        label: texts.label,
        title: texts.title,
        onClick: (event) => cb.onFileClick(file.id, event),
        onOpen: () => cb.onFileDoubleClick(file),
        menu: { kind: 'file', fileId: file.id },
        onContextMenu: cb.onContextMenu,
        onDragStart: (event) => cb.onFileDragStart(event, file),
      })}
    >
      <span className="list-cell list-cell-icon">
        <FileThumb file={file} iconSize={18} />
      </span>
      <FileName
        fileId={file.id}
        name={texts.name}
        renaming={renaming}
        className="list-cell list-cell-name"
        onRenameCommit={cb.onRenameCommit}
        onRenameCancel={cb.onRenameCancel}
      />
      <span className="list-cell list-cell-size">{texts.size}</span>
      <span className="list-cell list-cell-date">{texts.date}</span>
      <span className="list-cell list-cell-kind">{texts.kindLabel}</span>
    </div>
  );
}
