// The "…" of a folded folder path: a button whose menu lists the folded folders, outermost first.
// The menu stands under the button (fixed, so the bar's clipping does not cut it), takes the focus
// on its first item, keeps its keys to itself, and closes on Escape, Tab, a choice or any click
// outside; the button gets the focus back.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

import type { Breadcrumb } from './types';

import './files.css';

interface CrumbMenuProps {
  crumbs: Breadcrumb[];
  onNavigate: (path: string) => void;
}

export function CrumbMenu({ crumbs, onNavigate }: CrumbMenuProps) {
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const open = at !== null;

  const close = (refocus: boolean) => {
    setAt(null);
    if (refocus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (open) menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !menu.current?.contains(e.target)) setAt(null);
    };
    const lost = () => setAt(null);
    window.addEventListener('mousedown', outside);
    window.addEventListener('blur', lost);
    return () => {
      window.removeEventListener('mousedown', outside);
      window.removeEventListener('blur', lost);
    };
  }, [open]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    // The file browser's window keys must not act on the folders underneath.
    e.stopPropagation();
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const index = items.indexOf(document.activeElement as HTMLElement);
    if (e.key === 'Escape' || e.key === 'Tab') {
      e.preventDefault();
      close(true);
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const step = e.key === 'ArrowDown' ? 1 : -1;
      items[(index + step + items.length) % items.length]?.focus();
    }
  };

  const label = `Show ${crumbs.length} more ${crumbs.length === 1 ? 'folder' : 'folders'}`;
  return (
    <>
      <button
        ref={button}
        type="button"
        className="breadcrumb breadcrumb-more"
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (open) return close(false);
          const r = button.current?.getBoundingClientRect();
          if (r) setAt({ left: r.left, top: r.bottom + 4 });
        }}
      >
        …
      </button>
      {open && (
        <div
          ref={menu}
          className="breadcrumb-menu"
          role="menu"
          aria-label="Folded folders"
          style={{ left: at.left, top: at.top }}
          onKeyDown={onKeyDown}
        >
          {crumbs.map((c) => (
            <button
              key={c.path}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="breadcrumb-menu-item"
              title={c.name}
              onClick={() => {
                close(false);
                onNavigate(c.path);
              }}
            >
              {c.name}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
