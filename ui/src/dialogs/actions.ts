// The App's handlers of the RTSP and ONVIF dialogs.
import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { OnvifDiscoveryDevice } from "../bridge/types";
import { errorText } from "../i18n/text";
import { trackEvent } from "../telemetry/analytics";
import { cancelRtspConnect, dropRtspPlaceholders } from "../workspace/rtspConnect";
import { workspace } from "../workspace/workspaceStore";

export async function handleScanOnvif(): Promise<void> {
  workspace().startOnvifScan();
  trackEvent("onvif_discovery_started");
  try {
    const devices = await BackendClient.discoverOnvifDevices();
    trackEvent("onvif_discovery_completed", { device_count: String(devices.length) });
    workspace().setOnvifDevices(devices);
  } catch (failure) {
    const error = normalizeAppError(
      failure,
      "ONVIF_DISCOVERY_FAILED",
      "Unable to scan the local network for ONVIF devices.",
    );
    trackEvent("onvif_discovery_failed", { error_code: error.code });
    workspace().failOnvifScan(errorText(error));
  } finally {
    workspace().endOnvifScan();
  }
}

// A found camera is carried into the RTSP dialog as its draft.
export function handleUseOnvifDevice(device: OnvifDiscoveryDevice): void {
  workspace().openRtspFromOnvif({ displayName: device.displayName, url: device.suggestedRtspUrl });
}

// Opening the ONVIF dialog clears its error and list and starts a scan at once.
export function openOnvifDialog(): void {
  workspace().openOnvifDialog();
  void handleScanOnvif();
}

export function closeOnvifDialog(): void {
  if (workspace().isOnvifScanning) return;
  workspace().closeOnvifDialog();
}

export function closeRtspDialog(): void {
  // Cancel during the dialog's connect ends that connect (another one goes on).
  if (workspace().isRtspSubmitting) cancelRtspConnect();
  workspace().closeRtspDialog();
  dropRtspPlaceholders();
}
