import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import type { BrowserSnapshotCapture, PreviewHandle } from "../bridge/types";
import { text } from "../i18n/text";
import { captureStreamSnapshot } from "../media/snapshotEncoding";
import { analyticsSourceType } from "../stores/constants";
import { usePreviewStore } from "../stores/previewStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { trackActionEvent } from "../telemetry/analytics";
import { showToast } from "../workspace/toast";
import { snapshotFailureText } from "./writeFailure";
import { keyActions } from "./keymap";
import { refreshRecentMedia } from "./recentMedia";

export type SnapshotFormat = "png" | "jpg";

// The frame of a snapshot and the format it is in: the core names the file by the
// format it is told, so it must be the one the bytes really have.
export async function snapshotFrame(
  stream: MediaStream | null,
  handle: PreviewHandle | null,
  setting: string,
): Promise<{ frame: BrowserSnapshotCapture | null; format: SnapshotFormat }> {
  const wanted: SnapshotFormat = setting === "png" ? "png" : "jpg";
  if (stream) return { frame: await captureStreamSnapshot(stream, wanted), format: wanted };
  const dataUrl = handle?.firstFrameDataUrl;
  if (dataUrl) {
    const comma = dataUrl.indexOf(",");
    return {
      frame: { dataBase64: comma >= 0 ? dataUrl.slice(comma + 1) : "", width: null, height: null },
      format: /^data:image\/png[;,]/i.test(dataUrl) ? "png" : "jpg",
    };
  }
  // No frame: for an RTSP source the core captures one itself and encodes it as asked;
  // for a camera without a page stream the core refuses the snapshot.
  return { frame: null, format: wanted };
}

export async function handleTakeSnapshot(): Promise<void> {
  const session = useSourceStore.getState().currentSession;
  const preview = usePreviewStore.getState();
  if (!session || preview.state !== "ready") return;
  preview.setLastError(null);
  const settings = useSettingsStore.getState();
  try {
    const { frame, format } = await snapshotFrame(preview.browserStream, preview.handle, settings.defaultSnapshotFormat);
    await BackendClient.takeSnapshot(session.sessionId, frame, { format });
    await refreshRecentMedia();
    trackActionEvent(keyActions.capture, {
      source_type: analyticsSourceType(useSourceStore.getState().currentSource?.type ?? "uvc"),
      format,
      save_location_type: useSettingsStore.getState().mediaDirectoryMode,
    });
    showToast(text("toast.snapshotSaved"));
  } catch (error) {
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to save the current preview frame as a snapshot.");
    if (useSourceStore.getState().currentSession?.sessionId === session.sessionId) {
      usePreviewStore.getState().setLastError(appError);
    }
    showToast(snapshotFailureText(appError));
  }
}
