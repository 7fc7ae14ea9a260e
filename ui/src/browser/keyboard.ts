// The window keyboard of the file browser, decided from the key and a snapshot of the browser.
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  menuOpen: boolean;
  // The focus is in a text field, a text area or an editable element, or the prompt is open.
  blocked: boolean;
  // A row or card has the focus (it handles Enter itself).
  rowFocused: boolean;
  hasItems: boolean;
  selectionSize: number;
  currentFolder: string;
  canDownload: boolean;
  canUpload: boolean;
  // The one selected key is a file.
  singleFileSelected: boolean;
}

export type KeyAction =
  | { type: 'close-menu' }
  | { type: 'move'; direction: 1 | -1; extend: boolean }
  | { type: 'select-all' }
  | { type: 'clear-selection' }
  | { type: 'open-parent' }
  | { type: 'download-selection' }
  | { type: 'rename' };

export function browserKeyAction(e: KeyInput, c: KeyContext): KeyAction | null {
  if (c.blocked) return null;
  if (c.menuOpen) return e.key === 'Escape' ? { type: 'close-menu' } : null;
  switch (e.key) {
    case 'ArrowDown':
    case 'ArrowUp':
      return c.hasItems ? { type: 'move', direction: e.key === 'ArrowDown' ? 1 : -1, extend: e.shiftKey } : null;
    case 'a':
    case 'A':
      return e.ctrlKey || e.metaKey ? { type: 'select-all' } : null;
    case 'Escape':
      return c.selectionSize > 0 ? { type: 'clear-selection' } : null;
    case 'Backspace':
      return c.currentFolder !== '' ? { type: 'open-parent' } : null;
    case 'Enter':
      if (c.rowFocused) return null;
      if (c.canDownload) return c.selectionSize > 0 ? { type: 'download-selection' } : null;
      return renameAllowed(c) ? { type: 'rename' } : null;
    case 'F2':
      return renameAllowed(c) ? { type: 'rename' } : null;
    default:
      return null;
  }
}

function renameAllowed(c: KeyContext): boolean {
  return c.canUpload && c.selectionSize === 1 && c.singleFileSelected;
}

// The key Down or Up moves to: the reference is the focused item when it is in the list (after
// "select all" the focus, not the key added last, is where the user is), else the key added last
// to the selection; without either Down takes the first item and Up the last; the ends do not wrap.
export function steppedKey(
  items: readonly string[],
  selected: Iterable<string>,
  direction: 1 | -1,
  focusedKey: string | null = null,
): string | null {
  if (items.length === 0) return null;
  let at = focusedKey === null ? -1 : items.indexOf(focusedKey);
  if (at < 0) {
    let reference: string | undefined;
    for (const key of selected) reference = key;
    at = reference === undefined ? -1 : items.indexOf(reference);
  }
  if (at < 0) return direction === 1 ? items[0] : items[items.length - 1];
  return items[Math.min(items.length - 1, Math.max(0, at + direction))];
}

export function isEditableElement(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') {
    const type = (el as HTMLInputElement).type;
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'range', 'color'].includes(type);
  }
  if (tag === 'SELECT') return true;
  return (el as HTMLElement).isContentEditable === true;
}
