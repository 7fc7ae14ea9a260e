// The file views the browser shows. They belong to the file-views module; until it lands on main
// this file holds plain stand-ins with the same names and properties.
import type { DragEvent, MouseEvent } from 'react';

import type { ColumnPaneLike } from './fileState';
import { baseName, type BrowserFile, displayNameOf, folderKey } from './paths';

export interface ContextMenuRequestLike {
  x: number;
  y: number;
  kind: 'file' | 'folder';
  fileId?: string;
  folderPath?: string;
}

export interface FileViewProps {
  childFolders: string[];
  visibleFiles: BrowserFile[];
  columnPanes: ColumnPaneLike[];
  searchQuery: string;
  selectedFileIds: ReadonlySet<string>;
  loading: boolean;
  collectFolderFileIds: (path: string) => string[];
  onFolderOpen: (path: string, options?: { selectOpenedFolder?: boolean }) => void;
  onFolderClick: (path: string, event: MouseEvent) => void;
  onFileClick: (id: string, event: MouseEvent) => void;
  onFileDoubleClick: (file: BrowserFile) => void;
  onContextMenu: (request: ContextMenuRequestLike) => void;
  onFolderDragStart: (event: DragEvent, path: string) => void;
  onFileDragStart: (event: DragEvent, file: BrowserFile) => void;
  onMarqueeSelect: (keys: string[], mode: 'replace' | 'add') => void;
  renamingId: string | null;
  onRenameCommit: (id: string, name: string) => void;
  onRenameCancel: () => void;
  sortField?: string;
  sortDirection?: string;
  onSortFieldChange?: (value: string) => void;
  onSortDirectionChange?: (value: string) => void;
}

function StandInView(props: FileViewProps & { kind: string }) {
  const { childFolders, visibleFiles, selectedFileIds } = props;
  return (
    <div className={`${props.kind}-view`} data-view={props.kind}>
      {childFolders.map((path) => (
        <div
          key={path}
          role="button"
          tabIndex={0}
          aria-pressed={selectedFileIds.has(folderKey(path))}
          aria-label={`Open folder ${baseName(path)}`}
          data-folder-path={path}
          draggable
          onClick={(e) => props.onFolderClick(path, e)}
          onDoubleClick={() => props.onFolderOpen(path)}
          onDragStart={(e) => props.onFolderDragStart(e, path)}
          onContextMenu={(e) => {
            e.preventDefault();
            props.onContextMenu({ x: e.clientX, y: e.clientY, kind: 'folder', folderPath: path });
          }}
        >
          {baseName(path)}
        </div>
      ))}
      {visibleFiles.map((file) => (
        <div
          key={file.id}
          role="button"
          tabIndex={0}
          aria-pressed={selectedFileIds.has(file.id)}
          data-file-id={file.id}
          draggable
          onClick={(e) => props.onFileClick(file.id, e)}
          onDoubleClick={() => props.onFileDoubleClick(file)}
          onDragStart={(e) => props.onFileDragStart(e, file)}
          onContextMenu={(e) => {
            e.preventDefault();
            props.onContextMenu({ x: e.clientX, y: e.clientY, kind: 'file', fileId: file.id });
          }}
        >
          {displayNameOf(file)}
        </div>
      ))}
    </div>
  );
}

export const ColumnView = (p: FileViewProps) => <StandInView {...p} kind="column" />;
export const ListView = (p: FileViewProps) => <StandInView {...p} kind="list" />;
export const GridView = (p: FileViewProps) => <StandInView {...p} kind="grid" />;

export function Breadcrumbs(p: {
  breadcrumbs: Array<{ path: string; name: string }>;
  currentFolder: string;
  onNavigate: (path: string) => void;
}) {
  return (
    <nav aria-label="Folder path">
      <button type="button" aria-label="Room root" onClick={() => p.onNavigate('')} />
      {p.breadcrumbs.map((b) => (
        <button type="button" key={b.path} onClick={() => p.onNavigate(b.path)}>
          {b.name}
        </button>
      ))}
    </nav>
  );
}

export function FileStatusBar(_p: {
  files: BrowserFile[];
  visibleFiles: BrowserFile[];
  selectedFileIds: ReadonlySet<string>;
  folderCount: number;
  truncated: boolean;
}) {
  return <div className="file-status-bar" />;
}

export function InspectorPane(p: { file: BrowserFile | null; selectedCount: number; onClose: () => void }) {
  return (
    <aside className="inspector-pane">
      <button type="button" aria-label="Close inspector" onClick={p.onClose} />
    </aside>
  );
}
