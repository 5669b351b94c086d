import type { AppError } from "../bridge/types";
import { errorText } from "../i18n/text";
import { patchWorkspace } from "./workspaceStore";

export const toastDurationMs = 2200;

let clearTimer: ReturnType<typeof setTimeout> | null = null;

// One short notice at a time; each new text replaces the shown one and is cleared
// 2200 ms after it was set.
export function showToast(text: string): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  patchWorkspace({ toast: text });
  clearTimer = setTimeout(() => {
    clearTimer = null;
    patchWorkspace({ toast: null });
  }, toastDurationMs);
}

export function clearToast(): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  clearTimer = null;
  patchWorkspace({ toast: null });
}

// A failed action the user started is never silent: its localized text as a toast.
export function showErrorToast(error: AppError): void {
  showToast(errorText(error));
}
