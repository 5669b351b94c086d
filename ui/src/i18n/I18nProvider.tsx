import { createContext, useContext, useEffect, useMemo, type ReactNode } from "react";
import { useSettingsStore } from "../stores/settingsStore";
import { resolveLocale, translate, type Locale, type TranslationKey, type TranslationParams } from "./catalogue";

export interface I18nContextValue {
  locale: Locale;
  // Keys are the catalogue's own, so a misspelt key fails the type check.
  t: (key: TranslationKey, params?: TranslationParams) => string;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const setting = useSettingsStore((state) => state.locale);
  // Resolved on every render, so "system" reads the browser languages afresh.
  const locale = resolveLocale(setting);
  const value = useMemo<I18nContextValue>(
    () => ({ locale, t: (key, params) => translate(locale, key, params) }),
    [locale],
  );
  // The document's language is the one shown, so fonts and screen readers follow it.
  useEffect(() => {
    if (typeof document !== "undefined") document.documentElement.lang = locale;
  }, [locale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nContextValue {
  const context = useContext(I18nContext);
  if (!context) {
    throw new Error("useI18n must be used within I18nProvider.");
  }
  return context;
}
