import { BackendClient } from "../bridge/backendClient";
import { isPlatformError } from "../bridge/appError";

// One line in the core's log under "[frontend:{scope}]"; a log line never gets in the
// way of what it describes.
export function logLine(scope: string, message: string): void {
  try {
    void BackendClient.debugLog(scope, message).catch(() => undefined);
  } catch {
    // a bridge that throws at once is a failed log line too
  }
}

// A failure as the log lines write it: its message, else the failure as text.
export function failureMessage(error: unknown): string {
  if (isPlatformError(error)) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}
