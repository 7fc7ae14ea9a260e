import { forwardRef, type InputHTMLAttributes, type ReactNode } from 'react';

import { classNames } from './classNames';

import './controls.css';

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  icon?: ReactNode;
}

// "input-" + the label lower-cased, each run of white space made one "-".
export function inputIdFor(label: string): string {
  return `input-${label.toLowerCase().replace(/\s+/g, '-')}`;
}

// A text field; the element is forwarded so dialogs can focus it.
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { label, icon, className, id, ...rest },
  ref,
) {
  const inputId = label !== undefined && label !== '' ? (id ?? inputIdFor(label)) : id;
  const hasIcon = icon !== undefined && icon !== null && icon !== false;
  const field = (
    <input ref={ref} id={inputId} className={classNames('input', hasIcon && 'input-with-icon', className)} {...rest} />
  );
  const control = hasIcon ? (
    <div className="input-wrap">
      <span className="input-icon" aria-hidden="true">
        {icon}
      </span>
      {field}
    </div>
  ) : (
    field
  );
  if (label === undefined || label === '') return control;
  return (
    <div className="input-group">
      <label className="input-label" htmlFor={inputId}>
        {label}
      </label>
      {control}
    </div>
  );
});
