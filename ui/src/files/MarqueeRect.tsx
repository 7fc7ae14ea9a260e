// Draws the rubber band as a fixed box in viewport coordinates, on top of everything else.
import { createPortal } from 'react-dom';

import type { MarqueeRectangle } from './useMarqueeSelection';

import './files.css';

export function MarqueeRect({ rect }: { rect: MarqueeRectangle | null }) {
  if (!rect) return null;
  return createPortal(
    <div
      className="marquee-rect"
      aria-hidden="true"
      style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
    />,
    document.body,
  );
}
