import { localizeError, type Locale, type TranslationKey, type TranslationParams } from "../i18n/catalogue";
import type { PreviewState } from "../stores/previewStore";
import { resolutionSize } from "./profiles";

type Translate = (key: TranslationKey, params?: TranslationParams) => string;

const pad2 = (n: number) => String(n).padStart(2, "0");

// Minutes keep counting past an hour: 7500 s reads 125:00.
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

// Only how the picture is drawn; snapshots and recordings stay untouched.
// (50 + v) / 100 keeps the factor's decimals exact for whole slider values.
// A factor of 1 changes nothing and is left out, and with all three at 1 the picture has
// no filter at all: any filter makes the compositor draw the picture through an extra
// surface, which without a GPU took 140-190 ms for each new 1080p frame of a camera,
// and the page's animation frames waited for it.
export function adjustmentFilter(brightness: number, contrast: number, saturation: number): string {
  const factor = (value: number) => (50 + value) / 100;
  const parts = [
    ["brightness", factor(brightness)],
    ["contrast", factor(contrast)],
    ["saturate", factor(saturation)],
  ] as const;
  const changed = parts.filter(([, value]) => value !== 1).map(([name, value]) => `${name}(${value})`);
  return changed.length > 0 ? changed.join(" ") : "none";
}

// "1280x720" reads "1280 × 720"; anything that is not two non-zero numbers stays as it is.
export function resolutionLabel(resolution: string): string {
  const [width, height] = resolutionSize(resolution);
  const parts = resolution.split("x").length;
  return parts === 2 && width > 0 && height > 0 ? `${width} × ${height}` : resolution;
}

export function fpsLabel(fps: number): string {
  return `${fps} FPS`;
}

export function withOriginalMark(label: string, isOriginal: boolean, originalText: string): string {
  return isOriginal ? `${label} (${originalText})` : label;
}

// A whole rate without decimals, otherwise one decimal.
export function formatMeasuredFps(rate: number): string {
  return `~${Number.isInteger(rate) ? rate : rate.toFixed(1)}`;
}

const statusLabelKeys: Record<PreviewState, TranslationKey> = {
  idle: "topbar.status.idle.label",
  connecting: "topbar.status.connecting.label",
  ready: "topbar.status.ready.label",
  failed: "topbar.status.failed.label",
  disconnected: "topbar.status.disconnected.label",
};

export function statusPillText(t: Translate, previewState: PreviewState, connectedSourceCount: number): string {
  const label = t(statusLabelKeys[previewState]);
  if (connectedSourceCount <= 0) return label;
  const count = t("topbar.connectedSourceCount", { count: connectedSourceCount });
  return previewState === "ready" ? count : `${label} · ${count}`;
}

// ffmpeg starts each line of its error output with the part that wrote it and that
// part's memory address ("[rtsp @ 0x55d02d52c980] method DESCRIBE failed: 401
// Unauthorized"); the user reads the words after it.
export function ffmpegWords(message: string): string {
  return message.replace(/^(?:[ \t]*\[[^\]\n]* @ 0x[0-9a-fA-F]+\][ \t]*)+/gm, "").trim();
}

// A slot's failure in the active language. An RTSP failure's message is ffmpeg's own
// error output (credentials masked by the core, shown without ffmpeg's prefixes) or the
// core's English sentence: kept as
// the detail the card's hint refers to ("Connection refused", "No route to host"). In
// English a card made for the code already says what the sentence would, so it shows
// the detail alone; in another language the English detail always sits under the
// localised sentence.
export function slotErrorLines(
  locale: Locale,
  code: string | null | undefined,
  message: string,
  cardExplainsCode: boolean,
): { sentence: string | null; detail: string | null } {
  const sentence = localizeError(locale, code, message);
  const words = code?.startsWith("RTSP_") ? ffmpegWords(message) : "";
  const detail = words && message !== sentence ? words : null;
  if (cardExplainsCode && detail && locale === "en-US") return { sentence: null, detail };
  return { sentence, detail };
}
