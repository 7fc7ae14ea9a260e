// A file's thumbnail, loaded lazily, or its file-type icon. A thumbnail that fails to load is
// replaced by the icon in this element only, and stays replaced while the element is shown.
import { useState } from 'react';

import { FileKindIcon } from './standin/format';
import { iconNameOf } from './fileTexts';
import type { RemoteFile } from './types';

export function FileThumb({ file, iconSize, className }: { file: RemoteFile; iconSize: number; className?: string }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = file.thumbnailUrl ?? '';
  if (url !== '' && failedUrl !== url) {
    return (
      <img
        className={className ?? 'file-thumb'}
        src={url}
        alt=""
        loading="lazy"
        draggable={false}
        onError={() => setFailedUrl(url)}
      />
    );
  }
  return <FileKindIcon name={iconNameOf(file)} size={iconSize} />;
}
