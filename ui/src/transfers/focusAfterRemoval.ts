// Where the focus goes when a Cancel took its row's or its job's buttons away: to the nearest
// item after it that still has a button, else the nearest before it, else the item itself.
import { useCallback, useLayoutEffect, useRef, type RefObject } from 'react';

import { focusIsLost } from '../controls/focusLost';

// The keys after `key`, nearest first, then those before it, nearest first, then `key`.
export function neighbourKeys(keys: readonly string[], key: string): string[] {
  const at = keys.indexOf(key);
  if (at < 0) return [key];
  return [...keys.slice(at + 1), ...keys.slice(0, at).reverse(), key];
}

function focusFirstButtonOf(root: HTMLElement, attr: string, keys: readonly string[]): boolean {
  for (const key of keys) {
    const item = root.querySelector(`[${attr}="${CSS.escape(key)}"]`);
    const button = item?.querySelector<HTMLButtonElement>('button:not([disabled])');
    if (button) {
      button.focus();
      return true;
    }
  }
  return false;
}

// `remember(keys, key)` before the command that removes the item's buttons; after the render that
// removed them, the focus, if it was lost, moves on (`fallback` when no item has a button).
export function useFocusAfterRemoval(
  root: RefObject<HTMLElement | null>,
  attr: string,
  fallback?: () => HTMLElement | null,
): (keys: readonly string[], key: string) => void {
  const next = useRef<string[] | null>(null);
  // Every render, cheaply: the item's state changes in the render after the press.
  useLayoutEffect(() => {
    const keys = next.current;
    if (keys === null) return;
    next.current = null;
    const el = root.current;
    if (el === null || !focusIsLost()) return;
    if (!focusFirstButtonOf(el, attr, keys)) fallback?.()?.focus();
  });
  return useCallback((keys: readonly string[], key: string) => {
    next.current = neighbourKeys(keys, key);
  }, []);
}
