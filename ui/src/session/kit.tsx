// Stand-in for the shared controls and toasts until they land on main; replaced by re-exports.
import {
  createContext,
  forwardRef,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type RefObject,
} from 'react';

type Variant = 'success' | 'error' | 'warning' | 'info';
interface Toast {
  id: string;
  message: string;
  variant: Variant;
}
interface ToastValue {
  toasts: Toast[];
  addToast: (message: string, variant?: Variant) => void;
  dismissToast: (id: string) => void;
}
const ToastContext = createContext<ToastValue | null>(null);
let counter = 0;
const NO_TOASTS: ToastValue = { toasts: [], addToast: () => undefined, dismissToast: () => undefined };

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const dismissToast = useCallback((id: string) => setToasts((t) => t.filter((x) => x.id !== id)), []);
  const addToast = useCallback(
    (message: string, variant: Variant = 'info') => {
      counter += 1;
      const id = `toast-${counter}`;
      setToasts((t) => [...t, { id, message, variant }]);
      setTimeout(() => dismissToast(id), variant === 'error' ? 8000 : 5000);
    },
    [dismissToast],
  );
  const value = useMemo(() => ({ toasts, addToast, dismissToast }), [toasts, addToast, dismissToast]);
  return <ToastContext.Provider value={value}>{children}</ToastContext.Provider>;
}

export function useToast(): ToastValue {
  // Until the application nests the real provider, a page without one drops its toasts.
  return useContext(ToastContext) ?? NO_TOASTS;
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

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary' | 'ghost';
  size?: 'sm' | 'md' | 'lg';
  icon?: boolean;
}
export function Button({ variant = 'secondary', size = 'md', icon, className, type = 'button', ...rest }: ButtonProps) {
  const cls = ['btn', `btn-${variant}`, size !== 'md' ? `btn-${size}` : '', icon ? 'btn-icon' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  return <button {...rest} type={type} className={cls} />;
}

interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  icon?: ReactNode;
}
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ label, icon, className, id, ...rest }, ref) {
  const inputId = id ?? (label ? `input-${label.toLowerCase().replace(/\s+/g, '-')}` : undefined);
  const input = (
    <input {...rest} ref={ref} id={inputId} className={['input', icon ? 'input-with-icon' : '', className ?? ''].filter(Boolean).join(' ')} />
  );
  const body = icon ? (
    <div className="input-wrap">
      <span className="input-icon" aria-hidden="true">
        {icon}
      </span>
      {input}
    </div>
  ) : (
    input
  );
  if (!label) return body;
  return (
    <div className="input-group">
      <label className="input-label" htmlFor={inputId}>
        {label}
      </label>
      {body}
    </div>
  );
});

export function Spinner({ size = 'md', className }: { size?: 'sm' | 'md' | 'lg'; className?: string }) {
  return <span className={`spinner spinner-${size}${className ? ` ${className}` : ''}`} role="status" aria-label="Loading" />;
}

export function Badge({ variant = 'default', className, children }: { variant?: string; className?: string; children: ReactNode }) {
  return <span className={`badge badge-${variant}${className ? ` ${className}` : ''}`}>{children}</span>;
}

export function BrandWordmark({ compact, className }: { compact?: boolean; className?: string }) {
  const cls = ['brand-wordmark', compact ? 'brand-wordmark-compact' : '', className ?? ''].filter(Boolean).join(' ');
  return (
    <span className={cls} aria-label="quarrytide.example">
      Quarrytide
    </span>
  );
}

export function useFocusTrap(open: boolean, container: RefObject<HTMLElement | null>, initial?: RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const frame = requestAnimationFrame(() => {
      (initial?.current ?? container.current)?.focus({ preventScroll: true });
    });
    return () => {
      cancelAnimationFrame(frame);
      if (previous && document.contains(previous)) previous.focus({ preventScroll: true });
    };
  }, [open, container, initial]);
}
