// The one area the toast stack keeps clear of, reported by the screen that owns it.
import { createContext, useContext, useLayoutEffect, type RefObject } from 'react';

import type { Box } from './placement';

export interface ToastPlacementApi {
  avoid: Box | null;
  setAvoid: (box: Box | null) => void;
}

export const ToastPlacementContext = createContext<ToastPlacementApi | null>(null);

export function useToastAvoidArea(): Box | null {
  return useContext(ToastPlacementContext)?.avoid ?? null;
}

// Keeps the toasts off the element while `active`: its box is reported now, whenever it changes
// size, and when the window is resized or scrolled; it is withdrawn when the element goes.
// Outside a ToastProvider this does nothing.
export function useToastClearance(ref: RefObject<HTMLElement | null>, active = true): void {
  const setAvoid = useContext(ToastPlacementContext)?.setAvoid;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!setAvoid || !el || !active) return undefined;
    const report = () => {
      const r = el.getBoundingClientRect();
      setAvoid({ top: r.top, bottom: r.bottom, left: r.left, right: r.right });
    };
    let frame = 0;
    const later = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(report);
    };
    report();
    const observer = new ResizeObserver(later);
    observer.observe(el);
    window.addEventListener('resize', later);
    window.addEventListener('scroll', later, { capture: true, passive: true });
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener('resize', later);
      window.removeEventListener('scroll', later, { capture: true });
      setAvoid(null);
    };
  }, [ref, setAvoid, active]);
}
