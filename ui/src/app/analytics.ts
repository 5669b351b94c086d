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

export function flag(value: boolean): string {
  return value ? "true" : "false";
}
