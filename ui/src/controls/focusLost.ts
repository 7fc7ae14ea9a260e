// Whether the keyboard focus went nowhere: to the page's body, or it stayed on a button that was
// disabled under it. A view that removed or disabled the focused control puts the focus somewhere
// sensible only then, never taking it from where the user put it.
export function focusIsLost(): boolean {
  if (typeof document === 'undefined') return false;
  const active = document.activeElement;
  if (active === null || active === document.body || !active.isConnected) return true;
  return active instanceof HTMLButtonElement && active.disabled;
}
