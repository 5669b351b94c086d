import type { Locale, TranslationKey } from "../i18n/catalogue";

// Texts of the gallery's numbers and dates. `null` means "nothing to show": the caller
// leaves the chip out or shows its "unavailable" text.

export function formatResolution(width: number | null | undefined, height: number | null | undefined): string | null {
  if (!width || !height) return null;
  return `${width} × ${height}`;
}

const sizeUnits = ["KB", "MB", "GB", "TB"];

export function formatFileSize(bytes: number | null | undefined): string | null {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes < 0) return null;
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : value.toFixed(0)} ${sizeUnits[unit]}`;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds <= 0) return null;
  const total = Math.max(1, Math.round(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const rest = total % 60;
  if (hours > 0) return `${hours}:${pad2(minutes)}:${pad2(rest)}`;
  return `${minutes}:${pad2(rest)}`;
}

// The core writes epoch milliseconds as text; older or hand-made values may be date texts.
export function parseMediaTime(value: string): Date | null {
  const trimmed = value.trim();
  if (trimmed === "") return null;
  const numeric = Number(trimmed);
  const date = Number.isFinite(numeric) ? new Date(numeric) : new Date(trimmed);
  return Number.isNaN(date.getTime()) ? null : date;
}

// hourCycle rather than hour12:false: the latter reads midnight as "24:05" in Chromium.
const clock = { hour: "2-digit", minute: "2-digit", hourCycle: "h23" } as const;

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatWith(locale: Locale, name: string, options: Intl.DateTimeFormatOptions, date: Date): string {
  const key = `${locale}|${name}`;
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

export function formatCapturedAt(value: string | null | undefined, locale: Locale): string | null {
  if (value === null || value === undefined || value === "") return null;
  const date = parseMediaTime(value);
  if (!date) return value;
  return formatWith(
    locale,
    "captured",
    { year: "numeric", month: "2-digit", day: "2-digit", second: "2-digit", ...clock },
    date,
  );
}

export function formatTileTime(value: string, locale: Locale, now: Date = new Date()): string {
  const date = parseMediaTime(value);
  if (!date) return value;
  const sameYear = date.getFullYear() === now.getFullYear();
  if (sameYear && date.getMonth() === now.getMonth() && date.getDate() === now.getDate()) {
    return formatWith(locale, "today", clock, date);
  }
  if (sameYear) return formatWith(locale, "year", { month: "2-digit", day: "2-digit", ...clock }, date);
  return formatWith(locale, "older", { year: "numeric", month: "2-digit", day: "2-digit" }, date);
}

// The kinds the core names by extension, in the interface language. Any other kind is
// the desktop's own description, already in the system's language, and stays as given.
const kindKeys: Readonly<Record<string, TranslationKey>> = {
  "JPEG image": "recent.kind.jpeg",
  "PNG image": "recent.kind.png",
  "MPEG-4 movie": "recent.kind.mpeg4",
  "QuickTime movie": "recent.kind.quicktime",
  "WebM movie": "recent.kind.webm",
};

export function mediaKindLabel(kind: string, t: (key: TranslationKey) => string): string {
  const key = Object.prototype.hasOwnProperty.call(kindKeys, kind) ? kindKeys[kind] : undefined;
  return key ? t(key) : kind;
}
