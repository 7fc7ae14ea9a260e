// Keyboard focus of a windowed list: one tab stop per list (roving tabindex), so Tab leaves the
// list in one step, and the focus following the selection.
//
// The active key is the key added last to the selection when this list holds it (the one the
// arrow keys step from). The list's tab stop is the active key, else `fallbackKey` when the list
// holds it, else its first key. When the active key moves by one step, to a lone selection or by
// a key of the keyboard (`keyMoves` counts those), the row is scrolled into view (nearest edge)
// and takes the focus unless a text field, a dialog or a menu holds it; a jump such as "select
// all" moves neither focus nor scroll position.
// The caller keeps the active row mounted (`activeIndex`) wherever it is, so it can take the focus.
import { type RefObject, useLayoutEffect, useRef } from 'react';

import { folderKeyPath, isFolderKey } from './paths';

export interface RovingFocus {
  activeIndex: number;
  tabStopIndex: number;
}

export function lastKeyOf(selected: ReadonlySet<string>): string | null {
  let last: string | null = null;
  for (const key of selected) last = key;
  return last;
}

// The index of the active key (the one added last to the selection), or -1 when the list lacks it.
export function activeIndexOf(indexOf: ReadonlyMap<string, number>, selected: ReadonlySet<string>): number {
  const last = lastKeyOf(selected);
  return last === null ? -1 : (indexOf.get(last) ?? -1);
}

// The element of one item inside `root`: rows carry their file id or folder path.
export function itemElement(root: ParentNode, key: string): HTMLElement | null {
  const selector = isFolderKey(key)
    ? `[data-folder-path="${CSS.escape(folderKeyPath(key))}"]`
    : `[data-file-id="${CSS.escape(key)}"]`;
  return root.querySelector<HTMLElement>(selector);
}

// A row takes the focus from another row, from nowhere, or from a control that does not keep its
// own keys: never from a text field (the rename field included), a dialog or an open menu.
function mayTakeFocus(focused: Element | null): boolean {
  if (focused === null || focused === document.body) return true;
  if (focused.closest('[role="dialog"], [role="menu"]')) return false;
  const editable = focused instanceof HTMLElement && focused.isContentEditable;
  return !editable && !['INPUT', 'TEXTAREA', 'SELECT'].includes(focused.tagName);
}

export function useRovingFocus(
  keys: readonly string[],
  indexOf: ReadonlyMap<string, number>,
  selected: ReadonlySet<string>,
  body: RefObject<HTMLElement | null>,
  fallbackKey: string | null = null,
  keyMoves = 0,
): RovingFocus {
  const activeIndex = activeIndexOf(indexOf, selected);
  const fallback = fallbackKey === null ? -1 : (indexOf.get(fallbackKey) ?? -1);
  const tabStopIndex = activeIndex >= 0 ? activeIndex : fallback >= 0 ? fallback : keys.length > 0 ? 0 : -1;

  const activeKey = activeIndex >= 0 ? keys[activeIndex] : null;
  const previous = useRef({ key: activeKey, index: activeIndex, keyMoves });
  useLayoutEffect(() => {
    const before = previous.current;
    previous.current = { key: activeKey, index: activeIndex, keyMoves };
    if (activeKey === null || activeKey === before.key) return;
    const stepped =
      keyMoves !== before.keyMoves || selected.size === 1 || (before.index >= 0 && Math.abs(activeIndex - before.index) === 1);
    if (!stepped) return;
    const el = body.current ? itemElement(body.current, activeKey) : null;
    if (!el) return;
    const focused = document.activeElement;
    if (el !== focused && mayTakeFocus(focused)) el.focus({ preventScroll: true });
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [activeKey, activeIndex, selected, body, keyMoves]);

  return { activeIndex, tabStopIndex };
}
