import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { useSession } from './SessionContext';

function Reader() {
  useSession();
  return null;
}

describe('useSession', () => {
  it('fails outside a SessionProvider', () => {
    expect(() => renderToString(<Reader />)).toThrow('useSession must be used within SessionProvider');
  });
});
