// The file browser's state: one room's listing loaded folder by folder through list_manifest, the
// few most recent listings cached (listingCache.ts), the folder model derived from it, the
// selection, the sort order, the search text and the user's virtual folders. The main shell
// creates one instance and hands it to the file browser (`FileBrowserState` below is the whole
// shape).
//
// Loads may overlap: each one takes a number, and only the newest load applies its answer,
// shows its failure and clears `loading`. A load asked for while the same one (room, folder, no
// refresh) is the newest in flight joins it instead of calling again, so the browser and the
// shell asking for a new room's root together make one call.
//
// Navigation (a load of another folder or room) resets the search text and the selection; a
// refresh of the shown folder keeps the search text and the selected keys that are still
// listed, and keeps the rows on show while it runs (`loading` stays as it was), so the views keep
// their scroll offset and focused row. A refresh, or `forgetRoom` (an upload into the room
// finished), drops the room's other cached listings: a folder's listing holds every file below
// it, so any of them may now lack a new file.
//
// A load of another room (or of the first one) shows that room at once, at the folder asked
// for, with no files, no selection and no search text while its call runs: the breadcrumbs, the
// status bar, a drop or a download then act on the room shown, never on the one left. When that
// load fails, the room stays shown with no files and the failure (`loadError`); `retryLoad` asks
// again. A failed load in a room whose listing is shown keeps what is shown. Needs a
// ToastProvider above it.
import { useCallback, useMemo, useRef, useState } from 'react';

import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { useToast } from '../toast';
import {
  breadcrumbsOf,
  childFoldersOf,
  collectFolderFileIds,
  columnPanesOf,
  folderSetOf,
  listingFromAnswer,
  listingKey,
  sortedUnique,
  visibleFilesOf,
  visibleKeysOf,
  type Listing,
} from './folderModel';

import { ListingCache } from './listingCache';
import { folderKey, isFolderKey, folderKeyPath, normalizePath } from './paths';
import {
  readSortDirection,
  readSortField,
  readVirtualFolders,
  writeSortDirection,
  writeSortField,
  writeVirtualFolders,
} from './preferences';
import {
  EMPTY_SELECTION,
  keepListed,
  selectKey,
  selectRange as rangeStep,
  selectionOf,
  type SelectionState,
} from './selection';
import { planVirtualFolder } from './virtualFolders';
import type {
  Breadcrumb,
  ColumnPane,
  RemoteFile,
  SelectionMode,
  SelectModifiers,
  SortDirection,
  SortField,
} from './types';

export interface LoadFilesOptions {
  refresh?: boolean;
  selectAfterLoad?: string[];
}

export interface FileBrowserState {
  files: RemoteFile[];
  currentFolder: string;
  selectedFileIds: Set<string>;
  selectedIds: Set<string>;
  visibleSelectionIds: string[];
  searchQuery: string;
  setSearchQuery: (text: string) => void;
  loading: boolean;
  // The folder the newest load is fetching when it is one of the shown room, else null: the
  // column view shows it loading in a pane of its own beside the panes still on show.
  loadingFolder: string | null;
  truncated: boolean;
  // The message of the failed load whose room is shown with no files, else null.
  loadError: string | null;
  retryLoad: () => void;
  loadFiles: (roomId: string, folder?: string, options?: LoadFilesOptions) => Promise<void>;
  forgetRoom: (roomId: string) => void;
  childFolders: string[];
  columnPanes: ColumnPane[];
  virtualFolders: string[];
  visibleFiles: RemoteFile[];
  selectFile: (id: string, modifiers?: SelectModifiers) => void;
  selectFolder: (path: string, modifiers?: SelectModifiers) => void;
  selectAll: () => void;
  selectRange: (keys: string[], mode: SelectionMode | string) => void;
  // Answers true when the service renamed the file.
  renameFile: (roomId: string, mediaId: string, newName: string) => Promise<boolean>;
  clearSelection: () => void;
  collectFolderFileIds: (path: string) => string[];
  folderBreadcrumbs: Breadcrumb[];
  sortField: SortField;
  sortDirection: SortDirection;
  setSortField: (field: SortField) => void;
  setSortDirection: (direction: SortDirection) => void;
  createVirtualFolder: (name: string) => string | null;
}

