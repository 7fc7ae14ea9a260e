// What a view shows for a folder whose listing could not be loaded: the failure's message and a
// Retry button. Props: message, onRetry, iconSize.
import { CircleAlert } from 'lucide-react';

import { Button } from '../controls';
import { EmptyState } from './EmptyState';

export const LOAD_FAILED_TITLE = 'Files could not be loaded';

export function LoadFailed({ message, onRetry, iconSize = 40 }: { message: string; onRetry: () => void; iconSize?: number }) {
  return (
    <div role="alert">
      <EmptyState
        icon={<CircleAlert size={iconSize} aria-hidden="true" />}
        title={LOAD_FAILED_TITLE}
        description={message}
        action={
          <Button variant="secondary" size="sm" onClick={onRetry}>
            Retry
          </Button>
        }
      />
    </div>
  );
}
