// Temporary stand-in for the shared toast module until it lands on main; same interface.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

export type ToastVariant = 'success' | 'error' | 'warning' | 'info';
export interface Toast {
  id: string;
  message: string;
  variant: ToastVariant;
}
interface ToastApi {
  toasts: Toast[];
  addToast: (message: string, variant?: ToastVariant) => string;
  dismissToast: (id: string) => void;
}

const Ctx = createContext<ToastApi | null>(null);
let counter = 0;

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const dismissToast = useCallback((id: string) => setToasts((t) => t.filter((x) => x.id !== id)), []);
  const addToast = useCallback((message: string, variant: ToastVariant = 'info') => {
    counter += 1;
    const id = `toast-${counter}`;
    setToasts((t) => [...t, { id, message, variant }]);
    return id;
  }, []);
  const api = useMemo(() => ({ toasts, addToast, dismissToast }), [toasts, addToast, dismissToast]);
  return <Ctx.Provider value={api}>{children}</Ctx.Provider>;
}

export function useToast(): ToastApi {
  const api = useContext(Ctx);
  if (!api) throw new Error('useToast must be used within ToastProvider');
  return api;
}

export function ToastViewport() {
  const { toasts } = useToast();
  if (toasts.length === 0) return null;
  return (
    <div className="toast-container" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.variant}`} role={t.variant === 'error' ? 'alert' : 'status'}>
          <div className="toast-body">
            <span className="toast-message">{t.message}</span>
          </div>
        </div>
      ))}
    </div>
  );
}
