import { classNames } from './classNames';

import './controls.css';

// The service's host name as the wordmark reads it; split into its name's two parts and the
// domain suffix for the three styles.
export const BRAND_HOST = 'quarrytide.example';
const PARTS = ['quarry', 'tide', '.example'] as const;

export function BrandWordmark({ compact = false, className }: { compact?: boolean; className?: string }) {
  return (
    <span
      className={classNames('brand-wordmark', compact && 'brand-wordmark-compact', className)}
      role="img"
      aria-label={BRAND_HOST}
    >
      <span className="brand-wordmark-first">{PARTS[0]}</span>
      <span className="brand-wordmark-second">{PARTS[1]}</span>
      <span className="brand-wordmark-suffix">{PARTS[2]}</span>
    </span>
  );
}
