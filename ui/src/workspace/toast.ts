import type { AppError } from "../bridge/types";
import { localizeError, resolveLocale, type Locale } from "../i18n/catalogue";
import { useSettingsStore } from "../stores/settingsStore";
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

export function currentLocale(): Locale {
  return resolveLocale(useSettingsStore.getState().locale);
}

// A failed action the user started is never silent: its localized text as a toast.
export function showErrorToast(error: AppError): void {
  showToast(localizeError(currentLocale(), error.code, error.message));
}
