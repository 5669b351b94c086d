// The App's handlers of the RTSP and ONVIF dialogs.
import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { OnvifDiscoveryDevice } from "../bridge/types";
import { errorText } from "../i18n/text";
import { trackEvent } from "../telemetry/analytics";
import { cancelRtspConnect, dropRtspPlaceholders } from "../workspace/rtspConnect";
import { patchWorkspace, workspace } from "../workspace/workspaceStore";

export async function handleScanOnvif(): Promise<void> {
  patchWorkspace({ isOnvifScanning: true, onvifError: null });
  trackEvent("onvif_discovery_started");
  try {
    const devices = await BackendClient.discoverOnvifDevices();
    trackEvent("onvif_discovery_completed", { device_count: String(devices.length) });
    patchWorkspace({ onvifDevices: devices });
  } catch (failure) {
    const error = normalizeAppError(
      failure,
      "ONVIF_DISCOVERY_FAILED",
      "Unable to scan the local network for ONVIF devices.",
    );
    trackEvent("onvif_discovery_failed", { error_code: error.code });
    patchWorkspace({ onvifError: errorText(error), onvifDevices: [] });
  } finally {
    patchWorkspace({ isOnvifScanning: false });
  }
}

// A found camera is carried into the RTSP dialog as its draft.
export function handleUseOnvifDevice(device: OnvifDiscoveryDevice): void {
  patchWorkspace({
    onvifError: null,
    isOnvifModalOpen: false,
    rtspInitialDraft: { displayName: device.displayName, url: device.suggestedRtspUrl },
    rtspError: null,
    isRtspModalOpen: true,
  });
}

// Opening the ONVIF dialog clears its error and list and starts a scan at once.
export function openOnvifDialog(): void {
  patchWorkspace({ onvifError: null, onvifDevices: [], isOnvifModalOpen: true });
  void handleScanOnvif();
}

export function closeOnvifDialog(): void {
  if (workspace().isOnvifScanning) return;
  patchWorkspace({ onvifError: null, isOnvifModalOpen: false });
}

export function closeRtspDialog(): void {
  // Cancel during the dialog's connect ends that connect (another one goes on).
  if (workspace().isRtspSubmitting) cancelRtspConnect();
  patchWorkspace({ rtspError: null, rtspInitialDraft: null, isRtspModalOpen: false });
  dropRtspPlaceholders();
}
