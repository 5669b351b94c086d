import { translate, type TranslationKey, type TranslationParams } from "./catalogue";
import { currentLocale } from "../workspace/toast";

// A catalogue text in the active language, for the controller's toasts and errors.
export function text(key: TranslationKey, params?: TranslationParams): string {
  return translate(currentLocale(), key, params);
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
