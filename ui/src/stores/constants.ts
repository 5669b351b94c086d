// Shared limits and the small rules the workspace, capture and settings code share.

export const maxConnectedSources = 4;
export const emptySlotIds: readonly (string | null)[] = Object.freeze([null, null, null, null]);
export const defaultRecordingLimitSec = 1800;
export const minRecordingLimitSec = 60;
export const maxRecordingLimitSec = 14400;
export const presetSchemaVersion = 1;

export function clampRecordingLimitSec(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) {
    return defaultRecordingLimitSec;
  }
  return Math.min(maxRecordingLimitSec, Math.max(minRecordingLimitSec, Math.round(value)));
}

export function analyticsSourceType(type: string): string {
  return type === "uvc" ? "usb" : type;
}

export function connectionCountLabel(count: number): string {
  const n = Number.isFinite(count) ? Math.trunc(count) : 1;
  return String(Math.min(maxConnectedSources, Math.max(1, n)));
}

export function recordingDurationBucket(seconds: number): string {
  if (seconds < 60) return "lt_1m";
  if (seconds < 300) return "1_5m";
  if (seconds < 1800) return "5_30m";
  return "gt_30m";
}

export function startupTimeBucket(milliseconds: number): string {
  if (milliseconds < 1000) return "lt_1s";
  if (milliseconds < 3000) return "1_3s";
  if (milliseconds < 10000) return "3_10s";
  return "gt_10s";
}

export function sessionDurationBucket(milliseconds: number): string {
  const minutes = milliseconds / 60000;
  if (minutes < 1) return "lt_1m";
  if (minutes < 5) return "1_5m";
  if (minutes < 30) return "5_30m";
  if (minutes < 120) return "30_120m";
  return "gt_120m";
}
