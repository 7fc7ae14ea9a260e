// The details pane beside the file view. Props: file (the one selected file, or null),
// selectedCount, onClose. The file browser passes a file only when exactly one key is selected
// and it is a file.
import { X } from 'lucide-react';

import { Button } from '../controls';
import { FileThumb } from './FileThumb';
import { fileTexts } from './fileTexts';
import { folderOfFile } from './paths';
import type { RemoteFile } from './types';

import './files.css';

export interface InspectorPaneProps {
  file: RemoteFile | null;
  selectedCount: number;
  onClose: () => void;
}

function shortHash(hash: string): string {
  return `${hash.slice(0, 8)}…${hash.slice(-8)}`;
}

export function InspectorPane({ file, selectedCount, onClose }: InspectorPaneProps) {
  const title = !file && selectedCount > 1 ? `${selectedCount} items selected` : 'Details';
  return (
    <aside className="inspector-pane" aria-label="Inspector">
      <div className="inspector-header">
        <span className="inspector-title">{title}</span>
        <Button variant="ghost" size="sm" icon aria-label="Close inspector" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </Button>
      </div>
      {file ? (
        <InspectorDetails file={file} />
      ) : (
        <p className="inspector-empty">
          {selectedCount > 1 ? 'Select a single file to see details.' : 'Select a file to see details.'}
        </p>
      )}
    </aside>
  );
}

function InspectorDetails({ file }: { file: RemoteFile }) {
  const texts = fileTexts(file);
  const folder = folderOfFile(file);
  const hash = typeof file.sha256 === 'string' && file.sha256 !== '' ? file.sha256 : null;
  return (
    <>
      <div className="inspector-thumb">
        <FileThumb key={file.id} file={file} iconSize={48} />
      </div>
      <div className="inspector-name" title={texts.name}>
        {texts.name}
      </div>
      <dl className="inspector-terms">
        <dt>Kind</dt>
        <dd>{texts.kindLabel}</dd>
        <dt>Size</dt>
        <dd>{texts.size}</dd>
        <dt>Modified</dt>
        <dd>{texts.date}</dd>
        {folder !== '' ? (
          <>
            <dt>Path</dt>
            <dd>/{folder}</dd>
          </>
        ) : null}
        <dt>SHA-256</dt>
        <dd title={hash ?? undefined}>{hash ? shortHash(hash) : '—'}</dd>
      </dl>
    </>
  );
}
