// Stand-ins for the shared controls until they land in src/controls/: the same names, properties
// and roles, so the swap is one import line and the tests keep finding the same elements.
import {
  forwardRef,
  useEffect,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type ReactNode,
  type RefObject,
} from 'react';

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & {
  variant?: 'primary' | 'secondary' | 'ghost';
  size?: 'sm' | 'md' | 'lg';
  icon?: boolean;
};

export function Button({ variant = 'secondary', size = 'md', icon, className, type = 'button', ...rest }: ButtonProps) {
  const classes = ['btn', `btn-${variant}`, size === 'md' ? '' : `btn-${size}`, icon ? 'btn-icon' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  return <button type={type} className={classes} {...rest} />;
}

type InputProps = InputHTMLAttributes<HTMLInputElement> & { label?: string; icon?: ReactNode };

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ label, icon, className, id, ...rest }, ref) {
  const inputId = id ?? (label ? `input-${label.toLowerCase().replace(/\s+/g, '-')}` : undefined);
  const input = <input ref={ref} id={inputId} className={['input', className ?? ''].filter(Boolean).join(' ')} {...rest} />;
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
  return <span className={['spinner', `spinner-${size}`, className ?? ''].filter(Boolean).join(' ')} role="status" aria-label="Loading" />;
}

const BADGES: Record<string, [string, string]> = {
  completed: ['success', 'Completed'],
  complete: ['success', 'Completed'],
  failed: ['error', 'Failed'],
  error: ['error', 'Failed'],
  paused: ['warning', 'Paused'],
  mixed: ['warning', 'Mixed'],
  preparing: ['info', 'Preparing'],
  finalizing: ['info', 'Finalizing'],
  cancelled: ['default', 'Cancelled'],
  canceled: ['default', 'Cancelled'],
  uploading: ['info', 'Uploading'],
  downloading: ['info', 'Running'],
  running: ['info', 'Running'],
  queued: ['default', 'Queued'],
};

export function StatusBadge({ state }: { state: string }) {
  const [variant, text] = BADGES[state.toLowerCase()] ?? ['default', state];
  return <span className={`badge badge-${variant}`}>{text}</span>;
}

export function ProgressBar({
  value,
  max = 100,
  variant = 'default',
  className,
  indeterminate = false,
  label = 'Transfer progress',
}: {
  value: number;
  max?: number;
  variant?: string;
  className?: string;
  indeterminate?: boolean;
  label?: string;
}) {
  const fill = max > 0 ? Math.min(100, (value / max) * 100) : 0;
  const classes = ['progress-bar', variant === 'default' ? '' : `progress-bar-${variant}`, indeterminate ? 'progress-bar-indeterminate' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={classes}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={indeterminate ? undefined : Math.min(max, Math.max(0, value))}
    >
      <div className="progress-bar-fill" style={indeterminate ? undefined : { width: `${fill}%` }} />
    </div>
  );
}

// Moves focus into the dialog and keeps Tab inside it while open.
export function useFocusTrap(open: boolean, container: RefObject<HTMLElement | null>, initial?: RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement as HTMLElement | null;
    const selector = 'a[href],button:not([disabled]),input:not([disabled]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';
    const frame = requestAnimationFrame(() => {
      const target = initial?.current ?? container.current?.querySelector<HTMLElement>(selector) ?? container.current;
      target?.focus({ preventScroll: true });
    });
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || !container.current) return;
      const items = [...container.current.querySelectorAll<HTMLElement>(selector)];
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = container.current.contains(document.activeElement);
      if (!inside) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener('keydown', onKey);
      if (previous && document.contains(previous)) previous.focus({ preventScroll: true });
    };
  }, [open, container, initial]);
}
