// The transfer view as the main shell uses it; each hook's file header documents its shape.
export { useRooms, type UseRoomsValue } from './useRooms';
export type { RoomSummary } from './rooms';
export { useTransfers, type UseTransfersValue } from './useTransfers';
export { TransferDrawer, type TransferDrawerProps } from './TransferDrawer';
export { TransferJobCard, type TransferJobCardProps } from './TransferJobCard';
export { TransferFileRow, type TransferFileRowProps } from './TransferFileRow';
export { TransferSettingsModal, type TransferSettingsModalProps } from './TransferSettingsModal';
export { progressBarState, transferSummaryText, compareTransferRows, type ProgressView } from './display';
export { isRetryableTransfer } from './isRetryableTransfer';
export { runPool, type PoolResult } from './runPool';
export { isFinalState, isLocalId, jobKeyOf } from './states';
export type {
  TransferCommand,
  TransferDirection,
  TransferJobGroup,
  TransferJobRecord,
  TransferProgressEvent,
  TransferRow,
  TransferStats,
} from './types';
