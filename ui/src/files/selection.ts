// Selection steps of the file browser. A selection is an insertion-ordered set of keys (file ids
// and folder keys); the anchor is the key a Shift range starts from.
import type { SelectionMode, SelectModifiers } from './types';

export interface SelectionState {
  selected: Set<string>;
  anchor: string | null;
}

export const EMPTY_SELECTION: SelectionState = { selected: new Set(), anchor: null };

// A Shift range needs the anchor and the key both on screen; otherwise the click falls back to
// a Cmd toggle or a plain selection, so a stale anchor never selects a run of hidden keys.
export function selectKey(
  state: SelectionState,
  key: string,
  modifiers: SelectModifiers,
  visibleKeys: readonly string[],
): SelectionState {
  const from = state.anchor === null ? -1 : visibleKeys.indexOf(state.anchor);
  const to = visibleKeys.indexOf(key);
  let selected: Set<string>;
  if (modifiers.shift && from >= 0 && to >= 0) {
    selected = new Set(state.selected);
    const [lo, hi] = from <= to ? [from, to] : [to, from];
    for (const k of visibleKeys.slice(lo, hi + 1)) selected.add(k);
  } else if (modifiers.cmd) {
    selected = new Set(state.selected);
    if (selected.has(key)) selected.delete(key);
    else selected.add(key);
  } else {
    selected = new Set([key]);
  }
  return { selected, anchor: key };
}

export function selectRange(
  state: SelectionState,
  keys: readonly string[],
  mode: SelectionMode | string,
): SelectionState {
  const selected = mode === 'replace' ? new Set(keys) : new Set([...state.selected, ...keys]);
  const last = keys.length > 0 ? keys[keys.length - 1] : null;
  return { selected, anchor: last ?? (mode === 'replace' ? null : state.anchor) };
}

export function selectionOf(keys: readonly string[] | undefined): SelectionState {
  const list = keys ?? [];
  return { selected: new Set(list), anchor: list.length > 0 ? list[list.length - 1] : null };
}

// The selection after the shown folder was listed again: the keys that are still listed stay
// selected, the anchor stays while it is listed. Unchanged when nothing left.
export function keepListed(state: SelectionState, isListed: (key: string) => boolean): SelectionState {
  const selected = new Set([...state.selected].filter(isListed));
  const anchor = state.anchor !== null && isListed(state.anchor) ? state.anchor : null;
  if (selected.size === state.selected.size && anchor === state.anchor) return state;
  return { selected, anchor };
}
