// One transfer job in the drawer: header, bar, job actions and the paged list of its files.
import { ArrowDown, ArrowUp, Pause, Play, X } from 'lucide-react';
import { memo, useId, useState } from 'react';

import { progressBarState, transferSummaryText } from './display';
import { isLiveRow, lower } from './states';
import { Button, ProgressBar, StatusBadge } from '../controls';
import { TransferFileRow } from './TransferFileRow';
import type { TransferCommand, TransferJobGroup, TransferRow } from './types';
import { useHeldOrder } from './useHeldOrder';
import { useProgressOrder } from './useProgressOrder';

import './transfers.css';

export const ROWS_PER_PAGE = 100;

export interface TransferJobCardProps {
  job: TransferJobGroup;
  // While the user is at the drawer the rows keep their places (see useHeldOrder).
  held?: boolean;
  expanded: boolean;
  // The callbacks name the job, so the drawer hands every card the same ones and a card whose job
  // did not change does not render again.
  onToggle: (jobId: string) => void;
  onJobAction: (command: TransferCommand, jobId: string) => void;
  onTransferAction: (command: TransferCommand, transferId: string) => void;
}

const rowKey = (row: TransferRow) => row.id;

// A card renders on every progress frame of its job: its icons and actions are made once.
const KIND_ICON = {
  upload: <ArrowUp size={16} className="transfer-job-icon transfer-job-icon-upload" aria-hidden="true" />,
  download: <ArrowDown size={16} className="transfer-job-icon transfer-job-icon-download" aria-hidden="true" />,
};

interface JobActionsProps {
  jobId: string;
  paused: boolean;
  onJobAction: (command: TransferCommand, jobId: string) => void;
}

const JobActions = memo(function JobActions({ jobId, paused, onJobAction }: JobActionsProps) {
  return (
    <div className="transfer-job-actions">
      {paused ? (
        <Button variant="ghost" size="sm" onClick={() => onJobAction('resume_transfer', jobId)}>
          <Play size={13} aria-hidden="true" /> Resume
        </Button>
      ) : (
        <Button variant="ghost" size="sm" onClick={() => onJobAction('pause_transfer', jobId)}>
          <Pause size={13} aria-hidden="true" /> Pause
        </Button>
      )}
      <Button variant="ghost" size="sm" onClick={() => onJobAction('cancel_transfer', jobId)}>
        <X size={13} aria-hidden="true" /> Cancel
      </Button>
    </div>
  );
});

export const TransferJobCard = memo(function TransferJobCard({
  job,
  held = false,
  expanded,
  onToggle,
  onJobAction,
  onTransferAction,
}: TransferJobCardProps) {
  const [shown, setShown] = useState(ROWS_PER_PAGE);
  const listId = useId();
  const view = progressBarState(job);
  const anyLive = job.children.some(isLiveRow);
  const byProgress = useProgressOrder(job.children, expanded);
  const sorted = useHeldOrder(byProgress, rowKey, held);
  const hidden = Math.max(0, sorted.length - shown);
  return (
    <article className="transfer-job-card" data-job-id={job.id}>
      <div className="transfer-job-header">
        {job.kind === 'upload' ? KIND_ICON.upload : KIND_ICON.download}
        <div className="transfer-job-text">
          <div className="transfer-job-title" title={job.label}>
            {job.label}
          </div>
          <div className="transfer-job-meta">{`${job.fileCount} ${job.fileCount === 1 ? 'file' : 'files'} · ${transferSummaryText(job)}`}</div>
        </div>
        <StatusBadge state={job.state} />
      </div>
      <ProgressBar value={view.value} variant={view.variant} indeterminate={view.indeterminate} label={`${job.label} progress`} />
      <div className="transfer-job-footer">
        <Button variant="ghost" size="sm" aria-expanded={expanded} aria-controls={listId} onClick={() => onToggle(job.id)}>
          {expanded ? 'Hide file progress' : 'Show file progress'}
        </Button>
        {anyLive ? <JobActions jobId={job.id} paused={lower(job.state) === 'paused'} onJobAction={onJobAction} /> : null}
      </div>
      {expanded ? (
        <div className="transfer-file-list" id={listId}>
          {sorted.slice(0, shown).map((row) => (
            <TransferFileRow key={row.id} row={row} onAction={onTransferAction} />
          ))}
          {hidden > 0 ? (
            <Button variant="ghost" size="sm" className="transfer-show-more" onClick={() => setShown((n) => n + ROWS_PER_PAGE)}>
              {`Show ${Math.min(ROWS_PER_PAGE, hidden)} more · ${hidden} remaining`}
            </Button>
          ) : null}
        </div>
      ) : null}
    </article>
  );
});
