// The grid view: a responsive grid of cards, the current folder's child folders first, then its
// visible files, in the order given. Rubber-band selection runs over the view's own area.
//
// Props: FileViewProps (viewTypes.ts).
import { useRef } from 'react';

import { FileCard, FolderCard } from './GridCards';
import { MarqueeRect } from './MarqueeRect';
import { FolderBody, hasItems } from './ViewBody';
import { folderKey } from './paths';
import { useMarqueeSelection } from './useMarqueeSelection';
import type { FileViewProps } from './viewTypes';

export function GridView(props: FileViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const band = useMarqueeSelection(area, props.onMarqueeSelect);
  const showing = !props.loading && hasItems(props);
  return (
    <div ref={area} className="grid-view">
      <div className={showing ? 'file-grid' : 'file-view-state'}>
        <FolderBody
          props={props}
          items={() => (
            <>
              {props.childFolders.map((path) => (
                <FolderCard key={path} path={path} selected={props.selectedFileIds.has(folderKey(path))} {...props} />
              ))}
              {props.visibleFiles.map((file) => (
                <FileCard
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
