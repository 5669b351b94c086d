import { describe, expect, it } from "vitest";
import type { Locale } from "../i18n/catalogue";
import { formatCapturedAt, formatDuration, formatFileSize, formatResolution, formatTileTime } from "./format";

describe("formatResolution", () => {
  it.each<[number | null, number | null, string | null]>([
    [1920, 1080, "1920 × 1080"],
    [640, null, null],
    [null, 480, null],
    [0, 480, null],
    [640, 0, null],
  ])("%s x %s reads %j", (width, height, expected) => {
    expect(formatResolution(width, height)).toBe(expected);
  });
});

describe("formatFileSize", () => {
  it.each<[number | null | undefined, string | null]>([
    [undefined, null],
    [null, null],
    [-1, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10240, "10 KB"],
    [1048576, "1.0 MB"],
    [5.5 * 1024 ** 3, "5.5 GB"],
    [3 * 1024 ** 4, "3.0 TB"],
    // TB is the last unit: larger values keep counting in it.
    [2048 * 1024 ** 4, "2048 TB"],
  ])("%s bytes read %j", (bytes, expected) => {
    expect(formatFileSize(bytes)).toBe(expected);
  });
});

describe("formatDuration", () => {
  it.each<[number | null | undefined, string | null]>([
    [undefined, null],
    [null, null],
    [0, null],
    [-3, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    [0.4, "0:01"],
    [2.6, "0:03"],
    [3, "0:03"],
    [59.4, "0:59"],
    [59.5, "1:00"],
    [754, "12:34"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
  ])("%s s reads %j", (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

const ms = (...parts: [number, number, number, number, number, number]) => String(new Date(...parts).getTime());

describe("formatCapturedAt", () => {
  it.each<[string | null | undefined, Locale, string | null]>([
    [null, "en-US", null],
    ["", "en-US", null],
    ["not a date", "en-US", "not a date"],
    [ms(2024, 2, 14, 10, 15, 30), "en-US", "03/14/2024, 10:15:30"],
    [ms(2024, 2, 14, 10, 15, 30), "zh-CN", "2024/03/14 10:15:30"],
    // Midnight on the 24-hour clock is 00, never 24.
    [ms(2024, 0, 2, 0, 5, 9), "en-US", "01/02/2024, 00:05:09"],
    ["2024-03-14T10:15:30", "zh-CN", "2024/03/14 10:15:30"],
  ])("%j in %s reads %j", (value, locale, expected) => {
    expect(formatCapturedAt(value, locale)).toBe(expected);
  });
});

describe("formatTileTime", () => {
  const now = new Date(2026, 5, 20, 15, 0, 0);
  it.each<[string, string, Locale, string]>([
    ["today", ms(2026, 5, 20, 0, 7, 0), "en-US", "00:07"],
    ["today", ms(2026, 5, 20, 14, 59, 59), "zh-CN", "14:59"],
    ["yesterday", ms(2026, 5, 19, 23, 30, 0), "en-US", "06/19, 23:30"],
    ["this year", ms(2026, 0, 1, 9, 5, 0), "zh-CN", "01/01 09:05"],
    ["last year", ms(2025, 11, 31, 23, 59, 0), "en-US", "12/31/2025"],
    ["last year", ms(2025, 11, 31, 23, 59, 0), "zh-CN", "2025/12/31"],
    ["an unreadable time", "soon", "en-US", "soon"],
  ])("%s (%s) in %s reads %j", (_label, value, locale, expected) => {
    expect(formatTileTime(value, locale, now)).toBe(expected);
  });
});
