// Where the toast stack stands so that it never covers the area it must keep clear of (the
// transfer drawer, whose buttons a user is pressing while the toasts arrive). Pure, so the rule
// reads in one place.

export interface Box {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface ToastPlacement {
  // Distance of the stack's lower edge from the window's bottom, and the height it may take.
  bottom: number;
  maxHeight: number;
}

export const TOAST_MARGIN = 16;
export const TOAST_GAP = 8;
// The stack's widest toast, so the area to keep clear is compared with the column it may occupy.
const STACK_WIDTH = 400;
// Below this there is no room for one toast beside the area, and the corner is used after all.
const MIN_ROOM = 64;

export function toastPlacement(view: { width: number; height: number }, avoid: Box | null): ToastPlacement {
  const corner = { bottom: TOAST_MARGIN, maxHeight: view.height - 2 * TOAST_MARGIN };
  if (avoid === null) return corner;
  const stackLeft = Math.max(TOAST_MARGIN, view.width - TOAST_MARGIN - STACK_WIDTH);
  const stackRight = view.width - TOAST_MARGIN;
  const beside = avoid.right <= stackLeft || avoid.left >= stackRight;
  const outside = avoid.bottom <= TOAST_MARGIN || avoid.top >= view.height - TOAST_MARGIN;
  if (beside || outside) return corner;
  const above = avoid.top - TOAST_MARGIN - TOAST_GAP;
  const below = view.height - avoid.bottom - TOAST_MARGIN - TOAST_GAP;
  if (Math.max(above, below) < MIN_ROOM) return corner;
  if (below >= above) return { bottom: TOAST_MARGIN, maxHeight: below };
  return { bottom: view.height - avoid.top + TOAST_GAP, maxHeight: above };
}
