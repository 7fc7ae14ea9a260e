// The browser's context menu: placed inside the viewport, focus on its first enabled item, keys
// kept to itself, closed by any click or loss of focus of the window.
import { Fragment, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { clampMenuPosition, type MenuAction, type MenuEntry, menuFocusTarget } from './menuModel';

import './browser.css';

interface ContextMenuProps {
  x: number;
  y: number;
  entries: MenuEntry[];
  onAction: (action: MenuAction) => void;
  onClose: () => void;
}

export function ContextMenu({ x, y, entries, onAction, onClose }: ContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ x, y });
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const place = () => {
      const el = ref.current;
      if (!el) return;
      // Layout sizes: the opening animation scales the box, which must not move the menu.
      const size = { width: el.offsetWidth, height: el.offsetHeight };
      setPosition(clampMenuPosition({ x, y }, size, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined' && ref.current) {
      observer = new ResizeObserver(place);
      observer.observe(ref.current);
    }
    return () => {
      window.removeEventListener('resize', place);
      observer?.disconnect();
    };
  }, [x, y]);

  // The element that had the focus gets it back when the menu goes, if it is still there.
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const frame = requestAnimationFrame(() => enabledItems()[0]?.focus());
    const close = () => closeRef.current();
    window.addEventListener('click', close);
    window.addEventListener('blur', close);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('click', close);
      window.removeEventListener('blur', close);
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  function enabledItems(): HTMLButtonElement[] {
    return Array.from(ref.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]:not(:disabled)') ?? []);
  }

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      e.stopPropagation();
      onClose();
      return;
    }
    const items = enabledItems();
    const target = menuFocusTarget(e.key, items.indexOf(document.activeElement as HTMLButtonElement), items.length);
    if (target === null) return;
    e.preventDefault();
    e.stopPropagation();
    items[target].focus();
  };

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      aria-label="File actions"
      style={{ left: position.x, top: position.y }}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onKeyDown={onKeyDown}
    >
      {entries.map((entry, i) =>
        entry.type === 'separator' ? (
          <div key={`sep-${i}`} className="context-menu-separator" role="separator" />
        ) : (
          <Fragment key={entry.action}>
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="context-menu-item"
              disabled={entry.disabled}
              title={entry.title}
              onClick={() => {
                onClose();
                onAction(entry.action);
              }}
            >
              {entry.label}
            </button>
          </Fragment>
        ),
      )}
    </div>
  );
}
