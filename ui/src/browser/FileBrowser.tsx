// The main work area of a signed-in user: one room's files and folders, with the toolbar, the
// views, the context menu, the window keyboard, drops from the desktop and drags out.
import { UploadCloud } from 'lucide-react';
import { type DragEvent, type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { useToast } from '../toast';
import { ContextMenu } from './ContextMenu';
import { subscribeDesktopDrops } from './desktopDrops';
import {
  DOWNLOAD_MIME,
  dragPayloadText,
  type DownloadPlan,
  fileDrag,
  folderDrag,
  partialResultNotice,
  selectionDownload,
} from './downloadPlan';
import type { FileState } from './fileState';
import { FileToolbar } from './FileToolbar';
import {
  browserKeyAction,
  extendedSelection,
  isEditableElement,
  type KeyAction,
  type KeyContext,
  LINE_GEOMETRY,
  movedIndex,
  referenceIndex,
} from './keyboard';
import { type MenuAction, type MenuRequest, menuEntries } from './menuModel';
import { NewFolderPrompt } from './NewFolderPrompt';
import { baseName, type BrowserFile, childOnPath, folderKey, isFolderKey, normalizePath, parentPath } from './paths';
import { readInspectorOpen, readViewMode, type ViewMode, writeInspectorOpen, writeViewMode } from './preferences';
import { PreviewModal } from './PreviewModal';
import {
  ColumnView,
  type ContextMenuRequestLike,
  FileStatusBar,
  type FileViewProps,
  GridView,
  InspectorPane,
  type KeyGeometrySource,
  ListView,
} from './views';

import './browser.css';

export interface FileBrowserProps {
  roomId: string;
  fileState: FileState;
  canUpload: boolean;
  canDownload: boolean;
  onDownload: (mediaIds: string[], label: string) => void;
  onUpload: (paths: string[]) => void;
}

interface Latest {
  canUpload: boolean;
  onUpload: (paths: string[]) => void;
  addToast: ReturnType<typeof useToast>['addToast'];
  run: (action: KeyAction, focusedKey: string | null) => void;
  // The browser as the window keyboard sees it; a modal (prompt or preview) blocks every key.
  context: (Omit<KeyContext, 'blocked' | 'rowFocused'> & { modalOpen: boolean }) | null;
}

export const UPLOADS_DISABLED_TEXT = 'Uploads are disabled in this room.';

// Controls that answer Enter themselves: the window's Enter leaves them alone.
const OWN_ENTER = 'button, a[href], select, [role="button"], [role="menuitem"], [data-file-id], [data-folder-path]';

// The key of the file or folder row that holds the focus, if one does.
function focusedItemKey(active: Element): string | null {
  const item = active.closest<HTMLElement>('[data-file-id], [data-folder-path]');
  if (!item) return null;
  return item.dataset.fileId ?? folderKey(item.dataset.folderPath ?? '');
}

export function FileBrowser({ roomId, fileState, canUpload, canDownload, onDownload, onUpload }: FileBrowserProps) {
  const { addToast } = useToast();
  const [viewMode, setViewMode] = useState<string>(readViewMode);
  const [inspectorOpen, setInspectorOpen] = useState(readInspectorOpen);
  const [menu, setMenu] = useState<MenuRequest | null>(null);
  const [dragOver, setDragOver] = useState(false);
  const [promptOpen, setPromptOpen] = useState(false);
  const [previewFile, setPreviewFile] = useState<BrowserFile | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [keyMoves, setKeyMoves] = useState(0);
  const keyGeometry = useRef<KeyGeometrySource['current']>(null);
  // A preview and a context menu belong to the room they were opened in: another room (selected
  // by a room link while they stand open) closes them, so neither asks for nor downloads a file
  // of the room left in the new one. Reset while rendering, before anything acts on them.
  const [openedIn, setOpenedIn] = useState(roomId);
  if (openedIn !== roomId) {
    setOpenedIn(roomId);
    setPreviewFile(null);
    setMenu(null);
  }

  const fs = fileState;
  const selected = fs.selectedIds ?? fs.selectedFileIds;
  const hasFolderSelected = [...selected].some(isFolderKey);

  // Going up selects the folder just left, so the place in the parent is not lost.
  const openFolder = useCallback(
    (path: string, selectOpened = false) => {
      const folder = normalizePath(path);
      const left = selectOpened ? folder : childOnPath(folder, fs.currentFolder);
      fs.loadFiles(roomId, folder, left !== null ? { selectAfterLoad: [folderKey(left)] } : undefined);
    },
    [fs, roomId],
  );

  const carry = (plan: DownloadPlan | null) => {
    if (!plan) return;
    if (plan.type === 'refuse') addToast(plan.message, 'warning');
    else onDownload(plan.ids, plan.label);
  };
  const downloadSelection = () => carry(selectionDownload(selected, fs.files, fs.truncated));

  const pick = async (command: 'pick_upload_files' | 'pick_upload_folders', fallback: string) => {
    try {
      const paths = await invokeCommand<unknown>(command);
      if (Array.isArray(paths) && paths.length > 0) onUpload(paths.filter((p): p is string => typeof p === 'string'));
    } catch (error) {
      addToast(describeError(error).message || fallback, 'error');
    }
  };
  const pickFiles = () => void pick('pick_upload_files', 'Failed to open file picker');
  const pickFolders = () => void pick('pick_upload_folders', 'Failed to open folder picker');

  // Handlers registered once (window keys, desktop drops) read the newest values through this.
  const latest = useRef<Latest>({ canUpload, onUpload, addToast, run: () => undefined, context: null });
  const section = useRef<HTMLElement>(null);
  latest.current.canUpload = canUpload;
  latest.current.onUpload = onUpload;
  latest.current.addToast = addToast;

  // Only a new room reloads the root; the state object changes on every render.
  const stateRef = useRef(fs);
  stateRef.current = fs;
  useEffect(() => {
    if (roomId) stateRef.current.loadFiles(roomId, '');
  }, [roomId]);

  useEffect(
    () =>
      subscribeDesktopDrops({
        onEnter: () => latest.current.canUpload && setDragOver(true),
        onOver: () => latest.current.canUpload && setDragOver(true),
        onLeave: () => setDragOver(false),
        onDrop: (paths) => {
          setDragOver(false);
          if (paths.length === 0) return;
          if (!latest.current.canUpload) latest.current.addToast(UPLOADS_DISABLED_TEXT, 'warning');
          else latest.current.onUpload(paths);
        },
      }),
    [],
  );

  const selectionItems = fs.visibleSelectionIds?.length ? fs.visibleSelectionIds : fs.visibleFiles.map((f) => f.id);
  const singleKey = selected.size === 1 ? [...selected][0] : null;
  const singleFile = singleKey !== null && !isFolderKey(singleKey) ? fs.files.find((f) => f.id === singleKey) ?? null : null;

  latest.current.run = (action: KeyAction, focusedKey: string | null) => {
    switch (action.type) {
      case 'close-menu':
        setMenu(null);
        break;
      case 'move': {
        const from = referenceIndex(selectionItems, selected, focusedKey);
        const geometry = keyGeometry.current?.() ?? LINE_GEOMETRY;
        const to = movedIndex(selectionItems.length, from, action.unit, action.direction, geometry);
        if (to < 0) break;
        fs.selectRange(action.extend ? extendedSelection(selectionItems, selected, from, to) : [selectionItems[to]], 'replace');
        setKeyMoves((n) => n + 1);
        break;
      }
      case 'select-all':
        fs.selectAll();
        break;
      case 'clear-selection':
        fs.clearSelection();
        break;
      case 'open-parent':
        openFolder(parentPath(fs.currentFolder));
        break;
      case 'download-selection':
        downloadSelection();
        break;
      case 'rename':
        if (singleFile) setRenamingId(singleFile.id);
        break;
    }
  };
  latest.current.context = {
    menuOpen: menu !== null,
    modalOpen: promptOpen || previewFile !== null,
    hasItems: selectionItems.length > 0,
    selectionSize: selected.size,
    currentFolder: fs.currentFolder,
    canDownload,
    canUpload,
    singleFileSelected: singleFile !== null,
    grid: viewMode === 'grid',
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!latest.current.context) return;
      const { modalOpen, ...ctx } = latest.current.context;
      const active = document.activeElement;
      // The keys belong to the files only while the user is among them (or nowhere): on the room
      // list or the transfer drawer they are those controls' own.
      const here = active === null || active === document.body || section.current?.contains(active) === true;
      if (!here) return;
      const action = browserKeyAction(e, {
        ...ctx,
        // A dialog of the shell (download, settings) keeps its keys too, also while the focus
        // has left its fields (a click on its text puts it on the page's body).
        blocked: modalOpen || isEditableElement(active) || document.querySelector('[aria-modal="true"]') !== null,
        rowFocused: active instanceof Element && active.closest(OWN_ENTER) !== null,
      });
      if (!action) return;
      e.preventDefault();
      latest.current.run(action, active instanceof Element ? focusedItemKey(active) : null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const changeViewMode = (mode: ViewMode) => {
    setViewMode(mode);
    writeViewMode(mode);
  };
  const toggleInspector = () => {
    setInspectorOpen((open) => {
      writeInspectorOpen(!open);
      return !open;
    });
  };

  const openMenu = (request: ContextMenuRequestLike) => {
    if (request.kind === 'file' && request.fileId && !selected.has(request.fileId)) fs.selectFile(request.fileId, {});
    if (request.kind === 'folder' && request.folderPath !== undefined && !selected.has(folderKey(request.folderPath))) {
      fs.selectFolder(request.folderPath, {});
    }
    setMenu({ ...request });
  };

  const onMenuAction = (action: MenuAction) => {
    const request = menu;
    if (!request) return;
    const file = request.fileId ? fs.files.find((f) => f.id === request.fileId) : undefined;
    const path = request.folderPath ?? '';
    switch (action) {
      case 'open-folder':
        openFolder(path);
        break;
      case 'download-folder':
        onDownload(fs.collectFolderFileIds(path), baseName(path));
        break;
      case 'preview':
        if (file) setPreviewFile(file);
        break;
      case 'download-file':
        if (file) onDownload([file.id], file.originalName);
        break;
      case 'rename':
        if (file) setRenamingId(file.id);
        break;
      case 'new-folder':
        setPromptOpen(true);
        break;
      case 'upload-files':
        pickFiles();
        break;
    }
  };

  const refuseOrCarry = (e: DragEvent, plan: DownloadPlan) => {
    if (plan.type === 'refuse') {
      e.preventDefault();
      addToast(plan.message, 'warning');
      return;
    }
    e.dataTransfer.setData(DOWNLOAD_MIME, dragPayloadText(plan.ids, plan.label));
    e.dataTransfer.effectAllowed = 'copy';
  };

  const modifiers = (e: MouseEvent) => ({ cmd: e.ctrlKey || e.metaKey, shift: e.shiftKey });
  const viewProps: FileViewProps = {
    currentFolder: fs.currentFolder,
    childFolders: fs.childFolders,
    visibleFiles: fs.visibleFiles,
    columnPanes: fs.columnPanes,
    searchQuery: fs.searchQuery,
    selectedFileIds: selected,
    loading: fs.loading,
    loadingFolder: fs.loadingFolder,
    loadError: fs.loadError,
    onRetry: fs.retryLoad,
    collectFolderFileIds: fs.collectFolderFileIds,
    onFolderOpen: (path, options) => openFolder(path, options?.selectOpenedFolder === true),
    onFolderClick: (path, e) => fs.selectFolder(path, modifiers(e)),
    onFileClick: (id, e) => fs.selectFile(id, modifiers(e)),
    onFileDoubleClick: (file) => setPreviewFile(file),
    onContextMenu: openMenu,
    onFolderDragStart: (e, path) => refuseOrCarry(e, folderDrag(path, selected, fs.files, fs.truncated, fs.collectFolderFileIds)),
    onFileDragStart: (e, file) => refuseOrCarry(e, fileDrag(file, selected, fs.files, fs.truncated)),
    onMarqueeSelect: (keys, mode) => fs.selectRange(keys, mode),
    renamingId,
    onRenameCommit: (id, name) => {
      setRenamingId(null);
      void fs.renameFile(roomId, id, name);
    },
    onRenameCancel: () => setRenamingId(null),
    keyGeometry,
    keyMoves,
  };

  const view =
    viewMode === 'column' ? (
      <ColumnView {...viewProps} />
    ) : viewMode === 'list' ? (
      <ListView
        {...viewProps}
        sortField={fs.sortField}
        sortDirection={fs.sortDirection}
        onSortFieldChange={(v) => fs.setSortField(v as FileState['sortField'])}
        onSortDirectionChange={(v) => fs.setSortDirection(v as FileState['sortDirection'])}
      />
    ) : (
      <GridView {...viewProps} />
    );

  // The web view's own drags: files are taken only from the shell's drop event, and drags of
  // this browser's own payload never show the overlay.
  const carriesOwnPayload = (e: DragEvent) => Array.from(e.dataTransfer.types).includes(DOWNLOAD_MIME);

  return (
    <section
      ref={section}
      className="file-browser"
      onDragOver={(e) => {
        if (carriesOwnPayload(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
        if (canUpload) setDragOver(true);
      }}
      onDragLeave={(e) => {
        if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setDragOver(false);
      }}
      onDrop={(e) => {
        e.preventDefault();
        setDragOver(false);
      }}
    >
      <FileToolbar
        breadcrumbs={fs.folderBreadcrumbs}
        currentFolder={fs.currentFolder}
        onNavigate={(path) => openFolder(path)}
        searchQuery={fs.searchQuery}
        onSearch={fs.setSearchQuery}
        viewMode={viewMode}
        onViewMode={changeViewMode}
        inspectorOpen={inspectorOpen}
        onToggleInspector={toggleInspector}
        sortField={fs.sortField}
        sortDirection={fs.sortDirection}
        onSort={(field, direction) => {
          fs.setSortField(field);
          fs.setSortDirection(direction);
        }}
        onRefresh={() => fs.loadFiles(roomId, fs.currentFolder, { refresh: true })}
        canUpload={canUpload}
        canDownload={canDownload}
        onNewFolder={() => setPromptOpen(true)}
        onUploadFolder={pickFolders}
        onUploadFiles={pickFiles}
        selectedCount={selected.size}
        downloadDisabled={selected.size === 0 || fs.loadError !== null || (fs.truncated && hasFolderSelected)}
        onDownload={downloadSelection}
      />
      <div className="file-browser-body">
        <div
          className="file-browser-content"
          onContextMenu={(e) => {
            if (e.defaultPrevented) return;
            e.preventDefault();
            if (canUpload) setMenu({ x: e.clientX, y: e.clientY, kind: 'empty' });
          }}
        >
          {view}
        </div>
        {inspectorOpen && (
          <InspectorPane file={singleFile} selectedCount={selected.size} onClose={toggleInspector} />
        )}
      </div>
      <FileStatusBar
        files={fs.files}
        visibleFiles={fs.visibleFiles}
        selectedFileIds={selected}
        folderCount={fs.childFolders.length}
        truncated={fs.truncated}
      />
      {fs.truncated && <div className="partial-notice" role="status">{partialResultNotice(fs.files.length)}</div>}
      <PreviewModal
        file={previewFile}
        roomId={roomId}
        canDownload={canDownload}
        onClose={() => setPreviewFile(null)}
        onDownload={(file) => onDownload([file.id], file.originalName)}
      />
      {dragOver && (
        <div className="upload-overlay">
          <UploadCloud size={40} aria-hidden="true" />
          <p className="upload-overlay-text">Drop files or folders to upload</p>
          <p className="upload-overlay-hint">{fs.currentFolder ? `to /${fs.currentFolder}` : 'to root folder'}</p>
        </div>
      )}
      {promptOpen && <NewFolderPrompt onCreate={fs.createVirtualFolder} onClose={() => setPromptOpen(false)} />}
      {menu && (
        <ContextMenu
          key={`${menu.kind}:${menu.x}:${menu.y}`}
          x={menu.x}
          y={menu.y}
          entries={menuEntries(menu.kind, { canDownload, canUpload, truncated: fs.truncated })}
          onAction={onMenuAction}
          onClose={() => setMenu(null)}
        />
      )}
    </section>
  );
}
