import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreviewHandle } from "../bridge/types";
import * as encoding from "../media/snapshotEncoding";
import { usePreviewStore } from "../stores/previewStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { removeFakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import { fakeStream, installFakeCore, rtspSource, uvcSource, type FakeCore } from "../testing/workspaceFixtures";
import { workspace } from "../workspace/workspaceStore";
import { handleTakeSnapshot } from "./snapshot";
import {
  handleAdjustBrightness,
  handleAdjustContrast,
  handleToggleGuideGrid,
  handleToggleMirror,
  handleTogglePreviewMode,
} from "./viewToggles";

vi.mock("../media/snapshotEncoding", async (importOriginal) => {
  const original = await importOriginal<typeof import("../media/snapshotEncoding")>();
  return { ...original, captureStreamSnapshot: vi.fn() };
});

let core: FakeCore;

const browserHandle: PreviewHandle = { sessionId: "uvc-1", transport: "browser-media", firstFrameDataUrl: null, streamUrl: null };
const relayHandle: PreviewHandle = { sessionId: "rtsp-1", transport: "mjpeg-stream", firstFrameDataUrl: null, streamUrl: "http://127.0.0.1:1/x" };

function current(type: "uvc" | "rtsp", handle: PreviewHandle, stream: MediaStream | null) {
  const source = type === "uvc" ? uvcSource("uvc:index:0", "Bench Scope") : rtspSource("door", "Door");
  useSourceStore.getState().upsertSource(source);
  useSourceStore.getState().setCurrentSource(source);
  useSourceStore.getState().setCurrentSession({ sessionId: handle.sessionId, sourceId: source.id, sourceType: type });
  usePreviewStore.setState({ state: "ready", handle, browserStream: stream });
}

beforeEach(() => {
  vi.clearAllMocks();
  resetStores();
  core = installFakeCore();
  vi.mocked(encoding.captureStreamSnapshot).mockImplementation(async (_stream, format) => ({
    dataBase64: format === "png" ? "iVBORw==" : "/9j/",
    width: 1280,
    height: 720,
  }));
});

afterEach(() => removeFakeBridge());

describe("snapshots", () => {
  it.each<[string, "uvc" | "rtsp", PreviewHandle, boolean, string, Record<string, unknown>]>([
    ["a page stream as JPEG", "uvc", browserHandle, true, "jpg", { options: { format: "jpg" }, browserCapture: { dataBase64: "/9j/", width: 1280, height: 720 } }],
    ["a page stream as PNG", "uvc", browserHandle, true, "png", { options: { format: "png" }, browserCapture: { dataBase64: "iVBORw==", width: 1280, height: 720 } }],
    ["a JPEG still frame, whatever the setting", "uvc", { ...browserHandle, transport: "first-frame", firstFrameDataUrl: "data:image/jpeg;base64,/9j/AA==" }, false, "png",
      { options: { format: "jpg" }, browserCapture: { dataBase64: "/9j/AA==", width: null, height: null } }],
    ["a PNG still frame", "uvc", { ...browserHandle, transport: "first-frame", firstFrameDataUrl: "data:image/png;base64,iVBO" }, false, "jpg",
      { options: { format: "png" }, browserCapture: { dataBase64: "iVBO", width: null, height: null } }],
    ["an RTSP source: the core takes the frame in the asked format", "rtsp", relayHandle, false, "png", { options: { format: "png" } }],
  ])("%s", async (_label, type, handle, withStream, setting, sent) => {
    useSettingsStore.getState().hydrate({ defaultSnapshotFormat: setting });
    current(type, handle, withStream ? fakeStream().stream : null);
    await handleTakeSnapshot();
    expect(core.sent("take_snapshot")).toEqual([{ sessionId: handle.sessionId, ...sent }]);
    expect(core.commands()).toEqual(["take_snapshot", "list_recent_media"]);
    expect(workspace().toast).toBe("Snapshot saved to your media folder.");
    expect(core.events("snapshot_taken")).toEqual([
      { source_type: type === "uvc" ? "usb" : "rtsp", format: (sent.options as { format: string }).format, save_location_type: "default_media_dir" },
    ]);
  });

  it("does nothing without a ready preview", async () => {
    current("uvc", browserHandle, fakeStream().stream);
    usePreviewStore.setState({ state: "connecting" });
    await handleTakeSnapshot();
    expect(core.sent("take_snapshot")).toEqual([]);
  });

  it("a failed snapshot keeps the error on the preview and tells the user", async () => {
    current("rtsp", relayHandle, null);
    core.respond("take_snapshot", () => Promise.reject({ code: "RTSP_TIMEOUT", message: "no frame in 10 s" }));
    await handleTakeSnapshot();
    expect(usePreviewStore.getState().lastError).toEqual({ code: "RTSP_TIMEOUT", message: "no frame in 10 s", retryable: true });
    expect(workspace().toast).toBe("The RTSP stream did not deliver the first frame in time.");
    expect(core.events("snapshot_taken")).toEqual([]);
  });

  it("a frame that cannot be drawn fails with the default code", async () => {
    current("uvc", browserHandle, fakeStream().stream);
    vi.mocked(encoding.captureStreamSnapshot).mockRejectedValue("no canvas");
    await handleTakeSnapshot();
    expect(usePreviewStore.getState().lastError).toEqual({
      code: "CAMERA_OPEN_FAILED",
      message: "Unable to save the current preview frame as a snapshot.",
      retryable: true,
    });
    expect(workspace().toast).toBe("Unable to open the selected camera source.");
  });
});

