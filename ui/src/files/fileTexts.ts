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
  title: string;
}

// An item's accessible name: its visible texts in the order they show, so that what a screen
// reader says holds all a sighted user reads (an unknown date shows as "--" and is left out).
export function itemLabel(...texts: Array<string | null | false>): string {
  return texts.filter((text): text is string => typeof text === 'string' && text !== '' && text !== '--').join(', ');
}

export const fileCountText = (count: number) => `${count} ${count === 1 ? 'file' : 'files'}`;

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
    title: `${name}\n${size}${date === '--' ? '' : ` · ${date}`}`,
  };
}

// The name the file-type icon goes by: the file's own name, which carries its extension.
export function iconNameOf(file: RemoteFile): string {
  return file.originalName || displayNameOf(file);
}
