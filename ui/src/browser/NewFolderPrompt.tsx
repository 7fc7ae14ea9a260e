// The new-folder prompt: a name for a folder that exists only here until a file is uploaded into it.
import { useRef, useState } from 'react';

import { Button, Input, useFocusTrap } from '../controls';
import { useToast } from '../toast';

import './browser.css';

interface NewFolderPromptProps {
  onCreate: (name: string) => string | null;
  onClose: () => void;
}

// Mounted while open, so every opening starts with an empty field.
export function NewFolderPrompt({ onCreate, onClose }: NewFolderPromptProps) {
  const { addToast } = useToast();
  const [name, setName] = useState('');
  const dialogRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusTrap(true, dialogRef, inputRef);

  const create = () => {
    const trimmed = name.trim();
    if (trimmed === '') {
      addToast('Enter a folder name', 'warning');
      return;
    }
    if (onCreate(trimmed) !== null) {
      addToast('Folder ready for uploads', 'info');
      onClose();
    }
  };

  return (
    <div className="new-folder-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={dialogRef}
        className="new-folder-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="new-folder-title"
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      >
        <h2 id="new-folder-title" className="new-folder-title">
          New folder
        </h2>
        <p className="new-folder-hint">Empty folders are temporary until you upload a file into them.</p>
        <Input
          ref={inputRef}
          label="Folder name"
          placeholder="Folder name"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              create();
            }
          }}
        />
        <div className="new-folder-actions">
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={create}>
            Create
          </Button>
        </div>
      </div>
    </div>
  );
}
