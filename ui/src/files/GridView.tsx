// The grid view: a responsive grid of cards, the current folder's child folders first, then its
// visible files, in the order given. Rubber-band selection runs over the view's own area.
//
// Props: FileViewProps (viewTypes.ts).
import { useRef } from 'react';

import { FileCard, FolderCard } from './GridCards';
import { MarqueeRect } from './MarqueeRect';
import { FolderBody } from './ViewBody';
import { folderKey } from './paths';
import { useFolderFileCounts } from './useFolderFileCounts';
import { useMarqueeSelection } from './useMarqueeSelection';
import type { FileViewProps } from './viewTypes';

export function GridView(props: FileViewProps) {
  const area = useRef<HTMLDivElement>(null);
  const band = useMarqueeSelection(area, props.onMarqueeSelect);
  const countOf = useFolderFileCounts(props.collectFolderFileIds);
  const { selectedFileIds: selected, renamingId } = props;
  return (
    <div ref={area} className="grid-view">
      <FolderBody
        props={props}
        items={() => (
          <>
            {props.childFolders.map((path) => (
              <FolderCard key={path} {...props} path={path} selected={selected.has(folderKey(path))} count={countOf(path)} />
            ))}
            {props.visibleFiles.map((file) => (
              <FileCard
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
      <MarqueeRect rect={band} />
    </div>
  );
}
