// The in-place name field of a file being renamed. It focuses itself on the next frame with the
// base name selected, so typing replaces the name and keeps the extension. It ends at most once:
// Enter or losing focus commits, Escape cancels; a blank or unchanged name cancels instead of
// committing. No key or click leaves the field, so the row around it and the browser's
// shortcuts stay out of the edit.
//
// Props: initialValue, onCommit(text), onCancel(), className.
import { useEffect, useRef, useState, type SyntheticEvent } from 'react';

import { classNames } from '../controls';

import './files.css';

export interface InlineRenameInputProps {
  initialValue: string;
  onCommit: (text: string) => void;
  onCancel: () => void;
  className?: string;
}

// Where a name's base ends: before its extension, or at the end for a name whose only dot leads
// (".bashrc").
export function baseNameEnd(name: string): number {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

export function InlineRenameInput({ initialValue, onCommit, onCancel, className }: InlineRenameInputProps) {
  const [value, setValue] = useState(initialValue);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const el = input.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(0, baseNameEnd(initialValue));
    });
    return () => cancelAnimationFrame(frame);
  }, [initialValue]);

  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    const name = text?.trim() ?? '';
    if (text === null || name === '' || name === initialValue) onCancel();
    else onCommit(name);
  };

  return (
    <input
      ref={input}
      className={classNames('rename-input', className)}
      type="text"
      value={value}
      aria-label="New name"
      spellCheck={false}
      onChange={(event) => setValue(event.target.value)}
      onBlur={() => finish(value)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Enter') {
          event.preventDefault();
          finish(value);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          finish(null);
        }
      }}
      onKeyUp={stop}
      onClick={stop}
      onDoubleClick={stop}
      onMouseDown={stop}
      onContextMenu={stop}
    />
  );
}
