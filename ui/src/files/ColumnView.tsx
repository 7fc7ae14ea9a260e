// The column view: one pane per level from the room root to the current folder, side by side in
// one horizontal scroller. Folders on the open path stay highlighted in their parents' panes;
// only the current pane lists files. The scroller follows the current pane to the right, turns
// sideways wheel movement (or Shift + wheel) into horizontal scrolling, and marks whether more
// columns lie to either side so the stylesheet can fade that edge. Each pane renders only the
// rows on screen (plus a margin), all of one fixed height. While another folder of the room loads,
// the panes above it stay as they are (the one clicked in keeps its rows and focus) and the folder
// gets a pane of its own with the skeleton.
//
// Props: FileViewProps (viewTypes.ts); reads columnPanes, searchQuery, selectedFileIds, loading,
// loadingFolder, loadError.
import { FileText, FolderOpen } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';

import { classNames } from '../controls';
import { EmptyState } from './EmptyState';
import { LoadFailed } from './LoadFailed';
import { FileRow, FolderRow, type RowCallbacks } from './ColumnRows';
import { Marquee } from './Marquee';
import { SkeletonList } from './Skeleton';
import { panesWhileLoading } from './folderModel';
import { folderKey } from './paths';
import type { ColumnPane } from './types';
import { useFolderFileCounts } from './useFolderFileCounts';
import { useKeyGeometry } from './useKeyGeometry';
import type { MarqueeRectangle } from './useMarqueeSelection';
import { useRovingFocus } from './useRovingFocus';
import { useRowCallbacks } from './useRowCallbacks';
import { shownIndexes, useWindowRange } from './useWindowRange';
import { keysInBand, useViewItems } from './viewItems';
import type { FileViewProps } from './viewTypes';
import { type CellLayout, contentHeight } from './windowing';

import './files.css';

const ROOT_PANES: ColumnPane[] = [{ path: '', label: 'Root', folders: [], files: [], isCurrent: true }];
const EDGE_SLACK = 2;
export const COLUMN_ROW_HEIGHT = 34;
const MARGIN_ROWS = 10;

// The horizontal move a wheel event asks for, or null when it should scroll a pane vertically.
export function horizontalWheelDelta(event: { shiftKey: boolean; deltaX: number; deltaY: number }): number | null {
  if (event.shiftKey && event.deltaY !== 0) return event.deltaY;
  if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) return event.deltaX;
  return null;
}

export function ColumnView(props: FileViewProps) {
  const listed = props.columnPanes.length > 0 ? props.columnPanes : ROOT_PANES;
  const shown = useMemo(
    () => panesWhileLoading(listed, props.loading, props.loadingFolder),
    [listed, props.loading, props.loadingFolder],
  );
  const panes = shown.map((entry) => entry.pane);
  const scroller = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  const countOf = useFolderFileCounts(props.collectFolderFileIds);
  const cb = useRowCallbacks(props);
  const hitTests = useMemo(() => new Map<string, (band: MarqueeRectangle) => string[]>(), []);
  // Panes left to right, each top to bottom: the document order of the keys.
  const panePaths = panes.map((pane) => pane.path);
  const bandKeys = (band: MarqueeRectangle) => panePaths.flatMap((path) => hitTests.get(path)?.(band) ?? []);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const left = el.scrollLeft > EDGE_SLACK;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - EDGE_SLACK;
    setEdges((prev) => (prev.left === left && prev.right === right ? prev : { left, right }));
  }, []);

  useLayoutEffect(measure, [measure, shown]);
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);

  // The pane at the right end: the current one, or the one being opened.
  const current = panes.at(-1)?.path ?? '';
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const el = scroller.current;
      el?.scrollTo({ left: el.scrollWidth, behavior: 'smooth' });
    });
    return () => cancelAnimationFrame(frame);
  }, [current, panes.length]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const onWheel = (event: WheelEvent) => {
      const delta = horizontalWheelDelta(event);
      if (delta === null) return;
      const max = Math.max(0, el.scrollWidth - el.clientWidth);
      const next = Math.min(max, Math.max(0, el.scrollLeft + delta));
      if (next === el.scrollLeft) return;
      el.scrollLeft = next;
      event.preventDefault();
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const openPaths = useMemo(() => new Set(shown.map(({ pane }) => pane.path)), [shown]);
  return (
    <div
      className={classNames(
        'column-view',
        edges.left && 'column-view-can-scroll-left',
        edges.right && 'column-view-can-scroll-right',
      )}
      data-can-scroll-left={edges.left}
      data-can-scroll-right={edges.right}
    >
      <div
        ref={scroller}
        className="column-view-scroller"
        tabIndex={0}
        aria-label="Column file browser"
        onScroll={measure}
      >
        {shown.map(({ pane, loading }) => (
          <PaneView
            key={pane.path}
            pane={pane}
            openPaths={openPaths}
            countOf={countOf}
            cb={cb}
            hitTests={hitTests}
            loading={loading}
            loadError={props.loadError}
            onRetry={props.onRetry}
            searchQuery={props.searchQuery}
            selectedFileIds={props.selectedFileIds}
            renamingId={props.renamingId}
            keyMoves={props.keyMoves}
            keyGeometry={pane.isCurrent ? props.keyGeometry : undefined}
          />
        ))}
      </div>
      <Marquee area={scroller} onSelect={props.onMarqueeSelect} keysInBand={bandKeys} />
    </div>
  );
}

