// One transfer inside an expanded job card: name, summary, bar, badge and its own actions.
import { memo, useCallback } from 'react';

import { failureReason, plainFailureReason, progressBarState, transferSummaryText } from './display';
import { isCompletedState, isFinalState, isLocalId, lower, shownState } from './states';
import { ProgressBar, StatusBadge } from '../controls';
import { TransferActions } from './TransferActions';
import type { TransferCommand, TransferRow } from './types';

import './transfers.css';

export interface TransferFileRowProps {
  row: TransferRow & { kind?: string };
  // Names the transfer, so a card hands every row the same callback and a row that did not change
  // does not render again.
  onAction: (command: TransferCommand, transferId: string) => Promise<void> | void;
}

export const TransferFileRow = memo(function TransferFileRow({ row, onAction }: TransferFileRowProps) {
  const state = lower(row.state);
  const shown = shownState(row);
  const subject = { ...row, state: shown, direction: row.direction ?? row.kind };
  const onCommand = useCallback((command: TransferCommand) => onAction(command, row.id), [onAction, row.id]);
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
            {plainFailureReason(reason, subject.direction === 'download' ? row.localPath : null)}
          </span>
        )}
        <ProgressBar value={view.value} variant={view.variant} indeterminate={view.indeterminate} label={`${row.fileName} progress`} />
      </div>
      <StatusBadge state={shown} />
      {actionable ? (
        <TransferActions className="transfer-file-actions" paused={shown === 'paused'} toggle={state !== 'preparing'} onCommand={onCommand} />
      ) : (
        <div className="transfer-file-actions" />
      )}
    </div>
  );
});
