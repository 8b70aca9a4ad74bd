import { browserSnapshot } from './browserSnapshot';
import { insideApplication, invokeShell } from './shellBridge';

export const OUTSIDE_APPLICATION_TEXT = 'Open the installed Quorvi VPN application to use this feature.';
export const NATIVE_FAILURE_TEXT = 'The native operation failed.';

/** The page's only way to the native side; failures are errors carrying the text to show. */
export async function nativeCall(method: string, params: Record<string, unknown> = {}): Promise<unknown> {
  if (!insideApplication()) {
    if (method === 'snapshot') return browserSnapshot(Date.now());
    throw new Error(OUTSIDE_APPLICATION_TEXT);
  }
  try {
    return await invokeShell('native_command', { method, params });
  } catch (rejection) {
    throw new Error(typeof rejection === 'string' ? rejection : NATIVE_FAILURE_TEXT);
  }
}

/** The text to show for anything a call threw. */
export function failureText(thrown: unknown): string {
  return thrown instanceof Error ? thrown.message : String(thrown);
}
