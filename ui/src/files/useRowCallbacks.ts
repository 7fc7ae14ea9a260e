// The callbacks a view hands its rows, stable for the view's lifetime: each one forwards to the
// newest props. The file browser builds its callbacks anew on every render; through these the
// memoised rows re-render only when their own file, selection or position changes.
import { useMemo, useRef } from 'react';

import type { RowCallbacks } from './ColumnRows';

export function useRowCallbacks(props: RowCallbacks): RowCallbacks {
  const latest = useRef(props);
  latest.current = props;
  return useMemo<RowCallbacks>(
    () => ({
      onFolderOpen: (path, options) => latest.current.onFolderOpen(path, options),
      onFolderClick: (path, event) => latest.current.onFolderClick(path, event),
      onFileClick: (id, event) => latest.current.onFileClick(id, event),
      onFileDoubleClick: (file) => latest.current.onFileDoubleClick(file),
      onContextMenu: (request) => latest.current.onContextMenu(request),
      onFolderDragStart: (event, path) => latest.current.onFolderDragStart(event, path),
      onFileDragStart: (event, file) => latest.current.onFileDragStart(event, file),
      onRenameCommit: (id, name) => latest.current.onRenameCommit(id, name),
      onRenameCancel: () => latest.current.onRenameCancel(),
    }),
    [],
  );
}
