// The behaviour every file and folder row or card shares: a focusable button that shows its
// selection as pressed, clicks through with the event (the file browser reads the modifier keys),
// opens on double-click or Enter, clicks on Space, asks for the context menu on right-click and
// can be dragged. A list has one tab stop (`tabStop`); the other items take the focus only from
// a click or from the arrow keys. While its file is being renamed it leaves the tab order and
// ignores pointer and keys, so the rename field gets them alone.
import type { DragEvent, HTMLAttributes, KeyboardEvent, MouseEvent } from 'react';

import type { RemoteFile } from './types';
import type { ContextMenuRequest, FileViewProps } from './viewTypes';

export interface ItemBehaviour {
  selected: boolean;
  renaming?: boolean;
  tabStop: boolean;
  label: string;
  title?: string;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  onOpen: () => void;
  menu: { kind: 'file'; fileId: string } | { kind: 'folder'; folderPath: string };
  onContextMenu: (request: ContextMenuRequest) => void;
  onDragStart: (event: DragEvent<HTMLElement>) => void;
}

type ItemProps = HTMLAttributes<HTMLElement> & { draggable: boolean };

export function itemProps(item: ItemBehaviour): ItemProps {
  const renaming = item.renaming === true;
  return {
    role: 'button',
    tabIndex: renaming || !item.tabStop ? -1 : 0,
    'aria-pressed': item.selected,
    'aria-label': item.label,
    title: item.title,
    draggable: !renaming,
    onClick: (event) => {
      if (!renaming) item.onClick(event);
    },
    onDoubleClick: () => {
      if (!renaming) item.onOpen();
    },
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (renaming || event.target !== event.currentTarget) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        event.stopPropagation();
        item.onOpen();
      } else if (event.key === ' ') {
        event.preventDefault();
        event.currentTarget.click();
      }
    },
    onContextMenu: (event) => {
      event.preventDefault();
      event.stopPropagation();
      item.onContextMenu({ x: event.clientX, y: event.clientY, ...item.menu } as ContextMenuRequest);
    },
    onDragStart: (event) => {
      if (renaming) {
        event.preventDefault();
        return;
      }
      item.onDragStart(event);
    },
  };
}

type FileItemCallbacks = Pick<
  FileViewProps,
  'onFileClick' | 'onFileDoubleClick' | 'onContextMenu' | 'onFileDragStart'
>;

// A file's row, list row and card behave alike: only their looks differ.
export function fileItemProps(
  file: RemoteFile,
  state: { selected: boolean; renaming: boolean; tabStop: boolean; label: string; title: string },
  cb: FileItemCallbacks,
): ItemProps {
  return itemProps({
    ...state,
    onClick: (event) => cb.onFileClick(file.id, event),
    onOpen: () => cb.onFileDoubleClick(file),
    menu: { kind: 'file', fileId: file.id },
    onContextMenu: cb.onContextMenu,
    onDragStart: (event) => cb.onFileDragStart(event, file),
  });
}
