import { createContext, useContext } from 'react';

import type { Toast, ToastAction, ToastVariant } from './toastModel';

export interface ToastApi {
  toasts: readonly Toast[];
  addToast: (message: string, variant?: ToastVariant, action?: ToastAction) => string;
  dismissToast: (id: string) => void;
}

export const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (api === null) throw new Error('useToast must be used within ToastProvider');
  return api;
}
