import { classNames } from './classNames';
import { progressNow, progressPercent } from './progress';

import './controls.css';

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
        // A scaled fill changes no layout. It steps rather than glides: progress comes up to ten
        // times a second, and a transition on each step would keep the page drawing every frame.
        style={indeterminate ? undefined : { transform: `scaleX(${progressPercent(value, max) / 100})` }}
      />
    </div>
  );
}