type PaneProps = {
  pane: ColumnPane;
  openPaths: ReadonlySet<string>;
  countOf: (path: string) => number;
  cb: RowCallbacks;
  // Each pane hands the view its rubber-band hit test while it is mounted.
  hitTests: Map<string, (band: MarqueeRectangle) => string[]>;
  loading: boolean;
} & Pick<FileViewProps, 'loadError' | 'onRetry' | 'searchQuery' | 'selectedFileIds' | 'renamingId' | 'keyMoves' | 'keyGeometry'>;

const NO_FILES: ColumnPane['files'] = [];

const PaneView = memo(function PaneView({ pane, openPaths, countOf, cb, hitTests, ...props }: PaneProps) {
  const scroller = useRef<HTMLElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const files = pane.isCurrent ? pane.files : NO_FILES;
  const items = useViewItems(pane.folders, files);
  const { loading } = props;
  const count = loading ? 0 : items.keys.length;
  const layoutFor = useCallback(
    (width: number): CellLayout => ({ count, columns: 1, cellWidth: width, cellHeight: COLUMN_ROW_HEIGHT, gap: 0 }),
    [count],
  );
  const range = useWindowRange(scroller, body, layoutFor, MARGIN_ROWS);
  const layout = layoutFor(range.width);
  const selected = props.selectedFileIds;
  // The folder of this pane that lies on the open path is its tab stop when nothing of it is selected.
  const onPath = pane.folders.find((path) => openPaths.has(path));
  const focus = useRovingFocus(
    items.keys,
    items.indexOf,
    selected,
    body,
    onPath === undefined ? null : folderKey(onPath),
    props.keyMoves,
  );
  useKeyGeometry(props.keyGeometry, scroller, 1, COLUMN_ROW_HEIGHT);
  const renaming = props.renamingId === null ? -1 : (items.indexOf.get(props.renamingId) ?? -1);
  const shown = shownIndexes(range, [focus.activeIndex, focus.tabStopIndex, renaming], count);

  const layoutRef = useRef({ layout, keys: items.keys });
  layoutRef.current = { layout, keys: items.keys };
  useEffect(() => {
    const test = (band: MarqueeRectangle) => keysInBand(body.current, layoutRef.current.layout, layoutRef.current.keys, band);
    hitTests.set(pane.path, test);
    return () => {
      if (hitTests.get(pane.path) === test) hitTests.delete(pane.path);
    };
  }, [hitTests, pane.path]);

  let placeholder = null;
  if (loading) placeholder = <SkeletonList count={8} />;
  else if (pane.isCurrent && props.loadError !== null) placeholder = <LoadFailed message={props.loadError} onRetry={props.onRetry} iconSize={28} />;
  else if (items.keys.length === 0) placeholder = <PaneEmpty pane={pane} searching={props.searchQuery.trim() !== ''} />;
  const folderCount = items.folders.length;
  return (
    <section
      ref={scroller}
      className={classNames('column-pane', pane.isCurrent && 'column-pane-current')}
      aria-label={`${pane.label} folder contents`}
    >
      <header className="column-pane-header">
        <span className="column-pane-label">{pane.label}</span>
        {pane.isCurrent ? <span className="column-pane-pill">Current</span> : null}
      </header>
      <div className="column-pane-body">
        {placeholder}
        <div ref={body} className="windowed-body" style={{ height: contentHeight(layout) }}>
          {shown.map((i) => {
            const common = { tabStop: i === focus.tabStopIndex, cb, top: i * COLUMN_ROW_HEIGHT };
            if (i < folderCount) {
              const path = items.folders[i];
              return (
                <FolderRow
                  key={path}
                  path={path}
                  selected={selected.has(items.keys[i]) || openPaths.has(path)}
                  // The loaded listing is the current folder's: it holds every file below the current
                  // pane's folders but nothing of the folders beside the open path, so a parent pane
                  // shows no count rather than a wrong one.
                  count={pane.isCurrent ? countOf(path) : null}
                  {...common}
                />
              );
            }
            const file = items.files[i - folderCount];
            return (
              <FileRow key={file.id} file={file} selected={selected.has(file.id)} renaming={props.renamingId === file.id} {...common} />
            );
          })}
        </div>
      </div>
    </section>
  );
});

function PaneEmpty({ pane, searching }: { pane: ColumnPane; searching: boolean }) {
  if (pane.isCurrent && searching) {
    return (
      <EmptyState icon={<FileText size={28} aria-hidden="true" />} title="Empty" description="No matching files." />
    );
  }
  return (
    <EmptyState
      icon={<FolderOpen size={28} aria-hidden="true" />}
      title="Empty"
      description={pane.isCurrent ? 'Upload files to get started.' : 'No files here.'}
    />
  );
}
