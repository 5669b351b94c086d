// INTERFACE STUB: the App's dialog handlers (filled in by the dialogs' change).
import type { OnvifDiscoveryDevice } from "../bridge/types";
import { patchWorkspace, workspace } from "../workspace/workspaceStore";

export async function handleScanOnvif(): Promise<void> {}
export function handleUseOnvifDevice(_device: OnvifDiscoveryDevice): void {}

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
  if (workspace().isRtspSubmitting) return;
  patchWorkspace({ rtspError: null, rtspInitialDraft: null, isRtspModalOpen: false });
}
