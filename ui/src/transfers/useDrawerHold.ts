// Whether the user is at the drawer: the pointer over it, or the keyboard focus on one of its
// controls. Focus left behind by a mouse click does not count, so the order comes back as soon
// as the pointer leaves.
import { useCallback, useState, type FocusEvent } from 'react';

export interface DrawerHold {
  held: boolean;
  handlers: {
    onPointerEnter: () => void;
    onPointerLeave: () => void;
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onBlur: (event: FocusEvent<HTMLElement>) => void;
  };
}

function keyboardFocused(el: Element): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return false;
  }
}

export function useDrawerHold(): DrawerHold {
  const [pointer, setPointer] = useState(false);
  const [focus, setFocus] = useState(false);
  const onPointerEnter = useCallback(() => setPointer(true), []);
  const onPointerLeave = useCallback(() => setPointer(false), []);
  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => setFocus(keyboardFocused(event.target)), []);
  const onBlur = useCallback((event: FocusEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (!(next instanceof Element) || !event.currentTarget.contains(next)) setFocus(false);
  }, []);
  return { held: pointer || focus, handlers: { onPointerEnter, onPointerLeave, onFocus, onBlur } };
}
