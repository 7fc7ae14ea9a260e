// The grid view: cards of one fixed size in as many columns as fit, the current folder's child
// folders first, then its visible files, in the order given. Only the card rows on screen (plus
// a margin) are rendered. Rubber-band selection runs over the view's own area.
//
// Props: FileViewProps (viewTypes.ts).
import { useCallback, useRef } from 'react';

import { FileCard, FolderCard } from './GridCards';
import { Marquee } from './Marquee';
import { FolderBody, hasItems } from './ViewBody';
import { useFolderFileCounts } from './useFolderFileCounts';
import { useKeyGeometry } from './useKeyGeometry';
import { activeIndexOf, useRovingFocus } from './useRovingFocus';
import { useRowCallbacks } from './useRowCallbacks';
import { shownIndexes, useWindowRange } from './useWindowRange';
import type { MarqueeRectangle } from './useMarqueeSelection';
import { keysInBand, useViewItems } from './viewItems';
import type { FileViewProps } from './viewTypes';
import { type CellLayout, cellBox, cellWidthFor, columnsFor, contentHeight } from './windowing';

import './files.css';

export const CARD_MIN_WIDTH = 160;
export const CARD_HEIGHT = 168;
export const CARD_GAP = 8;
const MARGIN_ROWS = 2;

export function gridLayout(count: number, width: number): CellLayout {
  const columns = columnsFor(width, CARD_MIN_WIDTH, CARD_GAP);
  return { count, columns, cellWidth: cellWidthFor(width, columns, CARD_GAP), cellHeight: CARD_HEIGHT, gap: CARD_GAP };
}

export function GridView(props: FileViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const countOf = useFolderFileCounts(props.collectFolderFileIds);
  const cb = useRowCallbacks(props);
  const items = useViewItems(props.childFolders, props.visibleFiles);
  const count = hasItems(props) ? items.keys.length : 0;
  const layoutFor = useCallback((width: number) => gridLayout(count, width), [count]);
  const { selectedFileIds: selected, renamingId } = props;
  const place = { resetKey: props.currentFolder, anchorIndex: activeIndexOf(items.indexOf, selected) };
  const range = useWindowRange(area, body, layoutFor, MARGIN_ROWS, place);
  const layout = layoutFor(range.width);
  const focus = useRovingFocus(items.keys, items.indexOf, selected, body, null, props.keyMoves);
  useKeyGeometry(props.keyGeometry, area, layout.columns, CARD_HEIGHT + CARD_GAP);
  const renaming = renamingId === null ? -1 : (items.indexOf.get(renamingId) ?? -1);
  // Before the body's width is known no card could be placed.
  const shown = range.width > 0 ? shownIndexes(range, [focus.activeIndex, focus.tabStopIndex, renaming], count) : [];
  const bandKeys = (band: MarqueeRectangle) => keysInBand(body.current, layout, items.keys, band);

  const folderCount = items.folders.length;
  return (
    <div ref={area} className="grid-view">
      <FolderBody props={props} />
      <div ref={body} className="windowed-body" style={{ height: contentHeight(layout) }}>
        {shown.map((i) => {
          const box = cellBox(layout, i);
          const common = { tabStop: i === focus.tabStopIndex, cb, top: box.top, left: box.left, width: box.width };
          if (i < folderCount) {
            const path = items.folders[i];
            return <FolderCard key={path} path={path} selected={selected.has(items.keys[i])} count={countOf(path)} {...common} />;
          }
          const file = items.files[i - folderCount];
          return (
            <FileCard key={file.id} file={file} selected={selected.has(file.id)} renaming={renamingId === file.id} {...common} />
          );
        })}
      </div>
      <Marquee area={area} onSelect={props.onMarqueeSelect} keysInBand={bandKeys} />
    </div>
  );
}
