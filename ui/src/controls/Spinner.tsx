import { classNames } from './classNames';

import './controls.css';

export type SpinnerSize = 'sm' | 'md' | 'lg';

export function Spinner({ size = 'md', className }: { size?: SpinnerSize; className?: string }) {
  return <span className={classNames('spinner', `spinner-${size}`, className)} role="status" aria-label="Loading" />;
}
