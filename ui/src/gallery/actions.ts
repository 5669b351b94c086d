import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import { translate, type TranslationKey } from "../i18n/catalogue";
import { usePreviewStore } from "../stores/previewStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { currentLocale, showToast } from "../workspace/toast";

// The App's handlers of the gallery's file actions. A failure is recorded as the preview's
// last error and shown as a toast, so an action the user started never fails silently.
// The toast names the action: the core reports every file failure with the camera's
// open-failure code, whose catalogue sentence speaks of a camera source.

function fail(error: unknown, message: string, toastKey: TranslationKey): void {
  usePreviewStore.getState().setLastError(normalizeAppError(error, "CAMERA_OPEN_FAILED", message));
  showToast(translate(currentLocale(), toastKey));
}

export async function handleOpenMedia(path: string): Promise<void> {
  try {
    await BackendClient.openMedia(path);
  } catch (error) {
    fail(error, "Unable to open the selected media file with the system default application.", "recent.error.open");
  }
}

export async function handleRevealInFinder(path: string): Promise<void> {
  try {
    await BackendClient.revealInFinder(path);
  } catch (error) {
    fail(error, "Unable to reveal the selected media file in the file manager.", "recent.error.reveal");
  }
}

export async function handleDeleteMedia(path: string): Promise<void> {
  try {
    await BackendClient.deleteMedia(path);
    // Read again only after a delete that worked, so a failed one leaves the list as it was.
    const list = await BackendClient.listRecentMedia(10);
    useRecentMediaStore.getState().setRecentMedia(list);
  } catch (error) {
    fail(error, "Unable to delete the selected media file.", "recent.error.delete");
  }
}
