// The items of one windowed list in the order shown (child folders, then files) with their keys
// and positions, and the rubber band's hit test over them.
import { useMemo } from 'react';

import { folderKey } from './paths';
import type { RemoteFile } from './types';
import type { MarqueeRectangle } from './useMarqueeSelection';
import { type CellLayout, indexesInBand } from './windowing';

export interface ViewItems {
  folders: readonly string[];
  files: readonly RemoteFile[];
  keys: string[];
  indexOf: Map<string, number>;
}

export function viewItemsOf(folders: readonly string[], files: readonly RemoteFile[]): ViewItems {
  const keys = [...folders.map((path) => folderKey(path)), ...files.map((file) => file.id)];
  return { folders, files, keys, indexOf: new Map(keys.map((key, i) => [key, i])) };
}

export function useViewItems(folders: readonly string[], files: readonly RemoteFile[]): ViewItems {
  return useMemo(() => viewItemsOf(folders, files), [folders, files]);
}

// The keys whose cells a band covers, in order, for a body laid out by `layout`.
export function keysInBand(body: HTMLElement | null, layout: CellLayout, keys: readonly string[], band: MarqueeRectangle): string[] {
  if (!body) return [];
  const origin = body.getBoundingClientRect();
  return indexesInBand(layout, band, origin.left, origin.top).map((i) => keys[i]);
}
