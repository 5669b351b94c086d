import type { AppError } from "../bridge/types";
import { errorText } from "../i18n/text";
import { workspace } from "./workspaceStore";

export const toastDurationMs = 2200;

let clearTimer: ReturnType<typeof setTimeout> | null = null;

// One short notice at a time; each new text replaces the shown one and is cleared
// 2200 ms after it was set.
export function showToast(text: string): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  workspace().setToast(text);
  clearTimer = setTimeout(() => {
    clearTimer = null;
    workspace().setToast(null);
  }, toastDurationMs);
}

export function clearToast(): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  clearTimer = null;
  workspace().setToast(null);
}

// A failed action the user started is never silent: its localized text as a toast.
export function showErrorToast(error: AppError): void {
  showToast(errorText(error));
}
