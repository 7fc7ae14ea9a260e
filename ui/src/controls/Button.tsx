import { forwardRef, type ButtonHTMLAttributes } from 'react';

import { classNames } from './classNames';

import './controls.css';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  // A square button that holds only an icon.
  icon?: boolean;
}

export function buttonClassName(variant: ButtonVariant, size: ButtonSize, icon: boolean, className?: string): string {
  return classNames('btn', `btn-${variant}`, size !== 'md' && `btn-${size}`, icon && 'btn-icon', className);
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', icon = false, className, type = 'button', ...rest },
  ref,
) {
  return <button ref={ref} type={type} className={buttonClassName(variant, size, icon, className)} {...rest} />;
});
