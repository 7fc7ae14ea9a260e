// What the browser's context menu shows and where it stands; pure so the rules can be checked
// without a page.
export type MenuKind = 'file' | 'folder' | 'empty';

export interface MenuRequest {
  x: number;
  y: number;
  kind: MenuKind;
  fileId?: string;
  folderPath?: string;
}

export type MenuAction = 'open-folder' | 'download-folder' | 'preview' | 'download-file' | 'rename' | 'new-folder' | 'upload-files';

export type MenuEntry =
  | { type: 'separator' }
  | { type: 'item'; action: MenuAction; label: string; disabled?: boolean; title?: string };

export const MENU_PADDING = 8;

interface Size {
  width: number;
  height: number;
}

// Keeps the menu inside the viewport with the padding on every side; a menu larger than the
// viewport stands at the padding.
export function clampMenuPosition(
  point: { x: number; y: number },
  menu: Size,
  viewport: Size,
  padding = MENU_PADDING,
): { x: number; y: number } {
  const clamp = (v: number, max: number) => Math.min(Math.max(v, padding), Math.max(padding, max));
  return {
    x: clamp(point.x, viewport.width - menu.width - padding),
    y: clamp(point.y, viewport.height - menu.height - padding),
  };
}

export interface MenuRights {
  canDownload: boolean;
  canUpload: boolean;
  truncated: boolean;
}

const SEP: MenuEntry = { type: 'separator' };

export function menuEntries(kind: MenuKind, rights: MenuRights): MenuEntry[] {
  if (kind === 'folder') {
    const entries: MenuEntry[] = [{ type: 'item', action: 'open-folder', label: 'Open folder' }];
    if (rights.canDownload) {
      entries.push(SEP, {
        type: 'item',
        action: 'download-folder',
        label: 'Download folder',
        disabled: rights.truncated,
        title: rights.truncated ? 'Open the folder to load a narrower result' : undefined,
      });
    }
    return entries;
  }
  if (kind === 'file') {
    const entries: MenuEntry[] = [{ type: 'item', action: 'preview', label: 'Quick Look' }];
    if (rights.canDownload) entries.push(SEP, { type: 'item', action: 'download-file', label: 'Download file' });
    if (rights.canUpload) entries.push(SEP, { type: 'item', action: 'rename', label: 'Rename' });
    return entries;
  }
  return [
    { type: 'item', action: 'new-folder', label: 'New folder' },
    SEP,
    { type: 'item', action: 'upload-files', label: 'Upload files…' },
  ];
}

// Focus movement among the enabled items: `current` is the index of the focused item among them,
// or -1 when none has the focus. Answers the index to focus, or null for keys the menu ignores.
export function menuFocusTarget(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 || current >= count - 1 ? 0 : current + 1;
    case 'ArrowUp':
      return current <= 0 ? count - 1 : current - 1;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
