// What the list and grid views show in their body: skeleton rows while loading, one empty state
// for an empty folder, else the items. The two states span the whole grid of the grid view.
import { FolderOpen } from 'lucide-react';
import type { ReactNode } from 'react';

import { EmptyState } from './EmptyState';
import { SkeletonList } from './Skeleton';
import type { FileViewProps } from './viewTypes';

export function FolderBody({ props, items }: { props: FileViewProps; items: () => ReactNode }) {
  if (props.loading) {
    return (
      <div className="file-view-span">
        <SkeletonList count={8} />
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
  return <>{items()}</>;
}
