import { Badge } from './Badge';
import { statusBadgeOf } from './statusBadgeState';

export function StatusBadge({ state, className }: { state: string | null | undefined; className?: string }) {
  const { variant, text } = statusBadgeOf(state);
  return (
    <Badge variant={variant} className={className}>
      {text}
    </Badge>
  );
}
