import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import { usePreviewStore } from "../stores/previewStore";
import { useSourceStore } from "../stores/sourceStore";
import { flag, trackActionEvent, trackEvent } from "../telemetry/analytics";
import { showErrorToast } from "../workspace/toast";
import { keyActions } from "./keymap";

// The preview's view toggles and adjustments, shared by every slot.

const preview = () => usePreviewStore.getState();

// The session whose preview the core draws (an RTSP relay or a still frame); the page
// draws a browser-media preview itself and needs no command for it.
function coreDrawnSession(): string | null {
  const session = useSourceStore.getState().currentSession;
  const handle = preview().handle;
  return session && handle && handle.transport !== "browser-media" ? session.sessionId : null;
}

export async function handleTogglePreviewMode(): Promise<void> {
  const mode = preview().mode === "fit" ? "fill" : "fit";
  preview().setMode(mode);
  trackEvent("fit_fill_changed", { preview_mode: mode });
  const sessionId = coreDrawnSession();
  if (!sessionId) return;
  try {
    await BackendClient.setPreviewMode(sessionId, mode);
  } catch {
    // the page draws the mode itself; the core's copy only matters for its own frames
  }
}

export function handleToggleGuideGrid(enabled: boolean): void {
  const changed = preview().guideGridEnabled !== enabled;
  preview().setGuideGridEnabled(enabled);
  if (changed) trackActionEvent(keyActions.toggleGuideGrid, { enabled: flag(enabled) });
}

export function handleToggleCrosshair(enabled: boolean): void {
  const changed = preview().crosshairEnabled !== enabled;
  preview().setCrosshairEnabled(enabled);
  if (changed) trackActionEvent(keyActions.toggleCrosshair, { enabled: flag(enabled) });
}

export async function handleToggleMirror(enabled: boolean): Promise<void> {
  const previous = preview().mirrorEnabled;
  preview().setMirrorEnabled(enabled);
  if (previous !== enabled) trackActionEvent(keyActions.toggleMirror, { enabled: flag(enabled) });
  const sessionId = coreDrawnSession();
  if (!sessionId) return;
  try {
    await BackendClient.setMirror(sessionId, enabled);
  } catch (error) {
    preview().setMirrorEnabled(previous);
    const appError = normalizeAppError(
      error,
      "UNSUPPORTED_RESOLUTION",
      "Unable to update the mirror state for the active preview session.",
    );
    preview().setLastError(appError);
    showErrorToast(appError);
  }
}

export type AdjustmentControl = "brightness" | "contrast" | "saturation";

export function trackAdjustment(control: AdjustmentControl, previous: number, next: number): void {
  if (previous === next) return;
  trackEvent("adjustment_changed", { control_type: control, change_direction: next > previous ? "increase" : "decrease" });
}

function adjustmentValue(value: number): number {
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 50;
}

export function handleAdjustBrightness(value: number): void {
  const next = adjustmentValue(value);
  const previous = preview().brightness;
  preview().setBrightness(next);
  trackAdjustment("brightness", previous, next);
}

export function handleAdjustContrast(value: number): void {
  const next = adjustmentValue(value);
  const previous = preview().contrast;
  preview().setContrast(next);
  trackAdjustment("contrast", previous, next);
}

export function handleAdjustSaturation(value: number): void {
  const next = adjustmentValue(value);
  const previous = preview().saturation;
  preview().setSaturation(next);
  trackAdjustment("saturation", previous, next);
}
