// Where a download is to be saved. Open exactly while the main shell holds a download request.
import { Download, Folder, X } from 'lucide-react';
import { useEffect, useRef } from 'react';

import { plural } from '../transfers/states';
import { Button, Input, useFocusTrap } from '../controls';

import './launch.css';

export interface DownloadRequest {
  mediaIds: string[];
  label: string;
}

export interface DownloadDialogProps {
  request: DownloadRequest | null;
  destination: string;
  recentDirs: string[];
  picking: boolean;
  starting: boolean;
  onCancel: () => void;
  onChangeDestination: (value: string) => void;
  onChooseDestination: () => void;
  onSelectRecent: (dir: string) => void;
  onStart: () => void;
}

export function DownloadDialog(props: DownloadDialogProps) {
  const { request, destination, recentDirs, picking, starting, onCancel, onChangeDestination, onChooseDestination, onSelectRecent, onStart } = props;
  const open = request !== null;
  const dialog = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  useFocusTrap(open, dialog, field);

  const startingRef = useRef(starting);
  startingRef.current = starting;
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !startingRef.current) cancelRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  if (!request) return null;
  const blank = destination.trim() === '';
  return (
    <div
      className="download-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div className="download-dialog" role="dialog" aria-modal="true" aria-labelledby="download-dialog-title" ref={dialog}>
        <div className="download-dialog-header">
          <div>
            <div className="download-dialog-kicker">Download destination</div>
            <h2 className="download-dialog-title" id="download-dialog-title">
              {request.label}
            </h2>
          </div>
          <Button variant="ghost" size="sm" icon aria-label="Close download dialog" disabled={starting} onClick={() => onCancel()}>
            <X size={16} aria-hidden="true" />
          </Button>
        </div>
        <div className="download-dialog-body">
            <Input
              ref={field}
              id="download-dialog-destination"
              label="Save to"
              placeholder="Choose a folder"
              value={destination}
              onChange={(e) => onChangeDestination(e.target.value)}
            />
            <Button disabled={picking} onClick={() => onChooseDestination()}>
              {picking ? 'Choosing…' : 'Choose folder'}
            </Button>
        </div>
          {recentDirs.length > 0 ? (
            <section className="download-recent" aria-labelledby="download-recent-title">
              <h3 className="download-recent-title" id="download-recent-title">
                Recent locations
              </h3>
              {recentDirs.map((dir) => (
                <button
                  key={dir}
                  type="button"
                  className={dir === destination ? 'download-recent-dir download-recent-dir-active' : 'download-recent-dir'}
                  onClick={() => onSelectRecent(dir)}
                >
                  <Folder size={14} aria-hidden="true" />
                  <span>{dir}</span>
                </button>
              ))}
            </section>
          ) : null}
        <div className="download-dialog-footer">
          <span className="download-dialog-count">{plural(request.mediaIds.length, 'file')}</span>
          <div className="download-dialog-actions">
            <Button disabled={starting} onClick={() => onCancel()}>
              Cancel
            </Button>
            <Button variant="primary" disabled={starting || blank} onClick={() => onStart()}>
              <Download size={16} aria-hidden="true" /> {starting ? 'Starting…' : 'Download'}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}
