// What the list and grid views show in place of their items: skeleton rows while loading, the
// failure of a listing that could not be loaded, and one empty state for an empty folder. The
// states span the whole width of the grid view.
import { FolderOpen } from 'lucide-react';

import { EmptyState } from './EmptyState';
import { LoadFailed } from './LoadFailed';
import { SkeletonList } from './Skeleton';
import type { FileViewProps } from './viewTypes';

import './files.css';

type BodyState = Pick<FileViewProps, 'loading' | 'childFolders' | 'visibleFiles' | 'loadError' | 'onRetry'>;

// Whether the view shows its items (not loading, and something to show).
export function hasItems(props: BodyState): boolean {
  return !props.loading && (props.childFolders.length > 0 || props.visibleFiles.length > 0);
}

export function FolderBody({ props }: { props: BodyState }) {
  if (props.loading) {
    return (
      <div className="file-view-span">
        <SkeletonList count={8} />
      </div>
    );
  }
  if (props.loadError !== null) {
    return (
      <div className="file-view-span">
        <LoadFailed message={props.loadError} onRetry={props.onRetry} />
      </div>
    );
  }
  if (props.childFolders.length === 0 && props.visibleFiles.length === 0) {
    return (
      <div className="file-view-span">
        <EmptyState
          icon={<FolderOpen size={40} aria-hidden="true" />}
          title="Empty folder"
          description="Upload files or navigate to another folder."
        />
      </div>
    );
  }
  return null;
}
