import { describe, expect, it } from "vitest";
import { translate, translations, type TranslationKey, type TranslationParams } from "../i18n/catalogue";
import type { PreviewState } from "../stores/previewStore";
import {
  adjustmentFilter,
  formatClock,
  formatMeasuredFps,
  ffmpegWords,
  fpsLabel,
  resolutionLabel,
  slotErrorLines,
  statusPillText,
  withOriginalMark,
} from "./format";
import { createFrameRateMeter, publishRate } from "./frameRateMeter";
import { choosePreviewVariant, describePreviewVariant, variantTextKey, type PreviewVariantId } from "./previewVariant";

const en = (key: TranslationKey, params?: TranslationParams) => translate("en-US", key, params);
const zh = (key: TranslationKey, params?: TranslationParams) => translate("zh-CN", key, params);

describe("choosePreviewVariant", () => {
  it.each<[PreviewState, string | null, PreviewVariantId]>([
    ["ready", "RTSP_TIMEOUT", "ready"],
    ["connecting", "CAMERA_PERMISSION_DENIED", "connecting"],
    ["idle", null, "no_camera"],
    ["idle", "SOMETHING_ELSE", "no_camera"],
    ["idle", "CAMERA_DEVICE_LOST", "device_disconnected"],
    ["failed", null, "failed"],
    ["failed", "CAMERA_OPEN_FAILED", "failed"],
    // Error codes are tested before "disconnected" and "failed".
    ["failed", "RTSP_TIMEOUT", "rtsp_timeout"],
    ["failed", "RTSP_CONNECTION_FAILED", "rtsp_connection_failed"],
    ["failed", "CAMERA_PERMISSION_DENIED", "permission_denied"],
    ["disconnected", "CAMERA_PERMISSION_DENIED", "permission_denied"],
    ["disconnected", "RTSP_TIMEOUT", "rtsp_timeout"],
    ["disconnected", null, "device_disconnected"],
    ["failed", "CAMERA_DEVICE_LOST", "device_disconnected"],
    // A network camera that stopped sending is an unreachable camera, not a local device.
    ["disconnected", "CAMERA_STREAM_STALLED", "rtsp_connection_failed"],
    ["failed", "CAMERA_STREAM_STALLED", "rtsp_connection_failed"],
  ])("state %s with error %s shows %s", (state, code, expected) => {
    expect(choosePreviewVariant(state, code)).toBe(expected);
  });

  // Before the start-up lists come, an empty slot is loading; any state of its own wins.
  it.each<[PreviewState, string | null, PreviewVariantId]>([
    ["idle", null, "loading"],
    ["connecting", null, "connecting"],
    ["failed", "RTSP_TIMEOUT", "rtsp_timeout"],
  ])("while loading, state %s with error %s shows %s", (state, code, expected) => {
    expect(choosePreviewVariant(state, code, true)).toBe(expected);
  });
});

describe("describePreviewVariant", () => {
  const ids: PreviewVariantId[] = [
    "no_camera",
    "loading",
    "connecting",
    "ready",
    "permission_denied",
    "rtsp_timeout",
    "rtsp_connection_failed",
    "device_disconnected",
    "failed",
  ];

  it.each<[PreviewVariantId, string, string, boolean, boolean, string | null, boolean]>([
    ["connecting", "accent", "signal", false, false, null, true],
    ["permission_denied", "danger", "lock", false, true, "Retry Connection", true],
    ["device_disconnected", "warning", "disconnect", false, true, "Reconnect", true],
    ["rtsp_timeout", "warning", "signal", false, true, "Reconnect", true],
    ["rtsp_connection_failed", "warning", "signal", false, true, "Reconnect", true],
    ["failed", "danger", "camera", false, true, "Retry Connection", true],
    ["ready", "accent", "spark", true, false, null, false],
  ])("%s: tone %s, icon %s, live %s, actions %s (%s), hint %s", (id, tone, icon, live, retry, action, hint) => {
    const variant = describePreviewVariant(id, en, true);
    expect(variant).toMatchObject({ tone, icon, showLiveLayer: live, showRetry: retry, primaryActionLabel: action });
    expect(variant.helper !== null).toBe(hint);
    expect(variant.showCameraSettings).toBe(id === "permission_denied");
  });

  it("an empty slot has the plain texts and no actions; an assigned one offers to open it", () => {
    const empty = describePreviewVariant("no_camera", en, false);
    expect(empty).toMatchObject({
      tone: "neutral",
      icon: "camera",
      showRetry: false,
      primaryActionLabel: null,
      body: en("preview.variant.no_camera.body"),
      helper: en("preview.variant.no_camera.helper"),
    });
    const assigned = describePreviewVariant("no_camera", en, true);
    expect(assigned).toMatchObject({
      showRetry: true,
      primaryActionLabel: "Open Source",
      body: en("preview.variant.no_camera.body_selected"),
      helper: en("preview.variant.no_camera.helper_selected"),
    });
  });

  it("finds every text it names in both catalogues", () => {
    const missing: string[] = [];
    for (const id of ids) {
      const parts = ["label", "title", "body", ...(id === "ready" || id === "loading" ? [] : ["helper" as const])] as const;
      for (const part of parts) {
        const key = variantTextKey(id, part);
        if (!(key in translations["en-US"]) || !(key in translations["zh-CN"])) missing.push(key);
      }
    }
    expect(missing).toEqual([]);
    expect(describePreviewVariant("rtsp_timeout", zh, true).title).toBe("RTSP 连接超时");
  });
});

