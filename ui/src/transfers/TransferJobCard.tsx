// One transfer job in the drawer: header, bar, job actions and the paged list of its files.
import { ArrowDown, ArrowUp } from 'lucide-react';
import { memo, useCallback, useId, useRef, useState } from 'react';

import { progressBarState, transferSummaryText } from './display';
import { isLiveRow, lower } from './states';
import { Button, ProgressBar, StatusBadge } from '../controls';
import { TransferActions } from './TransferActions';
import { useFocusAfterRemoval } from './focusAfterRemoval';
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
  onJobAction: (command: TransferCommand, jobId: string) => Promise<void> | void;
  onTransferAction: (command: TransferCommand, transferId: string) => Promise<void> | void;
}

const rowKey = (row: TransferRow) => row.id;

// A card renders on every progress frame of its job: its icons and actions are made once.
const KIND_ICON = {
  upload: <ArrowUp size={16} className="transfer-job-icon transfer-job-icon-upload" aria-hidden="true" />,
  download: <ArrowDown size={16} className="transfer-job-icon transfer-job-icon-download" aria-hidden="true" />,
};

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
  const jobId = job.id;
  const onCommand = useCallback((command: TransferCommand) => onJobAction(command, jobId), [onJobAction, jobId]);
  // A cancelled row loses its buttons: the focus moves on to the next row's.
  const card = useRef<HTMLElement>(null);
  const shownRows = useRef<readonly TransferRow[]>([]);
  shownRows.current = sorted;
  const focusPast = useFocusAfterRemoval(card, 'data-transfer-id', () => card.current?.querySelector('.transfer-job-footer button') ?? null);
  const onRowAction = useCallback(
    (command: TransferCommand, transferId: string) => {
      if (command === 'cancel_transfer') focusPast(shownRows.current.map(rowKey), transferId);
      return onTransferAction(command, transferId);
    },
    [focusPast, onTransferAction],
  );
  return (
    <article className="transfer-job-card" data-job-id={job.id} ref={card}>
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
        {anyLive ? <TransferActions className="transfer-job-actions" paused={lower(job.state) === 'paused'} onCommand={onCommand} /> : null}
      </div>
      {expanded ? (
        <div className="transfer-file-list" id={listId}>
          {sorted.slice(0, shown).map((row) => (
            <TransferFileRow key={row.id} row={row} onAction={onRowAction} />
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
