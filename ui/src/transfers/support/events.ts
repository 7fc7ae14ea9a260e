// Stand-in for the progress subscription until it lands in src/services/.
import { bridgeListen, isDesktopRuntime } from '../../bridge/contract';

export interface TransferProgressPayload {
  transfer_id: string;
  state: string;
  bytes_transferred: number;
  total_bytes: number;
  speed_bps: number;
  eta_seconds: number | null;
  chunks_completed?: number;
  chunks_total?: number;
}

export async function onTransferProgress(
  handler: (payload: TransferProgressPayload) => void,
): Promise<() => void> {
  if (!isDesktopRuntime()) return () => undefined;
  try {
    return await bridgeListen('transfer-progress', (p) => handler(p as TransferProgressPayload));
  } catch {
    return () => undefined;
  }
}
