import { useSettingsStore } from "../stores/settingsStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { usePreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSourceStore } from "../stores/sourceStore";
import { resetRelayWatches } from "../workspace/relayWatch";
import { clearToast } from "../workspace/toast";
import { initialWorkspaceState, useWorkspaceStore } from "../workspace/workspaceStore";

const initial = [useSettingsStore, useRecentMediaStore, usePreviewStore, useRecordingStore, useSourceStore].map(
  (store) => [store, store.getState()] as const,
);

// Stores are page-wide singletons; each test starts from their initial values.
export function resetStores(): void {
  for (const [store, state] of initial) {
    (store.setState as (s: unknown, replace: boolean) => void)(state, true);
  }
  clearToast();
  resetRelayWatches();
  useWorkspaceStore.setState(initialWorkspaceState());
}
