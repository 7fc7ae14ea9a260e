// The strip under the file browser with every upload and download of the session. It only
// presents: rows, totals and actions come from useTransfers, the retry from the main shell.
import { ChevronDown, ChevronRight, RotateCcw, Trash2, X } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { Button, focusIsLost, ProgressBar } from '../controls';
import { useFocusAfterRemoval } from './focusAfterRemoval';
import { formatBytes, formatSpeed } from '../format';
import { useToastClearance } from '../toast';
import { useGroupFlags } from './groupFlags';
import { TransferJobCard } from './TransferJobCard';
import type { TransferCommand, TransferJobGroup } from './types';
import { useDrawerHold } from './useDrawerHold';
import { useHeldOrder } from './useHeldOrder';
import { useStalledSpeeds } from './useStalledSpeeds';
import type { UseTransfersValue } from './useTransfers';
import { WindowedStack } from './WindowedStack';

import './transfers.css';

// A collapsed job card's height; the stack measures every card it renders.
const JOB_CARD_ESTIMATE = 96;
const jobKey = (job: TransferJobGroup) => job.id;

// The drawer renders on every progress frame: what does not change with progress is made once.
const OPEN_ICON = <ChevronDown size={16} aria-hidden="true" />;
const CLOSED_ICON = <ChevronRight size={16} aria-hidden="true" />;

interface DrawerActionsProps {
  canRetry: boolean;
  anyLive: boolean;
  anyFinal: boolean;
  onRetryFailed: () => void;
  cancelAll: () => Promise<void>;
  clearCompleted: () => Promise<void>;
}

const DrawerActions = memo(function DrawerActions({ canRetry, anyLive, anyFinal, onRetryFailed, cancelAll, clearCompleted }: DrawerActionsProps) {
  return (
    <div className="transfer-drawer-actions">
      <Button size="sm" disabled={!canRetry} onClick={() => onRetryFailed()}>
        <RotateCcw size={13} aria-hidden="true" /> Retry failed
      </Button>
      <Button size="sm" disabled={!anyLive} onClick={() => void cancelAll()}>
        <X size={13} aria-hidden="true" /> Cancel all
      </Button>
      <Button size="sm" disabled={!anyFinal} onClick={() => void clearCompleted()}>
        <Trash2 size={13} aria-hidden="true" /> Clear finished
      </Button>
    </div>
  );
});

export interface TransferDrawerProps {
  transferState: Pick<UseTransfersValue, 'jobs' | 'stats' | 'jobAction' | 'transferAction' | 'cancelAll' | 'clearCompleted'>;
  retryableCount: number;
  retryingFailed: boolean;
  onRetryFailed: () => void;
}

export function TransferDrawer({ transferState, retryableCount, retryingFailed, onRetryFailed }: TransferDrawerProps) {
  const { jobAction, transferAction, cancelAll, clearCompleted } = transferState;
  const { jobs, stats } = useStalledSpeeds(transferState.jobs, transferState.stats);
  const count = jobs.length;
  const [open, setOpen] = useState(count > 0);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const lastCount = useRef(count);
  const hold = useDrawerHold();
  // The empty drawer has no controls; any other keeps the toasts off its buttons.
  const section = useRef<HTMLElement>(null);
  useToastClearance(section, count > 0);
  const shownJobs = useHeldOrder(jobs, jobKey, hold.held);
  const { anyLive, anyFinal } = useGroupFlags(jobs);
  const toggleJob = useCallback(
    (id: string) =>
      setExpanded((set) => {
        const next = new Set(set);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );
  // A cancelled job loses its buttons, "Clear finished" its own use: the focus moves on to the
  // next job, or to the drawer's heading.
  const heading = useRef<HTMLElement | null>(null);
  const setHeading = useCallback((el: HTMLElement | null) => {
    heading.current = el;
  }, []);
  const shownList = useRef<readonly TransferJobGroup[]>([]);
  shownList.current = shownJobs;
  const focusPast = useFocusAfterRemoval(section, 'data-job-id', () => heading.current);
  const onJobAction = useCallback(
    (command: TransferCommand, id: string) => {
      if (command === 'cancel_transfer') focusPast(shownList.current.map(jobKey), id);
      return jobAction(command, id);
    },
    [focusPast, jobAction],
  );
  const headingAfterClear = useRef(false);
  const clearFinished = useCallback(() => {
    headingAfterClear.current = true;
    return clearCompleted();
  }, [clearCompleted]);
  useLayoutEffect(() => {
    if (!headingAfterClear.current) return;
    headingAfterClear.current = false;
    if (focusIsLost()) heading.current?.focus();
  });

  useEffect(() => {
    if (count > lastCount.current) setOpen(true);
    else if (count === 0) setOpen(false);
    lastCount.current = count;
  }, [count]);

  if (count === 0) {
    return (
      <section className="transfer-drawer transfer-drawer-empty" aria-label="Transfers" {...hold.handlers}>
        <div className="transfer-drawer-header">
          <h2 className="transfer-drawer-title" tabIndex={-1} ref={setHeading}>
            Transfers
          </h2>
          <span className="transfer-drawer-subtitle">No transfers yet</span>
        </div>
      </section>
    );
  }

  const overall = stats.total > 0 ? Math.min(100, (stats.transferred / stats.total) * 100) : 0;

  return (
    <section
      className={open ? 'transfer-drawer' : 'transfer-drawer transfer-drawer-collapsed'}
      aria-label="Transfers"
      ref={section}
      {...hold.handlers}
    >
      <div className="transfer-drawer-header">
        <button
          type="button"
          ref={setHeading}
          className="transfer-drawer-toggle"
          aria-expanded={open}
          aria-controls="transfer-drawer-body"
          onClick={() => setOpen((o) => !o)}
        >
          {open ? OPEN_ICON : CLOSED_ICON}
          <span className="transfer-drawer-title">Transfers</span>
          <span className="transfer-drawer-subtitle">
            {`${stats.active} active · ${stats.count} ${stats.count === 1 ? 'job' : 'jobs'} · ${formatSpeed(stats.totalSpeed)}`}
          </span>
        </button>
        {open ? (
          <DrawerActions
            canRetry={retryableCount > 0 && !retryingFailed}
            anyLive={anyLive}
            anyFinal={anyFinal}
            onRetryFailed={onRetryFailed}
            cancelAll={cancelAll}
            clearCompleted={clearFinished}
          />
        ) : null}
      </div>
      {open ? (
        <div className="transfer-drawer-body" id="transfer-drawer-body">
          <div className="transfer-stats">
            <div className="transfer-stat">
              <span className="transfer-stat-label">Overall progress</span>
              <span className="transfer-stat-value">{`${formatBytes(stats.transferred)} / ${formatBytes(stats.total)}`}</span>
              <ProgressBar value={overall} label="Overall transfer progress" />
            </div>
            <div className="transfer-stat">
              <span className="transfer-stat-label">Current speed</span>
              <span className="transfer-stat-value">{stats.totalSpeed > 0 ? formatSpeed(stats.totalSpeed) : 'Idle'}</span>
            </div>
          </div>
          <WindowedStack
            className="transfer-job-list"
            items={shownJobs}
            keyOf={jobKey}
            estimate={JOB_CARD_ESTIMATE}
            gap={8}
            renderItem={(job) => (
              <TransferJobCard
                job={job}
                held={hold.held}
                expanded={expanded.has(job.id)}
                onToggle={toggleJob}
                onJobAction={onJobAction}
                onTransferAction={transferAction}
              />
            )}
          />
        </div>
      ) : null}
    </section>
  );
}
