// The list view: a header of sortable columns, then the current folder's child folders and its
// visible files, in the order given. Rows have one fixed height and only those on screen (plus a
// margin) are rendered. Rubber-band selection runs over the view's own area. A narrow view drops
// the Kind column, then Modified, rather than scroll sideways.
//
// Props: ListViewProps (viewTypes.ts): FileViewProps plus sortField, sortDirection,
// onSortFieldChange, onSortDirectionChange.
import { useCallback, useRef } from 'react';

import { ListFolderRow, ListRow } from './ListRows';
import { ListHeaderCell } from './ListHeaderCell';
import { Marquee } from './Marquee';
import { FolderBody, hasItems } from './ViewBody';
import { useFolderFileCounts } from './useFolderFileCounts';
import { useKeyGeometry } from './useKeyGeometry';
import { activeIndexOf, useRovingFocus } from './useRovingFocus';
import { useRowCallbacks } from './useRowCallbacks';
import { shownIndexes, useWindowRange } from './useWindowRange';
import type { MarqueeRectangle } from './useMarqueeSelection';
import { keysInBand, useViewItems } from './viewItems';
import type { ListViewProps } from './viewTypes';
import { type CellLayout, contentHeight } from './windowing';

import './files.css';

export const LIST_ROW_HEIGHT = 34;
const MARGIN_ROWS = 10;

export function ListView(props: ListViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const countOf = useFolderFileCounts(props.collectFolderFileIds);
  const cb = useRowCallbacks(props);
  const items = useViewItems(props.childFolders, props.visibleFiles);
  const count = hasItems(props) ? items.keys.length : 0;
  const layoutFor = useCallback(
    (width: number): CellLayout => ({ count, columns: 1, cellWidth: width, cellHeight: LIST_ROW_HEIGHT, gap: 0 }),
    [count],
  );
  const { selectedFileIds: selected, renamingId } = props;
  const place = { resetKey: props.currentFolder, anchorIndex: activeIndexOf(items.indexOf, selected) };
  const range = useWindowRange(area, body, layoutFor, MARGIN_ROWS, place);
  const layout = layoutFor(range.width);
  const focus = useRovingFocus(items.keys, items.indexOf, selected, body, null, props.keyMoves);
  useKeyGeometry(props.keyGeometry, area, 1, LIST_ROW_HEIGHT);
  const renaming = renamingId === null ? -1 : (items.indexOf.get(renamingId) ?? -1);
  const shown = shownIndexes(range, [focus.activeIndex, focus.tabStopIndex, renaming], count);
  const bandKeys = (band: MarqueeRectangle) => keysInBand(body.current, layout, items.keys, band);

  const sort = {
    sortField: props.sortField,
    sortDirection: props.sortDirection,
    onSortFieldChange: props.onSortFieldChange,
    onSortDirectionChange: props.onSortDirectionChange,
  };
  const folderCount = items.folders.length;
  return (
    <div ref={area} className="list-view">
      <div className="list-view-table">
        {/* The header row is a table of its own: the rows below are buttons, not table rows. */}
        <div className="list-header-table" role="table" aria-label="File list columns">
          <div className="list-header" role="row">
            <span className="list-header-cell" aria-hidden="true" />
            <ListHeaderCell label="Name" field="name" {...sort} />
            <ListHeaderCell label="Size" field="size" align="right" {...sort} />
            <ListHeaderCell label="Modified" field="updated" align="right" className="list-cell-modified" {...sort} />
            <span className="list-header-cell list-cell-kind" role="columnheader">
              Kind
            </span>
          </div>
        </div>
        <FolderBody props={props} />
        <div ref={body} className="windowed-body" style={{ height: contentHeight(layout) }}>
          {shown.map((i) => {
            const common = { tabStop: i === focus.tabStopIndex, cb, top: i * LIST_ROW_HEIGHT };
            if (i < folderCount) {
              const path = items.folders[i];
              return <ListFolderRow key={path} path={path} selected={selected.has(items.keys[i])} count={countOf(path)} {...common} />;
            }
            const file = items.files[i - folderCount];
            return (
              <ListRow key={file.id} file={file} selected={selected.has(file.id)} renaming={renamingId === file.id} {...common} />
            );
          })}
        </div>
      </div>
      <Marquee area={area} onSelect={props.onMarqueeSelect} keysInBand={bandKeys} />
    </div>
  );
}
