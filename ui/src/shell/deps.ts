// What the shell composes from the other front-end modules, imported in one place.
export {
  saveTransferSettings,
  loadTransferSettings,
  pushStoredTransferSettings,
  type TransferSettings,
} from '../services/transferSettings';
export { useToast } from '../toast';
export { useSession } from '../session/SessionProvider';
export { ConnectionSettingsModal } from '../signin/ConnectionSettingsModal';
export { useFileBrowser } from '../files';
export { useRooms } from '../transfers/useRooms';
export { useTransferControls, useTransferView } from '../transfers/useTransfers';
export { useGroupFlags } from '../transfers/groupFlags';
export { TransferDrawer } from '../transfers/TransferDrawer';
export { TransferSettingsModal } from '../transfers/TransferSettingsModal';
export { LaunchPanel } from '../launch/LaunchPanel';
export { DownloadDialog } from '../launch/DownloadDialog';
