import type { AppError } from "../bridge/types";
import { useSettingsStore } from "../stores/settingsStore";
import { localizeError, resolveLocale, translate, type Locale, type TranslationKey, type TranslationParams } from "./catalogue";

// Texts in the active language for the code outside the components: the controller's
// toasts and the dialogs' error lines. Components take theirs from useI18n(), so they
// render again when the language changes; these read the setting at the moment of use.

// Resolved at every call, so "system" follows the browser languages as the provider does.
function currentLocale(): Locale {
  return resolveLocale(useSettingsStore.getState().locale);
}

// A catalogue text.
export function text(key: TranslationKey, params?: TranslationParams): string {
  return translate(currentLocale(), key, params);
}

// A failure's text: the catalogue's sentence for its code, else the message it came with.
export function errorText(error: AppError): string {
  return localizeError(currentLocale(), error.code, error.message);
}

const collators = new Map<string, (a: string, b: string) => number>();

// Name order of the active language.
export function compareNames(a: string, b: string): number {
  const locale = currentLocale();
  let compare = collators.get(locale);
  if (!compare) {
    compare = new Intl.Collator(locale).compare;
    collators.set(locale, compare);
  }
  return compare(a, b);
}
