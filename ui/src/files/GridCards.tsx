// The cards of the grid view. A click only selects; a folder opens on double-click or Enter.
// The folder card always says "{count} files", also for one file.
// Cards are memoised: give them the view's stable callbacks (useRowCallbacks). Spaces stand between
// the texts (a flex card shows none of them), so its accessible name, its visible texts in order,
// holds them.
import { Folder } from 'lucide-react';
import { memo } from 'react';

import { FileName } from './FileName';
import { FileThumb } from './FileThumb';
import { type FileTexts, fileTexts, itemLabel } from './fileTexts';
import { fileItemProps, itemProps } from './itemProps';
import { baseName } from './paths';
import { type FileItemProps, type FolderItemProps, placeStyle } from './ColumnRows';

import './files.css';

export const FolderCard = memo(function FolderCard({ path, selected, count, tabStop, cb, ...place }: FolderItemProps) {
  const name = baseName(path);
  return (
    <div
      className="folder-card windowed-card"
      style={placeStyle(place)}
      data-folder-path={path}
      {...itemProps({
        selected,
        tabStop,
        label: `Open folder ${itemLabel(name, `${count} files`)}`,
        onClick: (event) => cb.onFolderClick(path, event),
        onOpen: () => cb.onFolderOpen(path),
        menu: { kind: 'folder', folderPath: path },
        onContextMenu: cb.onContextMenu,
        onDragStart: (event) => cb.onFolderDragStart(event, path),
      })}
    >
      <div className="card-thumb">
        <Folder className="folder-icon" size={32} aria-hidden="true" />
      </div>
      <span className="card-name">{name}</span>{' '}
      <span className="card-meta">{`${count} files`}</span>
    </div>
  );
});

const cardMeta = (texts: FileTexts) => (texts.date === '--' ? texts.size : `${texts.size} · ${texts.date}`);
// In the order the card shows them: the kind's badge on the picture, the name, the size and date.
const cardLabel = (texts: FileTexts) => itemLabel(texts.kind !== 'other' && texts.kindLabel, texts.name, cardMeta(texts));

export const FileCard = memo(function FileCard({ file, selected, renaming, tabStop, cb, ...place }: FileItemProps) {
  const texts = fileTexts(file);
  return (
    <div
      className="file-card windowed-card"
      style={placeStyle(place)}
      data-file-id={file.id}
      {...fileItemProps(file, { selected, renaming, tabStop, label: cardLabel(texts), title: texts.title }, cb)}
    >
      <div className="card-thumb">
        <FileThumb file={file} iconSize={32} />
        {texts.kind !== 'other' ? <span className="card-badge">{texts.kindLabel}</span> : null}
      </div>{' '}
      <FileName
        fileId={file.id}
        name={texts.name}
        renaming={renaming}
        className="card-name"
        onRenameCommit={cb.onRenameCommit}
        onRenameCancel={cb.onRenameCancel}
      />{' '}
      <span className="card-meta">{cardMeta(texts)}</span>
    </div>
  );
});
