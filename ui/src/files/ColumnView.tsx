// The column view: one pane per level from the room root to the current folder, side by side in
// one horizontal scroller. Folders on the open path stay highlighted in their parents' panes;
// only the current pane lists files. The scroller follows the current pane to the right, turns
// sideways wheel movement (or Shift + wheel) into horizontal scrolling, and marks whether more
// columns lie to either side so the stylesheet can fade that edge.
//
// Props: FileViewProps (viewTypes.ts); reads columnPanes, searchQuery, selectedFileIds, loading.
import { FileText, FolderOpen } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { classNames } from '../controls';
import { EmptyState } from './EmptyState';
import { FileRow, FolderRow } from './ColumnRows';
import { MarqueeRect } from './MarqueeRect';
import { SkeletonList } from './Skeleton';
import { folderKey } from './paths';
import type { ColumnPane } from './types';
import { useFolderFileCounts } from './useFolderFileCounts';
import { useMarqueeSelection } from './useMarqueeSelection';
import type { FileViewProps } from './viewTypes';

const ROOT_PANE: ColumnPane = { path: '', label: 'Root', folders: [], files: [], isCurrent: true };
const EDGE_SLACK = 2;

// The horizontal move a wheel event asks for, or null when it should scroll a pane vertically.
export function horizontalWheelDelta(event: { shiftKey: boolean; deltaX: number; deltaY: number }): number | null {
  if (event.shiftKey && event.deltaY !== 0) return event.deltaY;
  if (Math.abs(event.deltaX) > Math.abs(event.deltaY)) return event.deltaX;
  return null;
}

export function ColumnView(props: FileViewProps) {
  const panes = props.columnPanes.length > 0 ? props.columnPanes : [ROOT_PANE];
  const scroller = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });
  const band = useMarqueeSelection(scroller, props.onMarqueeSelect);
  const countOf = useFolderFileCounts(props.collectFolderFileIds);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const left = el.scrollLeft > EDGE_SLACK;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - EDGE_SLACK;
    setEdges((prev) => (prev.left === left && prev.right === right ? prev : { left, right }));
  }, []);

  useLayoutEffect(measure, [measure, props.columnPanes]);
  useEffect(() => {
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);

  const current = panes.find((pane) => pane.isCurrent)?.path ?? '';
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

  const openPaths = new Set(panes.map((pane) => pane.path));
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
        {panes.map((pane) => (
          <PaneView key={pane.path} {...props} pane={pane} openPaths={openPaths} countOf={countOf} />
        ))}
      </div>
      <MarqueeRect rect={band} />
    </div>
  );
}

type PaneProps = { pane: ColumnPane; openPaths: Set<string>; countOf: (path: string) => number } & FileViewProps;

function PaneView({ pane, openPaths, countOf, ...props }: PaneProps) {
  const files = pane.isCurrent ? pane.files : [];
  let body;
  if (pane.isCurrent && props.loading) {
    body = <SkeletonList count={8} />;
  } else if (pane.folders.length === 0 && files.length === 0) {
    body = <PaneEmpty pane={pane} searching={props.searchQuery.trim() !== ''} />;
  } else {
    body = (
      <>
        {pane.folders.map((path) => (
          <FolderRow
            key={path}
            {...props}
            path={path}
            selected={props.selectedFileIds.has(folderKey(path)) || openPaths.has(path)}
            // The loaded listing is the current folder's: it holds every file below the current
            // pane's folders but nothing of the folders beside the open path, so a parent pane
            // shows no count rather than a wrong one.
            count={pane.isCurrent ? countOf(path) : null}
          />
        ))}
        {files.map((file) => (
          <FileRow
            key={file.id}
            {...props}
            file={file}
            selected={props.selectedFileIds.has(file.id)}
            renaming={props.renamingId === file.id}
          />
        ))}
      </>
    );
  }
  return (
    <section
      className={classNames('column-pane', pane.isCurrent && 'column-pane-current')}
      aria-label={`${pane.label} folder contents`}
    >
      <header className="column-pane-header">
        <span className="column-pane-label">{pane.label}</span>
        {pane.isCurrent ? <span className="column-pane-pill">Current</span> : null}
      </header>
      <div className="column-pane-body">{body}</div>
    </section>
  );
}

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
