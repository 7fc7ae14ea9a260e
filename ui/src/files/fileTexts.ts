// The texts a file row, card or inspector shows for one file record.
import { formatBytes, formatRelativeTime } from '../format';
import { fileSizeOf } from './folderModel';
import { displayNameOf, mediaKindOf } from './paths';
import type { MediaKind, RemoteFile } from './types';

export const KIND_LABELS: Record<MediaKind, string> = {
  video: 'Video',
  image: 'Image',
  audio: 'Audio',
  other: 'File',
};

export interface FileTexts {
  name: string;
  size: string;
  date: string;
  kind: MediaKind;
  kindLabel: string;
  label: string;
  title: string;
}

export function fileTexts(file: RemoteFile): FileTexts {
  const name = displayNameOf(file);
  const size = formatBytes(fileSizeOf(file));
  const date = formatRelativeTime(file.updatedAt ?? '');
  const kind = mediaKindOf(file);
  return {
    name,
    size,
    date,
    kind,
    kindLabel: KIND_LABELS[kind],
    label: `${name}, ${size}`,
    title: `${name}\n${size}${date === '--' ? '' : ` · ${date}`}`,
  };
}

// The name the file-type icon goes by: the file's own name, which carries its extension.
export function iconNameOf(file: RemoteFile): string {
  return file.originalName || displayNameOf(file);
}
