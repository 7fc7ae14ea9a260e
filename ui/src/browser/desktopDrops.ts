// Files dragged onto the window from the desktop arrive as four shell events, heard like every
// event through "plugin:event|listen". Subscribing never fails the browser: a refused listen
// (outside the desktop application) is ignored.
import { bridgeListen } from '../bridge/contract';

export const DRAG_EVENTS = {
  enter: 'drag-enter',
  over: 'drag-over',
  drop: 'drag-drop',
  leave: 'drag-leave',
} as const;

export interface DesktopDropHandlers {
  onEnter: () => void;
  onOver: () => void;
  onDrop: (paths: string[]) => void;
  onLeave: () => void;
}

export function droppedPaths(payload: unknown): string[] {
  const raw = payload && typeof payload === 'object' ? (payload as { paths?: unknown }).paths : undefined;
  if (!Array.isArray(raw)) return [];
  return raw.filter((p): p is string => typeof p === 'string' && p.trim() !== '');
}

// Answers the function that ends all four subscriptions, also those that are still being made.
export function subscribeDesktopDrops(handlers: DesktopDropHandlers): () => void {
  let ended = false;
  const unsubscribers: Array<() => void> = [];
  const listen = (event: string, deliver: (payload: unknown) => void) => {
    bridgeListen(event, deliver).then(
      (off) => (ended ? off() : unsubscribers.push(off)),
      () => undefined,
    );
  };
  listen(DRAG_EVENTS.enter, () => handlers.onEnter());
  listen(DRAG_EVENTS.over, () => handlers.onOver());
  listen(DRAG_EVENTS.drop, (payload) => handlers.onDrop(droppedPaths(payload)));
  listen(DRAG_EVENTS.leave, () => handlers.onLeave());
  return () => {
    ended = true;
    for (const off of unsubscribers.splice(0)) off();
  };
}
