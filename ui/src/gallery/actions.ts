import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { TranslationKey } from "../i18n/catalogue";
import { text } from "../i18n/text";
import { usePreviewStore } from "../stores/previewStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { showToast } from "../workspace/toast";

// The App's handlers of the gallery's file actions. A failure is recorded as the preview's
// last error and shown as a toast, so an action the user started never fails silently.
// The toast names the action: the core reports every file failure with the camera's
// open-failure code, whose catalogue sentence speaks of a camera source.

function fail(error: unknown, message: string, toastKey: TranslationKey): void {
  usePreviewStore.getState().setLastError(normalizeAppError(error, "CAMERA_OPEN_FAILED", message));
  showToast(text(toastKey));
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

// The list is read again after every answer: a file deleted behind the app's back is
// refused ("no longer exists on disk") but drops out of the reloaded list, which is
// what the user asked for; a refusal that leaves the file listed is reported.
export async function handleDeleteMedia(path: string): Promise<void> {
  let failure: { error: unknown } | null = null;
  try {
    await BackendClient.deleteMedia(path);
  } catch (error) {
    failure = { error };
  }
  let stillListed = failure !== null;
  try {
    const list = await BackendClient.listRecentMedia(10);
    useRecentMediaStore.getState().setRecentMedia(list);
    stillListed = list.some((item) => item.path === path);
  } catch (error) {
    failure ??= { error };
  }
  if (failure && stillListed) fail(failure.error, "Unable to delete the selected media file.", "recent.error.delete");
}
