// One transfer inside an expanded job card: name, summary, bar, badge and its own actions.
import { Pause, Play, X } from 'lucide-react';
import { memo } from 'react';

import { failureReason, plainFailureReason, progressBarState, transferSummaryText } from './display';
import { isCompletedState, isFinalState, isLocalId, lower } from './states';
import { Button, ProgressBar, StatusBadge } from '../controls';
import type { TransferCommand, TransferRow } from './types';

import './transfers.css';

export interface TransferFileRowProps {
  row: TransferRow & { kind?: string };
  // Names the transfer, so a card hands every row the same callback and a row that did not change
  // does not render again.
  onAction: (command: TransferCommand, transferId: string) => void;
}

export const TransferFileRow = memo(function TransferFileRow({ row, onAction }: TransferFileRowProps) {
  const state = lower(row.state);
  const subject = { ...row, direction: row.direction ?? row.kind };
  const view = progressBarState(subject);
  // A local row has no native transfer to pause, resume or cancel.
  const actionable = !isFinalState(state) && !isLocalId(row.id);
  const completed = isCompletedState(state);
  const reason = failureReason(row);
  return (
    <div className={completed ? 'transfer-file-row transfer-file-row-completed' : 'transfer-file-row'} data-transfer-id={row.id}>
      <span className="transfer-file-name" title={row.fileName}>
        {row.fileName}
      </span>
      <div className="transfer-file-progress">
        <span className="transfer-file-summary">{transferSummaryText(subject)}</span>
        {reason === null ? null : (
          <span className="transfer-file-error" title={reason}>
            {plainFailureReason(reason)}
          </span>
        )}
        <ProgressBar value={view.value} variant={view.variant} indeterminate={view.indeterminate} label={`${row.fileName} progress`} />
      </div>
      <StatusBadge state={row.state} />
      <div className="transfer-file-actions">
        {actionable && state !== 'preparing' ? (
          state === 'paused' ? (
            <Button variant="ghost" size="sm" onClick={() => onAction('resume_transfer', row.id)}>
              <Play size={13} aria-hidden="true" /> Resume
            </Button>
          ) : (
            <Button variant="ghost" size="sm" onClick={() => onAction('pause_transfer', row.id)}>
              <Pause size={13} aria-hidden="true" /> Pause
            </Button>
          )
        ) : null}
        {actionable ? (
          <Button variant="ghost" size="sm" onClick={() => onAction('cancel_transfer', row.id)}>
            <X size={13} aria-hidden="true" /> Cancel
          </Button>
        ) : null}
      </div>
    </div>
  );
});
