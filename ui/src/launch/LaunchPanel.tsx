// A launch-link download's progress, shown by the main shell in place of the file browser.
import { CircleX, Download, Folder, SquareCheck } from 'lucide-react';

import { lower } from '../transfers/states';
import { Button, ProgressBar, Spinner, StatusBadge } from '../controls';
import type { TransferJobGroup } from '../transfers/types';

import './launch.css';

export type LaunchStatus = 'resolving' | 'ready' | 'empty' | 'failed' | 'queued';

export interface LaunchState {
  roomId: string;
  folderPath: string;
  mediaIds: string[];
  label: string;
  status: LaunchStatus;
  message?: string | null;
  transferJobId?: string | null;
}

export interface LaunchPanelProps {
  launch: LaunchState;
  job: TransferJobGroup | null;
  destination: string;
  onChooseDestination: () => void;
}

type Icon = 'download' | 'stopped' | 'complete';

interface Headline {
  eyebrow: string;
  icon: Icon;
  message: string;
}

function headline(launch: LaunchState, jobState: string, complete: boolean, stopped: boolean, destination: string): Headline {
  const queued = launch.status === 'queued';
  if (launch.status === 'resolving') return { eyebrow: 'Preparing download', icon: 'download', message: launch.message || 'Preparing files…' };
  if (launch.status === 'empty') {
    return { eyebrow: 'Nothing to download', icon: 'stopped', message: launch.message || 'This link contains no downloadable files.' };
  }
  if (launch.status === 'failed') return { eyebrow: 'Download not prepared', icon: 'stopped', message: launch.message ?? '' };
  if (complete) {
    const where = destination.trim();
    return { eyebrow: 'Download complete', icon: 'complete', message: where ? `Saved to ${destination}` : 'Download finished.' };
  }
  if (stopped) return { eyebrow: 'Download stopped', icon: 'stopped', message: 'Check the transfer below.' };
  if (queued && jobState === 'paused') return { eyebrow: 'Download paused', icon: 'download', message: 'Paused in Transfers.' };
  if (queued && (jobState === 'queued' || jobState === '')) return { eyebrow: 'Download queued', icon: 'download', message: 'Added to Transfers.' };
  if (queued) return { eyebrow: 'Download running', icon: 'download', message: 'Added to Transfers.' };
  return { eyebrow: 'Ready to download', icon: 'download', message: launch.message ?? '' };
}

// While resolving the count is not known yet; after a failure only the ids the link named are.
function filesText(launch: LaunchState): string | number {
  if (launch.status === 'resolving') return 'Preparing…';
  if (launch.status === 'failed' && launch.mediaIds.length === 0) return '--';
  return launch.mediaIds.length;
}

export function LaunchPanel({ launch, job, destination, onChooseDestination }: LaunchPanelProps) {
  const jobState = job ? lower(job.state) : '';
  const complete = jobState === 'completed' || jobState === 'complete';
  const stopped = ['cancelled', 'canceled', 'failed', 'error'].includes(jobState);
  const queued = launch.status === 'queued';
  const { eyebrow, icon, message } = headline(launch, jobState, complete, stopped, destination);
  const IconTag = icon === 'complete' ? SquareCheck : icon === 'stopped' ? CircleX : Download;
  const target = destination.trim();
  const percent = job && job.totalBytes > 0 ? Math.min(100, (job.transferredBytes / job.totalBytes) * 100) : 0;
  return (
    <section className="download-browser-panel download-direct-panel">
      <div className="download-direct-content">
        <div className="launch-icon">
          <IconTag size={26} aria-hidden="true" />
        </div>
        <div className="launch-eyebrow">{eyebrow}</div>
        <h2 className="launch-title">{launch.label}</h2>
        {launch.folderPath ? <div className="launch-folder">{`/${launch.folderPath}`}</div> : null}
        <dl className="launch-summary">
          <dt>Files</dt>
          <dd>{filesText(launch)}</dd>
          <dt>Destination</dt>
          <dd>{target || 'Not selected'}</dd>
        </dl>
        {message ? (
          <div className="launch-message">
            {launch.status === 'resolving' ? <Spinner size="sm" /> : null}
            {queued && job ? <StatusBadge state={job.state} /> : null}
            <span>{message}</span>
          </div>
        ) : null}
        {queued && job ? (
          <ProgressBar
            value={percent}
            variant={stopped ? 'error' : complete ? 'success' : 'download'}
            indeterminate={!complete && !stopped && !(job.totalBytes > 0)}
            label="Download progress"
          />
        ) : null}
        {launch.status === 'ready' ? (
          <Button variant="primary" onClick={() => onChooseDestination()}>
            <Folder size={16} aria-hidden="true" /> Choose folder
          </Button>
        ) : null}
      </div>
    </section>
  );
}