describe("view toggles", () => {
  it("the mirror of a page preview needs no command; on an RTSP source a refusal turns it back", async () => {
    current("uvc", browserHandle, fakeStream().stream);
    await handleToggleMirror(true);
    expect(core.sent("set_mirror")).toEqual([]);
    expect(usePreviewStore.getState().mirrorEnabled).toBe(true);

    current("rtsp", relayHandle, null);
    core.respond("set_mirror", () => Promise.reject("refused"));
    await handleToggleMirror(false);
    expect(core.sent("set_mirror")).toEqual([{ sessionId: "rtsp-1", enabled: false }]);
    expect(usePreviewStore.getState().mirrorEnabled).toBe(true);
    expect(usePreviewStore.getState().lastError).toEqual({
      code: "UNSUPPORTED_RESOLUTION",
      message: "Unable to update the mirror state for the active preview session.",
      retryable: true,
    });
    expect(workspace().toast).toBe("The selected resolution is not supported by the current source.");
    expect(core.events("mirror_toggled")).toEqual([{ enabled: "true" }, { enabled: "false" }]);
  });

  it("fit and fill switch for all slots; the core hears of it for its own preview, a refusal is not reported", async () => {
    current("rtsp", relayHandle, null);
    core.respond("set_preview_mode", () => Promise.reject("old core"));
    await handleTogglePreviewMode();
    await handleTogglePreviewMode();
    expect(usePreviewStore.getState().mode).toBe("fit");
    expect(core.sent("set_preview_mode")).toEqual([{ sessionId: "rtsp-1", mode: "fill" }, { sessionId: "rtsp-1", mode: "fit" }]);
    expect(core.events("fit_fill_changed")).toEqual([{ preview_mode: "fill" }, { preview_mode: "fit" }]);
    expect(workspace().toast).toBeNull();
  });

  it("flags and adjustments send their event only when the value changes", () => {
    handleToggleGuideGrid(true);
    handleToggleGuideGrid(true);
    handleAdjustBrightness(50);
    handleAdjustBrightness(61);
    handleAdjustContrast(10);
    handleAdjustContrast(140);
    expect(usePreviewStore.getState()).toMatchObject({ guideGridEnabled: true, brightness: 61, contrast: 100 });
    expect(core.events("grid_toggled")).toEqual([{ enabled: "true" }]);
    expect(core.events("adjustment_changed")).toEqual([
      { control_type: "brightness", change_direction: "increase" },
      { control_type: "contrast", change_direction: "decrease" },
      { control_type: "contrast", change_direction: "increase" },
    ]);
  });
});
