import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';

import { ToastContext, ToastListContext, type ToastApi } from './ToastContext';
import { ToastPlacementContext, type ToastPlacementApi } from './ToastPlacementContext';
import type { Box } from './placement';
import { toastTimeout, type Toast, type ToastAction, type ToastVariant } from './toastModel';

// Ids count for the whole life of the page, across providers and remounts, so an id is never
// reused for a later toast.
let toastCounter = 0;

// Keeps the toast list in order of arrival with one timer per toast; a dismissed toast's timer is
// stopped, so no toast ever fires after it is gone.
export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const [avoid, setAvoidState] = useState<Box | null>(null);
  const setAvoid = useCallback((box: Box | null) => {
    setAvoidState((prev) => (sameBox(prev, box) ? prev : box));
  }, []);

  const dismissToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.current.delete(id);
    }
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const addToast = useCallback(
    (message: string, variant: ToastVariant = 'info', action?: ToastAction, detail?: string) => {
      toastCounter += 1;
      const id = `toast-${toastCounter}`;
      const timeout = toastTimeout(variant);
      const toast: Toast = action ? { id, message, variant, action, timeout } : { id, message, variant, timeout };
      if (detail !== undefined && detail !== '' && detail !== message) toast.detail = detail;
      setToasts((list) => [...list, toast]);
      timers.current.set(
        id,
        setTimeout(() => {
          timers.current.delete(id);
          setToasts((list) => list.filter((t) => t.id !== id));
        }, timeout),
      );
      return id;
    },
    [],
  );

  // Timers are not cleared on unmount: the provider lives as long as the page, and a development
  // remount would otherwise stop the timers of toasts that are still listed (they would never
  // leave). A late timer of an unmounted provider only updates state nobody reads.

  const api = useMemo<ToastApi>(() => ({ addToast, dismissToast }), [addToast, dismissToast]);
  // Apart from the toast list, so that a moving area re-renders the stack and not every screen.
  const placement = useMemo<ToastPlacementApi>(() => ({ avoid, setAvoid }), [avoid, setAvoid]);
  return (
    <ToastContext.Provider value={api}>
      <ToastPlacementContext.Provider value={placement}>
        <ToastListContext.Provider value={toasts}>{children}</ToastListContext.Provider>
      </ToastPlacementContext.Provider>
    </ToastContext.Provider>
  );
}

function sameBox(a: Box | null, b: Box | null): boolean {
  if (a === null || b === null) return a === b;
  return a.top === b.top && a.bottom === b.bottom && a.left === b.left && a.right === b.right;
}
