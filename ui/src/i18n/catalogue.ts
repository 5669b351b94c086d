import { enUS, type TranslationKey } from "./en-US";
import { zhCN } from "./zh-CN";

export type Locale = "en-US" | "zh-CN";
export type { TranslationKey };
export type TranslationParams = Record<string, string | number>;

export const translations: Record<Locale, Record<string, string>> = {
  "en-US": enUS,
  "zh-CN": zhCN,
};

export function normalizeLocale(tag: string | null | undefined): Locale | null {
  if (!tag) return null;
  const lowered = tag.toLowerCase();
  if (lowered.startsWith("zh")) return "zh-CN";
  if (lowered.startsWith("en")) return "en-US";
  return null;
}

export function systemLocale(): Locale {
  if (typeof navigator === "undefined") return "en-US";
  const preferred = navigator.languages;
  const tags = preferred && preferred.length > 0 ? preferred : [navigator.language];
  for (const tag of tags) {
    const locale = normalizeLocale(tag);
    if (locale) return locale;
  }
  return "en-US";
}

export function resolveLocale(setting: string | null | undefined): Locale {
  if (setting === "system") return systemLocale();
  return normalizeLocale(setting) ?? "en-US";
}

function lookup(locale: Locale, key: string): string | undefined {
  const own = translations[locale] ?? translations["en-US"];
  if (Object.prototype.hasOwnProperty.call(own, key)) return own[key];
  if (Object.prototype.hasOwnProperty.call(translations["en-US"], key)) return translations["en-US"][key];
  return undefined;
}

// Placeholders missing from params stay as written, so a hint can show its tokens.
export function interpolate(text: string, params?: TranslationParams): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function translate(locale: Locale, key: string, params?: TranslationParams): string {
  return interpolate(lookup(locale, key) ?? key, params);
}

// The catalogue's sentence for a known code wins over the core's message.
export function localizeError(locale: Locale, code: string | null | undefined, fallback?: string | null): string {
  if (!code) return fallback ?? "";
  return lookup(locale, `errors.${code}`) ?? (fallback || code);
}
