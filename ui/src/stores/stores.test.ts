import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SourceInfo, SourceSession } from "../bridge/types";
import { resetStores } from "../testing/resetStores";
import {
  analyticsSourceType,
  clampRecordingLimitSec,
  connectionCountLabel,
  recordingDurationBucket,
  sessionDurationBucket,
  startupTimeBucket,
} from "./constants";
import { usePreviewStore } from "./previewStore";
import { useRecordingStore } from "./recordingStore";
import { useSettingsStore } from "./settingsStore";
import { isBuiltInCamera, pickPreferredSource, useSourceStore } from "./sourceStore";

function source(id: string, name: string, type: "uvc" | "rtsp" = "uvc", connected = true): SourceInfo {
  return { id, type, name, connected, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
}
function session(sourceId: string): SourceSession {
  return { sessionId: `s-${sourceId}`, sourceId, sourceType: "uvc" };
}

const faceTime = source("uvc:index:0", "FaceTime HD Camera");
const microscope = source("uvc:index:1", "USB Microscope");

beforeEach(() => resetStores());

describe("pickPreferredSource", () => {
  it.each<[string, SourceInfo[], string | null]>([
    ["microscope after the built-in camera", [faceTime, microscope], "uvc:index:1"],
    ["microscope before the built-in camera", [microscope, faceTime], "uvc:index:1"],
    ["only built-in cameras", [faceTime, source("b", "Integrated Webcam")], "uvc:index:0"],
    ["an RTSP source ahead of a local camera", [source("r", "Door", "rtsp"), faceTime], "uvc:index:0"],
    ["only RTSP connected", [source("u", "Scope", "uvc", false), source("r", "Door", "rtsp")], "r"],
    ["nothing connected picks the first", [source("a", "A", "uvc", false), source("b", "B", "uvc", false)], "a"],
    ["an empty list", [], null],
  ])("%s", (_label, list, expected) => {
    expect(pickPreferredSource(list)?.id ?? null).toBe(expected);
  });

  it.each([
    ["  FaceTime HD Camera ", true],
    ["Built-in iSight", true],
    ["BuiltIn", true],
    ["Continuity Camera", true],
    ["Jane's iPhone Camera", true],
    ["Integrated Camera", true],
    ["USB Microscope", false],
  ])("isBuiltInCamera(%j) is %s", (name, expected) => {
    expect(isBuiltInCamera(source("x", name))).toBe(expected);
  });
});

describe("SourceStore", () => {
  it("setSources keeps RTSP sources the core does not list and keeps a still-listed current source", () => {
    const store = useSourceStore.getState();
    const door = source("rtsp-door", "Door", "rtsp");
    store.setSources([faceTime]);
    store.upsertSource(door);
    store.setCurrentSource(door);
    useSourceStore.getState().setSources([microscope, faceTime]);
    const state = useSourceStore.getState();
    expect(state.sources.map((s) => s.id)).toEqual(["uvc:index:1", "uvc:index:0", "rtsp-door"]);
    expect(state.currentSource).toBe(door);
  });

  it("setSources replaces a current local camera that is no longer listed", () => {
    const store = useSourceStore.getState();
    store.setSources([faceTime, microscope]);
    expect(useSourceStore.getState().currentSource?.id).toBe("uvc:index:1");
    store.upsertConnection("uvc:index:1", { session: session("uvc:index:1") });
    useSourceStore.getState().setSources([faceTime]);
    const state = useSourceStore.getState();
    expect(state.currentSource?.id).toBe("uvc:index:0");
    // The current session is left for the connection code to settle.
    expect(state.currentSession?.sourceId).toBe("uvc:index:1");
  });

  it("upsertSource moves the record to the end and refreshes the current one", () => {
    const store = useSourceStore.getState();
    store.setSources([faceTime, microscope]);
    store.setCurrentSource(faceTime);
    const renamed = { ...faceTime, name: "Front" };
    useSourceStore.getState().upsertSource(renamed);
    const state = useSourceStore.getState();
    expect(state.sources.map((s) => s.name)).toEqual(["USB Microscope", "Front"]);
    expect(state.currentSource).toBe(renamed);
  });

  it("connections follow the current source and keep their creation order", () => {
    const store = useSourceStore.getState();
    store.setSources([faceTime, microscope]);
    store.upsertConnection("uvc:index:1", { previewState: "connecting" });
    store.upsertConnection("uvc:index:0", { session: session("uvc:index:0") });
    useSourceStore.getState().upsertConnection("uvc:index:1", { session: session("uvc:index:1"), sourceId: "ignored" });
    let state = useSourceStore.getState();
    expect(state.connections.get("uvc:index:1")).toMatchObject({ sourceId: "uvc:index:1", previewState: "connecting" });
    // A session still connecting counts against the limit, not as connected.
    expect(state.sessionSourceIds()).toEqual(["uvc:index:1", "uvc:index:0"]);
    expect(state.connectedSourceIds()).toEqual(["uvc:index:0"]);
    useSourceStore.getState().upsertConnection("uvc:index:1", { previewState: "ready" });
    state = useSourceStore.getState();
    expect(state.connectedSourceIds()).toEqual(["uvc:index:1", "uvc:index:0"]);
    expect(state.currentSession?.sourceId).toBe("uvc:index:1");

    state.removeConnection("uvc:index:1");
    state = useSourceStore.getState();
    expect(state.currentSession).toBeNull();
    state.upsertConnection("uvc:index:1", { session: session("uvc:index:1") });
    // Re-created connections count from their new creation.
    expect(useSourceStore.getState().connectedSourceIds()).toEqual(["uvc:index:0", "uvc:index:1"]);
  });

  it("removeSource picks a new current source and takes its connection", () => {
    const store = useSourceStore.getState();
    store.setSources([faceTime, microscope]);
    store.upsertConnection("uvc:index:0", { session: session("uvc:index:0"), capabilities: null });
    store.upsertConnection("uvc:index:1", { session: session("uvc:index:1") });
    useSourceStore.getState().removeSource("uvc:index:1");
    const state = useSourceStore.getState();
    expect(state.sources.map((s) => s.id)).toEqual(["uvc:index:0"]);
    expect(state.connections.has("uvc:index:1")).toBe(false);
    expect(state.currentSource?.id).toBe("uvc:index:0");
    expect(state.currentSession?.sourceId).toBe("uvc:index:0");
  });

  it("notifies subscribers only when a field changes", () => {
    const listener = vi.fn();
    const unsubscribe = useSourceStore.subscribe(listener);
    useSourceStore.getState().setLoading(false);
    expect(listener).not.toHaveBeenCalled();
    useSourceStore.getState().setLoading(true);
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
  });
});

describe("SettingsStore, PreviewStore and RecordingStore", () => {
  it("hydrate replaces nested objects whole and ignores unknown keys", () => {
    const bindings = { capture: "K", toggleFullscreen: "F", toggleMirror: "M", toggleGuideGrid: "G", toggleCrosshair: "C" };
    useSettingsStore.getState().hydrate({ locale: "zh-CN", shortcutBindings: bindings, extra: 1 } as never);
    const state = useSettingsStore.getState();
    expect(state.locale).toBe("zh-CN");
    expect(state.shortcutBindings).toBe(bindings);
    expect(state.appearance).toBe("system");
    expect(state.recordingAutomation.namingTemplate).toBe("{date}-{time}-{source}");
    expect("extra" in state).toBe(false);
  });

  it("starts the preview with the crosshair on and values at 50", () => {
    const state = usePreviewStore.getState();
    expect([state.state, state.mode, state.crosshairEnabled, state.guideGridEnabled, state.brightness]).toEqual([
      "idle",
      "fit",
      true,
      false,
      50,
    ]);
  });

  it("reset returns the recording fields to their initial values", () => {
    const store = useRecordingStore.getState();
    store.setState("recording");
    store.setRecordingHandle({ recordingId: "r", sessionId: "s" });
    store.setDurationSec(12);
    store.setLastError({ code: "X", message: "y", retryable: true });
    useRecordingStore.getState().reset();
    const { state, recordingHandle, durationSec, lastError } = useRecordingStore.getState();
    expect({ state, recordingHandle, durationSec, lastError }).toEqual({
      state: "idle",
      recordingHandle: null,
      durationSec: 0,
      lastError: null,
    });
  });
});

describe("shared rules", () => {
  it.each<[unknown, number]>([
    [undefined, 1800],
    [null, 1800],
    [Number.NaN, 1800],
    [Number.POSITIVE_INFINITY, 1800],
    ["600", 1800],
    [5, 60],
    [20000, 14400],
    [90.5, 91],
    [600.4, 600],
  ])("clampRecordingLimitSec(%j) is %d", (value, expected) => {
    expect(clampRecordingLimitSec(value)).toBe(expected);
  });

  it("buckets and labels", () => {
    expect([59.9, 60, 299, 300, 1799, 1800].map(recordingDurationBucket)).toEqual([
      "lt_1m", "1_5m", "1_5m", "5_30m", "5_30m", "gt_30m",
    ]);
    expect([999, 1000, 2999, 3000, 9999, 10000].map(startupTimeBucket)).toEqual([
      "lt_1s", "1_3s", "1_3s", "3_10s", "3_10s", "gt_10s",
    ]);
    expect([59999, 60000, 299999, 300000, 1799999, 1800000, 7199999, 7200000].map(sessionDurationBucket)).toEqual([
      "lt_1m", "1_5m", "1_5m", "5_30m", "5_30m", "30_120m", "30_120m", "gt_120m",
    ]);
    expect([0, 1, 3, 4, 9].map(connectionCountLabel)).toEqual(["1", "1", "3", "4", "4"]);
    expect(["uvc", "rtsp"].map(analyticsSourceType)).toEqual(["usb", "rtsp"]);
  });
});
