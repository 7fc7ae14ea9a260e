// The small controls every screen shares; their look comes from the stylesheet's classes.
export { Input, inputIdFor, type InputProps } from './Input';
export { Button, buttonClassName, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { Spinner, type SpinnerSize } from './Spinner';
export { Badge, type BadgeProps, type BadgeVariant } from './Badge';
export { StatusBadge } from './StatusBadge';
export { statusBadgeOf } from './statusBadgeState';
export { ProgressBar, type ProgressBarProps, type ProgressVariant } from './ProgressBar';
export { progressNow, progressPercent } from './progress';
export { useFocusTrap } from './useFocusTrap';
export { focusIsLost } from './focusLost';
export { BrandWordmark, BRAND_HOST } from './BrandWordmark';
export { classNames } from './classNames';
