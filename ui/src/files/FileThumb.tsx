// A file's thumbnail, loaded lazily, or its file-type icon. A thumbnail that fails to load is
// replaced by the icon in this element only, and stays replaced while the element is shown.
// `imgClassName` styles the picture; `iconClassName`, when given, wraps the icon in a span.
import { useState } from 'react';

import { FileKindIcon } from '../format';
import { iconNameOf } from './fileTexts';
import type { RemoteFile } from './types';

import './files.css';

export interface FileThumbProps {
  file: RemoteFile;
  iconSize: number;
  imgClassName?: string;
  iconClassName?: string;
}

export function FileThumb({ file, iconSize, imgClassName, iconClassName }: FileThumbProps) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const url = file.thumbnailUrl ?? '';
  if (url !== '' && failedUrl !== url) {
    return (
      <img
        className={imgClassName}
        src={url}
        alt=""
        loading="lazy"
        draggable={false}
        onError={() => setFailedUrl(url)}
      />
    );
  }
  const icon = <FileKindIcon name={iconNameOf(file)} size={iconSize} />;
  return iconClassName ? <span className={iconClassName}>{icon}</span> : icon;
}
