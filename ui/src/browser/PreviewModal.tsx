// The preview dialog of one file: its media (or what stands in for it) and a short description.
import { Download, Film, ImageIcon, Music, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';

import { Button, Spinner, useFocusTrap } from '../controls';
import { formatBytes, formatRelativeTime } from '../format';
import { describeError } from '../services/errors';
import { invokeCommand } from '../services/invoke';
import { type BrowserFile, displayNameOf, mediaKindOf } from './paths';

import './browser.css';

interface PreviewModalProps {
  file: BrowserFile | null;
  roomId: string;
  canDownload: boolean;
  onClose: () => void;
  onDownload: (file: BrowserFile) => void;
}

export const PLAYBACK_FAILED_TEXT = 'Playback failed — try downloading instead.';

export function PreviewModal({ file, roomId, canDownload, onClose, onDownload }: PreviewModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [imageFailed, setImageFailed] = useState(false);
  const [playbackError, setPlaybackError] = useState<string | null>(null);
  useFocusTrap(file !== null, dialogRef);

  const kind = file ? mediaKindOf(file) : 'other';

  useEffect(() => {
    setUrl(null);
    setError(null);
    setImageFailed(false);
    setPlaybackError(null);
    setLoading(false);
    if (!file || !roomId || kind === 'other') return undefined;
    // An answer for a file that is no longer shown is dropped.
    let current = true;
    setLoading(true);
    invokeCommand<unknown>('get_preview_url', { roomId, mediaId: file.id })
      .then((answer) => {
        if (current) setUrl(typeof answer === 'string' && answer !== '' ? answer : null);
      })
      .catch((e: unknown) => {
        if (current) setError(describeError(e).message || 'Preview unavailable');
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [file, roomId, kind]);

  useEffect(() => {
    if (!file) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [file, onClose]);

  if (!file) return null;
  const name = displayNameOf(file);
  const date = formatRelativeTime(file.updatedAt ?? '');
  const folder = file.displayFolderPath || file.folderPath || '';
  const meta = [formatBytes(Number(file.fileSize ?? 0))];
  if (date !== '--') meta.push(date);
  if (kind !== 'other') meta.push(kind.charAt(0).toUpperCase() + kind.slice(1));
  const onPlaybackError = () => setPlaybackError(PLAYBACK_FAILED_TEXT);

  let media;
  if (kind === 'video') {
    if (playbackError) media = <MediaNote icon={<Film size={40} />} text={playbackError} />;
    else if (loading) media = <MediaNote icon={<Spinner />} text="Loading preview…" />;
    else if (url) media = <video className="preview-video" src={url} controls autoPlay playsInline onError={onPlaybackError} />;
    else media = <MediaNote icon={<Film size={40} />} text={error ?? 'Preparing preview…'} />;
  } else if (kind === 'audio') {
    if (loading) media = <MediaNote icon={<Spinner />} />;
    else if (url) {
      media = (
        <div className="preview-audio">
          <Music size={40} aria-hidden="true" />
          <audio src={url} controls autoPlay onError={onPlaybackError} />
          {playbackError && <p className="preview-note">{playbackError}</p>}
        </div>
      );
    } else media = <MediaNote icon={<Music size={40} />} text={error ?? 'Loading…'} />;
  } else if (kind === 'image') {
    const src = url ?? file.thumbnailUrl ?? null;
    media =
      src && !imageFailed ? (
        <img className="preview-image" src={src} alt={name} onError={() => setImageFailed(true)} />
      ) : (
        <MediaNote icon={<ImageIcon size={40} />} text="No preview available" />
      );
  } else {
    media =
      file.thumbnailUrl && !imageFailed ? (
        <img className="preview-image" src={file.thumbnailUrl} alt={name} onError={() => setImageFailed(true)} />
      ) : (
        <MediaNote text="No preview available" />
      );
  }

  return (
    <div className="preview-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialogRef} className="preview-dialog" role="dialog" aria-modal="true" aria-label={name} tabIndex={-1}>
        <button type="button" className="preview-close btn btn-ghost btn-icon" aria-label="Close preview" onClick={onClose}>
          <X size={18} />
        </button>
        <div className="preview-media">{media}</div>
        <div className="preview-info">
          <div className="preview-text">
            <h2 className="preview-name" title={name}>
              {name}
            </h2>
            <p className="preview-meta">{meta.join(' · ')}</p>
            {folder && <p className="preview-path">/{folder}</p>}
          </div>
          {canDownload && (
            <Button
              variant="primary"
              onClick={() => {
                onDownload(file);
                onClose();
              }}
            >
              <Download size={16} aria-hidden="true" />
              Download
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}

function MediaNote({ icon, text }: { icon?: React.ReactNode; text?: string }) {
  return (
    <div className="preview-placeholder">
      {icon}
      {text && <p className="preview-note">{text}</p>}
    </div>
  );
}
