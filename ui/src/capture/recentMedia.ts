import { BackendClient } from "../bridge/backendClient";
import { useRecentMediaStore } from "../stores/recentMediaStore";

// Reads the recent media again after a capture. The capture is stored by then, so a
// failed read only leaves the old list.
export async function refreshRecentMedia(): Promise<void> {
  try {
    useRecentMediaStore.getState().setRecentMedia(await BackendClient.listRecentMedia(10));
  } catch {
    // the list catches up with the next capture
  }
}
