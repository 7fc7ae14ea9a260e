// The list view: a header of sortable columns, then the current folder's child folders and its
// visible files, in the order given. Rubber-band selection runs over the view's own area.
//
// Props: ListViewProps (viewTypes.ts): FileViewProps plus sortField, sortDirection,
// onSortFieldChange, onSortDirectionChange.
import { useRef } from 'react';

import { ListFolderRow, ListRow } from './ListRows';
import { ListHeaderCell } from './ListHeaderCell';
import { MarqueeRect } from './MarqueeRect';
import { FolderBody } from './ViewBody';
import { folderKey } from './paths';
import { useMarqueeSelection } from './useMarqueeSelection';
import type { ListViewProps } from './viewTypes';

export function ListView(props: ListViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const band = useMarqueeSelection(area, props.onMarqueeSelect);
  const sort = {
    sortField: props.sortField,
    sortDirection: props.sortDirection,
    onSortFieldChange: props.onSortFieldChange,
    onSortDirectionChange: props.onSortDirectionChange,
  };
  return (
    <div ref={area} className="list-view">
      <div className="list-table">
        <div className="list-header">
          <span className="list-header-cell list-cell-icon" />
          <ListHeaderCell label="Name" field="name" {...sort} />
          <ListHeaderCell label="Size" field="size" align="right" {...sort} />
          <ListHeaderCell label="Modified" field="updated" align="right" {...sort} />
          <span className="list-header-cell">Kind</span>
        </div>
        <FolderBody
          props={props}
          items={() => (
            <>
              {props.childFolders.map((path) => (
                <ListFolderRow key={path} path={path} selected={props.selectedFileIds.has(folderKey(path))} {...props} />
              ))}
              {props.visibleFiles.map((file) => (
                <ListRow
                  key={file.id}
                  file={file}
                  selected={props.selectedFileIds.has(file.id)}
                  renaming={props.renamingId === file.id}
                  {...props}
                />
              ))}
            </>
          )}
        />
      </div>
      <MarqueeRect rect={band} />
    </div>
  );
}
