// The rubber band of a view: its own state, so a pointer move re-renders the rectangle and
// nothing else. `keysInBand` answers from the view's geometry which keys a band covers.
import type { RefObject } from 'react';

import { MarqueeRect } from './MarqueeRect';
import type { SelectionMode } from './types';
import { type MarqueeRectangle, useMarqueeSelection } from './useMarqueeSelection';

export interface MarqueeProps {
  area: RefObject<HTMLElement | null>;
  onSelect: (keys: string[], mode: SelectionMode) => void;
  keysInBand: (band: MarqueeRectangle) => string[];
}

export function Marquee({ area, onSelect, keysInBand }: MarqueeProps) {
  const band = useMarqueeSelection(area, onSelect, keysInBand);
  return <MarqueeRect rect={band} />;
}