describe("formatClock", () => {
  it.each([
    [0, "00:00"],
    [7, "00:07"],
    [59.9, "00:59"],
    [60, "01:00"],
    [750, "12:30"],
    [3599, "59:59"],
    [7500, "125:00"],
    [-3, "00:00"],
    [Number.NaN, "00:00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe("adjustmentFilter", () => {
  it.each([
    [50, 50, 50, "none"],
    [0, 100, 50, "brightness(0.5) contrast(1.5)"],
    [50, 50, 0, "saturate(0.5)"],
    [7, 63, 99, "brightness(0.57) contrast(1.13) saturate(1.49)"],
  ])("%s/%s/%s", (b, c, s, filter) => {
    expect(adjustmentFilter(b, c, s)).toBe(filter);
  });
});

describe("option labels", () => {
  it.each([
    ["1280x720", "1280 × 720"],
    ["3840x2160", "3840 × 2160"],
    ["0x720", "0x720"],
    ["1280x", "1280x"],
    ["wide", "wide"],
    ["1280x720x3", "1280x720x3"],
    ["", ""],
  ])("resolution %j reads %j", (text, label) => {
    expect(resolutionLabel(text)).toBe(label);
  });

  it("frame rates and the original stream mark", () => {
    expect(fpsLabel(30)).toBe("30 FPS");
    expect(fpsLabel(29.97)).toBe("29.97 FPS");
    expect(withOriginalMark("1920 × 1080", true, "Original")).toBe("1920 × 1080 (Original)");
    expect(withOriginalMark("25 FPS", true, "原始")).toBe("25 FPS (原始)");
    expect(withOriginalMark("25 FPS", false, "Original")).toBe("25 FPS");
  });
});

describe("statusPillText", () => {
  it.each<[PreviewState, number, string]>([
    ["idle", 0, "No Preview"],
    ["ready", 0, "Connected"],
    ["connecting", 0, "Connecting"],
    ["ready", 1, "1/4 connected"],
    ["ready", 2, "2/4 connected"],
    ["connecting", 2, "Connecting · 2/4 connected"],
    ["failed", 1, "Preview Failed · 1/4 connected"],
    ["disconnected", 3, "Device Lost · 3/4 connected"],
    ["idle", 4, "No Preview · 4/4 connected"],
  ])("%s with %s connected", (state, count, text) => {
    expect(statusPillText(en, state, count)).toBe(text);
  });

  it("speaks the active language", () => {
    expect(statusPillText(zh, "ready", 1)).toBe("已连接 1/4");
    expect(statusPillText(zh, "disconnected", 0)).toBe("设备已断开");
  });
});

describe("slotErrorLines", () => {
  it.each<[string, string, string, boolean, string | null, string | null]>([
    // In English the card for the code says what the sentence would: ffmpeg's words alone.
    ["en-US", "RTSP_CONNECTION_FAILED", "Connection refused", true, null, "Connection refused"],
    // In Chinese the English words are only a detail under the localised sentence.
    ["zh-CN", "RTSP_CONNECTION_FAILED", "Connection refused", true, "当前网络无法连接到这台 RTSP 摄像头。", "Connection refused"],
    ["zh-CN", "RTSP_TIMEOUT", "RTSP URLs must start with rtsp:// in the current scaffold.", true, "RTSP 视频流未在预期时间内返回首帧。", "RTSP URLs must start with rtsp:// in the current scaffold."],
    ["zh-CN", "RTSP_AUTH_FAILED", "401 Unauthorized", false, "RTSP 认证失败。", "401 Unauthorized"],
    ["zh-CN", "CAMERA_OPEN_FAILED", "Unable to connect the selected source.", false, "无法打开所选摄像头视频源。", null],
    ["en-US", "RTSP_TIMEOUT", "The RTSP stream did not deliver the first frame in time.", true, "The RTSP stream did not deliver the first frame in time.", null],
    ["en-US", "NEW_CODE", "Raw text", false, "Raw text", null],
    // ffmpeg's words without the part and address it starts its lines with.
    ["en-US", "RTSP_AUTH_FAILED", "[rtsp @ 0x55d02d52c980] method DESCRIBE failed: 401 Unauthorized", true, null, "method DESCRIBE failed: 401 Unauthorized"],
    ["en-US", "RTSP_TIMEOUT", "[tcp @ 0x1f]", true, "The RTSP stream did not deliver the first frame in time.", null],
  ])("%s %s %j", (locale, code, message, explained, sentence, detail) => {
    expect(slotErrorLines(locale as "en-US" | "zh-CN", code, message, explained)).toEqual({ sentence, detail });
  });

  it.each([
    ["[rtsp @ 0x55d02d52c980] method DESCRIBE failed: 401 Unauthorized", "method DESCRIBE failed: 401 Unauthorized"],
    // Every line, and a prefix written by two parts at once.
    [
      "[tcp @ 0x7f3a] Connection to tcp://127.0.0.1:1 failed: Connection refused\n[in#0 @ 0x55] [rtsp @ 0xAB12] Error opening input",
      "Connection to tcp://127.0.0.1:1 failed: Connection refused\nError opening input",
    ],
    // Brackets that are not ffmpeg's prefix stay, and so do words without one.
    ["rtsp://***:***@127.0.0.1/[main] @ 0x12 Connection refused", "rtsp://***:***@127.0.0.1/[main] @ 0x12 Connection refused"],
    ["[h264] missing picture", "[h264] missing picture"],
    ["Connection refused", "Connection refused"],
  ])("ffmpegWords(%j)", (message, words) => {
    expect(ffmpegWords(message)).toBe(words);
  });
});

describe("the frame-rate meter", () => {
  // Frames every `interval` ms from `from` up to and including `to`; the rates published.
  const feed = (meter: ReturnType<typeof createFrameRateMeter>, from: number, to: number, interval: number) => {
    const published: number[] = [];
    for (let now = from; now <= to; now += interval) {
      const rate = meter.frame(now);
      if (rate !== null) published.push(rate);
    }
    return published;
  };

  it("publishes nothing before 1.8 s, then the first sample as it is", () => {
    const meter = createFrameRateMeter(0);
    expect(feed(meter, 50, 1750, 50)).toEqual([]);
    // 36 frames in 1800 ms.
    expect(meter.frame(1800)).toBe(20);
  });

  it("smooths later samples at 0.68 of the old rate and 0.32 of the new", () => {
    const meter = createFrameRateMeter(0);
    expect(feed(meter, 50, 1800, 50)).toEqual([20]);
    // 10 fps: 0.68 × 20 + 0.32 × 10 = 16.8, published whole.
    expect(feed(meter, 1900, 3600, 100)).toEqual([17]);
    // 2.5 fps over a 2 s window: 0.68 × 16.8 + 0.32 × 2.5 = 12.224.
    expect(feed(meter, 4000, 5600, 400)).toEqual([12]);
    // Below 10 one decimal is kept: 0.68 × 12.224 + 0.32 × 1 = 8.632.
    expect(feed(meter, 6600, 7600, 1000)).toEqual([8.6]);
  });

  it.each([
    [29.6, 30],
    [10, 10],
    [9.96, 10],
    [9.94, 9.9],
    [4.25, 4.3],
  ])("a smoothed %s is published as %s", (smoothed, published) => {
    expect(publishRate(smoothed)).toBe(published);
  });

  it.each([
    [30, "~30"],
    [9.9, "~9.9"],
    [4, "~4"],
  ])("%s shows as %s", (rate, text) => {
    expect(formatMeasuredFps(rate)).toBe(text);
  });
});
