import type { HTMLAttributes } from 'react';

import { classNames } from './classNames';

import './controls.css';

export type BadgeVariant = 'default' | 'success' | 'error' | 'warning' | 'info' | 'accent';

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
}

export function Badge({ variant = 'default', className, ...rest }: BadgeProps) {
  return <span className={classNames('badge', `badge-${variant}`, className)} {...rest} />;
}
