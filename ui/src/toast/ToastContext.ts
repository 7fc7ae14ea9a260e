import { createContext, useContext } from 'react';

import type { Toast, ToastAction, ToastVariant } from './toastModel';

// What a screen reports through. The object never changes, so reporting components do not
// re-render when a toast comes or goes; only the stack reads the list (`useToastList`).
export interface ToastApi {
  // `detail`: the text behind the message, kept as its tooltip; dropped when it says the same.
  addToast: (message: string, variant?: ToastVariant, action?: ToastAction, detail?: string) => string;
  dismissToast: (id: string) => void;
}

export const ToastContext = createContext<ToastApi | null>(null);
export const ToastListContext = createContext<readonly Toast[] | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (api === null) throw new Error('useToast must be used within ToastProvider');
  return api;
}

export function useToastList(): readonly Toast[] {
  const list = useContext(ToastListContext);
  if (list === null) throw new Error('useToast must be used within ToastProvider');
  return list;
}
