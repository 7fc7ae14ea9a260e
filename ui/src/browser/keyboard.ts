// The window keyboard of the file browser, decided from the key and a snapshot of the browser.
import type { KeyGeometry } from '../files/viewTypes';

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
  // The view lays its items out in rows of several (the grid): Left and Right step by one.
  grid: boolean;
}

// How far a move goes: one item, one row (of the grid's columns), one page of rows, or to the end
// of the list in its direction.
export type MoveUnit = 'item' | 'row' | 'page' | 'end';

export const LINE_GEOMETRY: KeyGeometry = { columns: 1, pageRows: 1 };

export type KeyAction =
  | { type: 'close-menu' }
  | { type: 'move'; unit: MoveUnit; direction: 1 | -1; extend: boolean }
  | { type: 'select-all' }
  | { type: 'clear-selection' }
  | { type: 'open-parent' }
  | { type: 'download-selection' }
  | { type: 'rename' };

const MOVES: Record<string, { unit: MoveUnit; direction: 1 | -1 }> = {
  ArrowDown: { unit: 'row', direction: 1 },
  ArrowUp: { unit: 'row', direction: -1 },
  ArrowRight: { unit: 'item', direction: 1 },
  ArrowLeft: { unit: 'item', direction: -1 },
  PageDown: { unit: 'page', direction: 1 },
  PageUp: { unit: 'page', direction: -1 },
  End: { unit: 'end', direction: 1 },
  Home: { unit: 'end', direction: -1 },
};

export function browserKeyAction(e: KeyInput, c: KeyContext): KeyAction | null {
  if (c.blocked) return null;
  if (c.menuOpen) return e.key === 'Escape' ? { type: 'close-menu' } : null;
  const move = MOVES[e.key];
  if (move && (move.unit !== 'item' || c.grid)) {
    return c.hasItems ? { type: 'move', ...move, extend: e.shiftKey } : null;
  }
  switch (e.key) {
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

// The index a move goes to from `at` (-1: from nowhere) among `count` items. From nowhere a move
// forward takes the first item and one backward the last; Home and End go to the ends. A row move
// past an edge stops at the first or last item only when that is in another row; nothing wraps.
export function movedIndex(count: number, at: number, unit: MoveUnit, direction: 1 | -1, geometry: KeyGeometry): number {
  if (count === 0) return -1;
  const last = count - 1;
  if (unit === 'end') return direction === 1 ? last : 0;
  if (at < 0 || at > last) return direction === 1 ? 0 : last;
  const columns = Math.max(1, geometry.columns);
  const step = unit === 'item' ? 1 : unit === 'row' ? columns : columns * Math.max(1, geometry.pageRows);
  const to = at + direction * step;
  if (to >= 0 && to <= last) return to;
  const edge = to < 0 ? 0 : last;
  if (unit === 'row' && Math.floor(edge / columns) === Math.floor(at / columns)) return at;
  return edge;
}

// The index a move starts from: the focused item when it is in the list (after "select all" the
// focus, not the key added last, is where the user is), else the key added last to the selection.
export function referenceIndex(items: readonly string[], selected: Iterable<string>, focusedKey: string | null): number {
  const focused = focusedKey === null ? -1 : items.indexOf(focusedKey);
  if (focused >= 0) return focused;
  let reference: string | undefined;
  for (const key of selected) reference = key;
  return reference === undefined ? -1 : items.indexOf(reference);
}

// The selection after a Shift move: the keys from the reference to the target join it, in the
// order walked, so the target is the key added last.
export function extendedSelection(items: readonly string[], selected: Iterable<string>, from: number, to: number): string[] {
  const start = from < 0 ? to : from;
  const walked = start <= to ? items.slice(start, to + 1) : items.slice(to, start + 1).reverse();
  const joining = new Set(walked);
  return [...[...selected].filter((key) => !joining.has(key)), ...walked];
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