interface ListingState {
  roomId: string;
  // False while the room is shown before any answer for it (its first load is running).
  listed: boolean;
  files: RemoteFile[];
  knownFolders: string[];
  currentFolder: string;
  truncated: boolean;
  virtualFolders: string[];
  loadError: string | null;
}

const EMPTY_LISTING: ListingState = {
  roomId: '',
  listed: false,
  files: [],
  knownFolders: [],
  currentFolder: '',
  truncated: false,
  virtualFolders: [],
  loadError: null,
};

const NO_FILES: Listing = { files: [], folders: [], truncated: false };

interface RenameAnswer {
  displayName?: string | null;
  originalName?: string;
}

export function useFileBrowser(): FileBrowserState {
  const { addToast } = useToast();
  const [listing, setListing] = useState<ListingState>(EMPTY_LISTING);
  const [selection, setSelection] = useState<SelectionState>(EMPTY_SELECTION);
  const [searchQuery, setSearchQuery] = useState('');
  // While a load runs: the folder it fetches, null for a load of another room.
  const [pending, setPending] = useState<{ folder: string | null } | null>(null);
  const [sortField, setSortFieldState] = useState<SortField>(readSortField);
  const [sortDirection, setSortDirectionState] = useState<SortDirection>(readSortDirection);

  const cache = useRef(new ListingCache());
  const loadCounter = useRef(0);
  // The newest load while its call runs, for an identical load to join.
  const inFlight = useRef<{ load: number; key: string; done: Promise<void> } | null>(null);
  // The shown room, set when a load of another room starts, read synchronously by loads that
  // start before React has rendered it.
  const shownRoom = useRef('');
  const listingRef = useRef(listing);
  listingRef.current = listing;

  const applyListing = useCallback(
    (roomId: string, folder: string, data: Listing, options: LoadFilesOptions, loadError: string | null = null) => {
      const prev = listingRef.current;
      const switching = roomId !== prev.roomId;
      shownRoom.current = roomId;
      const virtualFolders = switching ? readVirtualFolders(roomId) : null;
      const fresh = switching || !prev.listed;
      const again = !fresh && options.refresh === true && folder === prev.currentFolder && options.selectAfterLoad === undefined;
      const next: ListingState = {
        roomId,
        listed: true,
        files: data.files,
        knownFolders: fresh ? data.folders : sortedUnique([...prev.knownFolders, ...data.folders]),
        currentFolder: folder,
        truncated: data.truncated,
        virtualFolders: virtualFolders ?? prev.virtualFolders,
        loadError,
      };
      listingRef.current = next;
      setListing(next);
      if (again) {
        const fileIds = new Set(data.files.map((file) => file.id));
        const folders = folderSetOf(next.files, next.knownFolders, next.virtualFolders);
        const listed = (key: string) => (isFolderKey(key) ? folders.has(folderKeyPath(key)) : fileIds.has(key));
        setSelection((current) => keepListed(current, listed));
        return;
      }
      setSelection(selectionOf(options.selectAfterLoad));
      setSearchQuery('');
    },
    [],
  );

  // The room a load switches to, shown before its answer: nothing of the room left stays on show.
  const showUnlisted = useCallback((roomId: string, folder: string) => {
    shownRoom.current = roomId;
    const next: ListingState = { ...EMPTY_LISTING, roomId, currentFolder: folder, virtualFolders: readVirtualFolders(roomId) };
    listingRef.current = next;
    setListing(next);
    setSelection(EMPTY_SELECTION);
    setSearchQuery('');
  }, []);

  const loadFiles = useCallback(
    async (roomId: string, folder?: string, options: LoadFilesOptions = {}) => {
      const path = normalizePath(folder);
      const key = listingKey(roomId, path);
      const running = inFlight.current;
      const plain = !options.refresh && options.selectAfterLoad === undefined;
      if (plain && running && running.load === loadCounter.current && running.key === key) return running.done;
      loadCounter.current += 1;
      const load = loadCounter.current;
      const switching = roomId !== shownRoom.current;
      const cached = cache.current.get(key);
      if (!switching && cached && !options.refresh) {
        inFlight.current = null;
        applyListing(roomId, path, cached, options);
        setPending(null);
        return;
      }
      if (options.refresh) cache.current.forget(listingKey(roomId, ''), key);
      if (switching) showUnlisted(roomId, path);
      const shown = listingRef.current;
      const inPlace = options.refresh === true && shown.listed && path === shown.currentFolder && shown.loadError === null;
      if (!inPlace) setPending({ folder: switching ? null : path });
      // In place before the call starts, so even a call that fails at once leaves no stale entry.
      const entry = { load, key, done: Promise.resolve() };
      inFlight.current = entry;
      entry.done = (async () => {
        try {
          const args = path === '' ? { roomId } : { roomId, folder: path };
          const answer = await invokeCommand('list_manifest', args);
          if (load !== loadCounter.current) return;
          const data = listingFromAnswer(answer);
          cache.current.set(key, data);
          applyListing(roomId, path, data, options);
        } catch (error) {
          if (load === loadCounter.current) {
            const message = describeError(error).message || 'Failed to load files';
            addToast(message, 'error');
            if (!listingRef.current.listed) applyListing(roomId, path, NO_FILES, {}, message);
          }
        } finally {
          if (inFlight.current === entry) inFlight.current = null;
          if (load === loadCounter.current) setPending(null);
        }
      })();
      return entry.done;
    },
    [addToast, applyListing, showUnlisted],
  );

  const folderSet = useMemo(
    () => folderSetOf(listing.files, listing.knownFolders, listing.virtualFolders),
    [listing.files, listing.knownFolders, listing.virtualFolders],
  );
  const childFolders = useMemo(
    () => childFoldersOf(folderSet, listing.currentFolder),
    [folderSet, listing.currentFolder],
  );
  const visibleFiles = useMemo(
    () =>
      visibleFilesOf(listing.files, listing.currentFolder, searchQuery, sortField, sortDirection),
    [listing.files, listing.currentFolder, searchQuery, sortField, sortDirection],
  );
  const columnPanes = useMemo(
    () => columnPanesOf(folderSet, listing.currentFolder, visibleFiles),
    [folderSet, listing.currentFolder, visibleFiles],
  );
  const folderBreadcrumbs = useMemo(
    () => breadcrumbsOf(listing.currentFolder),
    [listing.currentFolder],
  );
  const visibleSelectionIds = useMemo(
    () => visibleKeysOf(childFolders, visibleFiles),
    [childFolders, visibleFiles],
  );
  const visibleKeysRef = useRef(visibleSelectionIds);
  visibleKeysRef.current = visibleSelectionIds;

  const selectFile = useCallback((id: string, modifiers: SelectModifiers = {}) => {
    setSelection((prev) => selectKey(prev, id, modifiers, visibleKeysRef.current));
  }, []);
  const selectFolder = useCallback((path: string, modifiers: SelectModifiers = {}) => {
    const key = folderKey(path);
    setSelection((prev) => selectKey(prev, key, modifiers, visibleKeysRef.current));
  }, []);
  const selectAll = useCallback(() => {
    setSelection((prev) => ({ selected: new Set(visibleKeysRef.current), anchor: prev.anchor }));
  }, []);
  const selectRange = useCallback((keys: string[], mode: SelectionMode | string) => {
    setSelection((prev) => rangeStep(prev, keys, mode));
  }, []);
  const clearSelection = useCallback(() => setSelection(EMPTY_SELECTION), []);

  const collectIds = useCallback(
    (path: string) => collectFolderFileIds(listing.files, path),
    [listing.files],
  );

  const renameFile = useCallback(
    async (roomId: string, mediaId: string, newName: string) => {
      let answer: RenameAnswer;
      try {
        const args = { roomId, mediaId, newName };
        answer = (await invokeCommand<RenameAnswer | null>('rename_file', args)) ?? {};
      } catch (error) {
        addToast(describeError(error).message || 'Rename failed', 'error');
        return false;
      }
      const rename = (file: RemoteFile): RemoteFile =>
        file.id === mediaId
          ? {
              ...file,
              displayName: answer.displayName ?? null,
              originalName: answer.originalName ?? file.originalName,
            }
          : file;
      cache.current.update(listingKey(roomId, ''), (entry) =>
        entry.files.some((file) => file.id === mediaId) ? { ...entry, files: entry.files.map(rename) } : entry,
      );
      setListing((prev) =>
        prev.files.some((file) => file.id === mediaId)
          ? { ...prev, files: prev.files.map(rename) }
          : prev,
      );
      addToast('Renamed', 'success');
      return true;
    },
    [addToast],
  );

  const forgetRoom = useCallback((roomId: string) => cache.current.forget(listingKey(roomId, '')), []);

  const retryLoad = useCallback(() => {
    const { roomId, currentFolder } = listingRef.current;
    if (roomId !== '') void loadFiles(roomId, currentFolder, { refresh: true });
  }, [loadFiles]);

  const setSortField = useCallback((field: SortField) => {
    setSortFieldState(field);
    writeSortField(field);
  }, []);
  const setSortDirection = useCallback((direction: SortDirection) => {
    setSortDirectionState(direction);
    writeSortDirection(direction);
  }, []);

  const createVirtualFolder = useCallback(
    (name: string): string | null => {
      const current = listingRef.current;
      const children = childFoldersOf(
        folderSetOf(current.files, current.knownFolders, current.virtualFolders),
        current.currentFolder,
      );
      const plan = planVirtualFolder(name, current.currentFolder, children);
      if ('warning' in plan) {
        addToast(plan.warning, 'warning');
        return null;
      }
      const { path } = plan;
      const virtualFolders = sortedUnique([...current.virtualFolders, path]);
      listingRef.current = { ...current, virtualFolders };
      setListing((prev) =>
        prev.roomId === current.roomId
          ? { ...prev, virtualFolders: sortedUnique([...prev.virtualFolders, path]) }
          : prev,
      );
      writeVirtualFolders(current.roomId, virtualFolders);
      return path;
    },
    [addToast],
  );

  // One object per change of a member, so effects of the callers can depend on it.
  return useMemo(
    () => ({
      files: listing.files,
      currentFolder: listing.currentFolder,
      selectedFileIds: selection.selected,
      selectedIds: selection.selected,
      visibleSelectionIds,
      searchQuery,
      setSearchQuery,
      loading: pending !== null,
      loadingFolder: pending?.folder ?? null,
      truncated: listing.truncated,
      loadError: listing.loadError,
      retryLoad,
      loadFiles,
      forgetRoom,
      childFolders,
      columnPanes,
      virtualFolders: listing.virtualFolders,
      visibleFiles,
      selectFile,
      selectFolder,
      selectAll,
      selectRange,
      renameFile,
      clearSelection,
      collectFolderFileIds: collectIds,
      folderBreadcrumbs,
      sortField,
      sortDirection,
      setSortField,
      setSortDirection,
      createVirtualFolder,
    }),
    [
      listing.files,
      listing.currentFolder,
      selection.selected,
      visibleSelectionIds,
      searchQuery,
      setSearchQuery,
      pending,
      listing.truncated,
      listing.loadError,
      retryLoad,
      loadFiles,
      forgetRoom,
      childFolders,
      columnPanes,
      listing.virtualFolders,
      visibleFiles,
      selectFile,
      selectFolder,
      selectAll,
      selectRange,
      renameFile,
      clearSelection,
      collectIds,
      folderBreadcrumbs,
      sortField,
      sortDirection,
      setSortField,
      setSortDirection,
      createVirtualFolder,
    ],
  );
}
