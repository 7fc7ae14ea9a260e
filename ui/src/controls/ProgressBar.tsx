import { classNames } from './classNames';
import { progressNow, progressPercent } from './progress';

export type ProgressVariant = 'default' | 'upload' | 'download' | 'success' | 'error';

export interface ProgressBarProps {
  value: number;
  max?: number;
  variant?: ProgressVariant;
  className?: string;
  indeterminate?: boolean;
  label?: string;
}

export function ProgressBar({
  value,
  max = 100,
  variant = 'default',
  className,
  indeterminate = false,
  label = 'Transfer progress',
}: ProgressBarProps) {
  return (
    <div
      className={classNames(
        'progress-bar',
        variant !== 'default' && `progress-bar-${variant}`,
        indeterminate && 'progress-bar-indeterminate',
        className,
      )}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={indeterminate ? undefined : progressNow(value, max)}
    >
      <div
        className="progress-bar-fill"
        // A scaled fill moves on the compositor: a bar that changes every tick costs the page no
        // layout or paint while it glides.
        style={indeterminate ? undefined : { transform: `scaleX(${progressPercent(value, max) / 100})` }}
      />
    </div>
  );
}
