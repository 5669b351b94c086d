// INTERFACE STUB: settings, feedback, diagnostics, camera settings and presets
// (filled in by the dialogs' change).
import { patchWorkspace, workspace } from "../workspace/workspaceStore";

export function openSettingsDialog(): void {
  patchWorkspace({ isSettingsModalOpen: true });
}
export function closeSettingsDialog(): void {
  patchWorkspace({ isSettingsModalOpen: false });
}
export function closeFeedbackDialog(): void {
  if (workspace().isFeedbackSubmitting) return;
  patchWorkspace({ feedbackError: null, isFeedbackModalOpen: false });
}
export async function handleOpenCameraSettings(): Promise<void> {}
// Mount-time work: the preset list is read once.
export function usePresetList(): void {}
