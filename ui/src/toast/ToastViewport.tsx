import { CircleCheck, CircleX, Info, TriangleAlert, X, type LucideIcon } from 'lucide-react';

import { useToast, useToastList } from './ToastContext';
import { useToastAvoidArea } from './ToastPlacementContext';
import { toastPlacement } from './placement';
import type { ToastVariant } from './toastModel';

import './toast.css';

const ICONS: Record<ToastVariant, LucideIcon> = {
  success: CircleCheck,
  error: CircleX,
  warning: TriangleAlert,
  info: Info,
};

// The toast stack; rendered once by the application after its screens. Messages are plain text.
// Without an area to avoid the stylesheet places it in the corner; otherwise it stands clear of
// that area (see placement.ts).
export function ToastViewport() {
  const toasts = useToastList();
  const { dismissToast } = useToast();
  const avoid = useToastAvoidArea();
  if (toasts.length === 0) return null;
  const place = avoid === null ? null : toastPlacement({ width: window.innerWidth, height: window.innerHeight }, avoid);
  return (
    <div
      className="toast-container"
      aria-live="polite"
      aria-relevant="additions removals"
      style={place === null ? undefined : { bottom: place.bottom, maxHeight: place.maxHeight }}
    >
      {toasts.map((toast) => {
        const Icon = ICONS[toast.variant];
        return (
          <div
            key={toast.id}
            data-toast-id={toast.id}
            className={`toast toast-${toast.variant}`}
            role={toast.variant === 'error' ? 'alert' : 'status'}
          >
            <Icon size={18} className={`toast-icon toast-icon-${toast.variant}`} aria-hidden="true" />
            <div className="toast-body">
              <p className="toast-message" title={toast.detail}>
                {toast.message}
              </p>
              {toast.action ? (
                <button type="button" className="toast-action" onClick={toast.action.onClick}>
                  {toast.action.label}
                </button>
              ) : null}
            </div>
            <button
              type="button"
              className="toast-dismiss"
              aria-label="Dismiss notification"
              onClick={() => dismissToast(toast.id)}
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
