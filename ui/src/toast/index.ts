// Toasts: the provider that wraps the application, the hook every screen reports through and the
// stack that shows them.
export { ToastProvider } from './ToastProvider';
export { useToast, useToastList, type ToastApi } from './ToastContext';
export { ToastViewport } from './ToastViewport';
export { useToastClearance } from './ToastPlacementContext';
export {
  ERROR_TOAST_TIMEOUT_MS,
  TOAST_TIMEOUT_MS,
  toastTimeout,
  type Toast,
  type ToastAction,
  type ToastVariant,
} from './toastModel';
