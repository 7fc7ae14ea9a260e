// Outside the desktop application the front end answers commands itself. Until the fallback's
// command table exists, every command fails with one plain error.
export async function invokeWebFallback(command: string, _args: Record<string, unknown>): Promise<unknown> {
  throw new Error(`${command} is only available in the Lanternwick desktop application`);
}
