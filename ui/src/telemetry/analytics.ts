import { BackendClient } from "../bridge/backendClient";
import type { AnalyticsProperties } from "../bridge/types";

// Usage events go out without a consent check: the core decides what leaves the
// machine. Sends are not awaited and their failures do not matter to the page.
export function trackEvent(name: string, properties?: AnalyticsProperties): void {
  try {
    void BackendClient.trackAnalyticsEvent(name, properties).catch(() => undefined);
  } catch {
    // A bridge that throws synchronously is treated like a failed send.
  }
}

// The event of a user action of the keymap table (capture, full screen, mirror, grid,
// crosshair), whether its key or its button ran it.
export function trackActionEvent(action: { event: string }, properties?: AnalyticsProperties): void {
  trackEvent(action.event, properties);
}

export function flag(value: boolean): string {
  return value ? "true" : "false";
}
