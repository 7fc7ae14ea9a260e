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
import { useFolderFileCounts } from './useFolderFileCounts';
import { useMarqueeSelection } from './useMarqueeSelection';
import type { ListViewProps } from './viewTypes';

export function ListView(props: ListViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const band = useMarqueeSelection(area, props.onMarqueeSelect);
  const countOf = useFolderFileCounts(props.collectFolderFileIds);
  const { selectedFileIds: selected, renamingId } = props;
  const sort = {
    sortField: props.sortField,
    sortDirection: props.sortDirection,
    onSortFieldChange: props.onSortFieldChange,
    onSortDirectionChange: props.onSortDirectionChange,
  };
  return (
    <div ref={area} className="list-view">
      <div className="list-view-table">
        <div className="list-header">
          <span className="list-header-cell" />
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
                <ListFolderRow key={path} {...props} path={path} selected={selected.has(folderKey(path))} count={countOf(path)} />
              ))}
              {props.visibleFiles.map((file) => (
                <ListRow
                  key={file.id}
                  {...props}
                  file={file}
                  selected={selected.has(file.id)}
                  renaming={renamingId === file.id}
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
