// The one way every screen reaches the native side. Inside the desktop application a call goes
// over the shell's bridge and a refusal always arrives as a ClientCommandError; outside it the web
// fallback answers (its own table rows fail with plain errors).
import { bridgeCall, isDesktopRuntime } from '../bridge/contract';
import { toClientCommandError } from './errors';
import { noteCommandAnswer } from './reportedOrigin';
import { noteSessionLoss } from './sessionLoss';
import { invokeWebFallback } from './webFallback';

export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  if (!isDesktopRuntime()) return (await invokeWebFallback(command, args)) as T;
  let answer: unknown;
  try {
    answer = await bridgeCall(command, args);
  } catch (error) {
    const refused = toClientCommandError(command, error);
    noteSessionLoss(refused);
    throw refused;
  }
  noteCommandAnswer(command, answer);
  return answer as T;
}
