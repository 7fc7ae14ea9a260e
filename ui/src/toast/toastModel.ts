// The toast record and its timing, kept apart from React so the rules read in one place.
export type ToastVariant = 'success' | 'error' | 'warning' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
  action?: ToastAction;
  // The text behind the message (a command's raw error), shown as its tooltip.
  detail?: string;
  timeout: number;
}

export const ERROR_TOAST_TIMEOUT_MS = 8_000;
export const TOAST_TIMEOUT_MS = 5_000;

export function toastTimeout(variant: ToastVariant): number {
  return variant === 'error' ? ERROR_TOAST_TIMEOUT_MS : TOAST_TIMEOUT_MS;
}
