// The launch-link download's panel and the dialog that picks every download's folder.
export { LaunchPanel, type LaunchPanelProps, type LaunchState, type LaunchStatus } from './LaunchPanel';
export { DownloadDialog, type DownloadDialogProps, type DownloadRequest } from './DownloadDialog';
export { isRetryableTransfer } from '../transfers/isRetryableTransfer';
