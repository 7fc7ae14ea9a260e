// The one way every screen reaches the native side.
import { bridgeCall, isDesktopRuntime } from '../bridge/contract';
import { toClientCommandError } from './errors';
import { invokeWebFallback } from './webFallback';

export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  if (!isDesktopRuntime()) return (await invokeWebFallback(command, args)) as T;
  try {
    return (await bridgeCall(command, args)) as T;
  } catch (error) {
    throw toClientCommandError(command, error);
  }
}
