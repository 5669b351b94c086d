import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PreviewHandle } from "../bridge/types";
import * as preview from "../media/preview";
import * as recorder from "../media/recorder";
import { useRecordingStore } from "../stores/recordingStore";
import { usePreviewStore } from "../stores/previewStore";
import { useSourceStore } from "../stores/sourceStore";
import { removeFakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import {
  benchCapabilities,
  fakeStream,
  installFakeCore,
  logLines,
  rtspSource,
  settle,
  uvcSource,
  type FakeCore,
} from "../testing/workspaceFixtures";
import { closeRtspDialog } from "../dialogs/actions";
import { activateSource, disconnectSource } from "./connections";
import { currentPickerList } from "./connectionState";
import { connectRtspSource } from "./rtspConnect";
import {
  handleDeleteSavedSource,
  handleSelectLayout,
  handleSelectSlot,
  handleSelectSource,
  handleToggleRecordingSlot,
  installWorkspaceReactions,
} from "./controller";
import { handleToggleRecording } from "../capture/recording";
import { handleSourceAttached, handleSourceDetached } from "./hotplug";
import { workspace } from "./workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";

vi.mock("../media/preview", async (importOriginal) => {
  const original = await importOriginal<typeof import("../media/preview")>();
  return { ...original, usesBrowserMedia: vi.fn(() => false), openBrowserPreview: vi.fn() };
});
vi.mock("../media/recorder", async (importOriginal) => {
  const original = await importOriginal<typeof import("../media/recorder")>();
  return { ...original, startBrowserRecorder: vi.fn() };
});

const scope = uvcSource("uvc:index:0", "Bench Scope");
const endoscope = uvcSource("uvc:index:1", "Endoscope");

const sources = () => useSourceStore.getState();
const connection = (id: string) => sources().connections.get(id);

let core: FakeCore;
let uninstall: () => void;

beforeEach(() => {
  resetStores();
  core = installFakeCore([scope, endoscope]);
  sources().setSources([scope, endoscope]);
  uninstall = installWorkspaceReactions();
  vi.mocked(preview.usesBrowserMedia).mockReturnValue(false);
});

afterEach(() => {
  uninstall();
  removeFakeBridge();
});

function browserHandle(sessionId: string): PreviewHandle {
  return { sessionId, transport: "browser-media", firstFrameDataUrl: null, streamUrl: null };
}

function pageCamera() {
  const camera = fakeStream();
  vi.mocked(preview.usesBrowserMedia).mockReturnValue(true);
  vi.mocked(preview.openBrowserPreview).mockImplementation(async (_source, sessionId) => ({
    handle: browserHandle(sessionId),
    stream: camera.stream,
  }));
  return camera;
}

// The page camera connected in slot 0 and recording.
async function recordingPageCamera() {
  const camera = pageCamera();
  const stop = vi.fn(async () => ({ dataBase64: "AQID", mimeType: "video/webm", durationSec: 2, width: 1, height: 1, posterBase64: null }));
  vi.mocked(recorder.startBrowserRecorder).mockReturnValue({
    mimeType: "video/webm",
    recordedBytes: () => 3,
    heldBytes: () => 3,
    handOver: () => undefined,
    stop,
  });
  await handleSelectSource(scope.id);
  await settle();
  await handleToggleRecording();
  return camera;
}

describe("connecting a local camera", () => {
  it("picking it into the active slot opens it and starts the core's preview when the page cannot capture", async () => {
    await handleSelectSource(scope.id);
    await settle();
    expect(workspace().slotSourceIds[0]).toBe(scope.id);
    expect(core.sent("open_uvc_source")).toEqual([{ sourceId: scope.id }]);
    expect(core.sent("start_preview")).toEqual([{ sessionId: "uvc-1", options: { mode: "fit" } }]);
    expect(connection(scope.id)).toMatchObject({ previewState: "ready", session: { sessionId: "uvc-1" }, capabilities: benchCapabilities });
    expect(usePreviewStore.getState()).toMatchObject({ state: "ready", handle: { transport: "first-frame" } });
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["1280x720", 30]);
    expect(workspace().outputProfiles[scope.id]).toEqual({ resolution: "1280x720", fps: 30 });
    expect(core.events("camera_connected")).toEqual([{ source_type: "usb", connection_count: "1", is_reconnect: "false" }]);
    expect(logLines(core, "preview/connect")).toEqual([
      'source="Bench Scope" transport="first-frame" browserStream=missing firstFrame=present',
    ]);
  });

  it("opens the camera in the page with the chosen profile and sends no start_preview", async () => {
    const camera = pageCamera();
    await handleSelectSource(scope.id);
    await settle();
    expect(core.sent("start_preview")).toEqual([]);
    expect(vi.mocked(preview.openBrowserPreview).mock.calls[0].slice(1)).toEqual(["uvc-1", { resolution: "1280x720", fps: 30 }]);
    expect(connection(scope.id)?.browserStream).toBe(camera.stream);
    expect(usePreviewStore.getState().browserStream).toBe(camera.stream);
  });

  it.each<[string, () => void, string, string]>([
    ["the preview fails", () => core.respond("start_preview", () => Promise.reject({ code: "CAMERA_OPEN_FAILED", message: "busy" })), "CAMERA_OPEN_FAILED", "busy"],
    ["a still-frame handle has no image", () => core.respond("start_preview", (a) => ({ sessionId: a?.sessionId, transport: "first-frame", firstFrameDataUrl: null, streamUrl: null })), "CAMERA_OPEN_FAILED", "Native preview reported success, but no first-frame image was attached to the preview handle."],
    ["a page preview has no stream", () => {
      vi.mocked(preview.usesBrowserMedia).mockReturnValue(true);
      vi.mocked(preview.openBrowserPreview).mockResolvedValue({ handle: browserHandle("uvc-1"), stream: null as unknown as MediaStream });
    }, "CAMERA_OPEN_FAILED", "Browser preview reported success, but no MediaStream was attached to the preview store."],
    ["a plain text rejection", () => core.respond("start_preview", () => Promise.reject("no")), "CAMERA_OPEN_FAILED", "Unable to connect the selected source."],
  ])("a failed connect (%s) closes the session and marks the connection failed", async (_label, arrange, code, message) => {
    arrange();
    await handleSelectSource(scope.id);
    await settle();
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-1" }]);
    expect(connection(scope.id)).toMatchObject({ previewState: "failed", session: null, lastError: { code, message } });
    expect(core.events("camera_connect_failed")).toEqual([{ source_type: "usb", error_code: code }]);
    // The slot shows the failure; the preview store of a connection without session rests.
    expect(usePreviewStore.getState().state).toBe("idle");
  });

  it("a second connect of a source whose first connect runs does nothing", async () => {
    sources().setCurrentSource(scope);
    await Promise.all([activateSource(scope), activateSource(scope), handleSelectSource(scope.id)]);
    await settle();
    expect(core.sent("open_uvc_source")).toHaveLength(1);
    expect(sources().connectedSourceIds()).toEqual([scope.id]);
  });

  it("a disconnect while connecting closes what the connect opened and leaves no connection", async () => {
    let openSession: (value: unknown) => void = () => undefined;
    core.respond("open_uvc_source", () => new Promise((resolve) => (openSession = resolve)));
    const connecting = handleSelectSource(scope.id);
    await settle();
    expect(usePreviewStore.getState().state).toBe("connecting");
    await disconnectSource(scope.id);
    openSession({ sessionId: "uvc-9", sourceId: scope.id, sourceType: "uvc" });
    await connecting;
    await settle();
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-9" }]);
    expect(core.sent("start_preview")).toEqual([]);
    expect(connection(scope.id)).toBeUndefined();
  });

  it("a fifth source stays placed but unconnected, with the limit toast", async () => {
    for (const id of ["a", "b", "c", "d"]) sources().upsertConnection(id, { session: { sessionId: id, sourceId: id, sourceType: "uvc" } });
    await handleSelectSource(scope.id);
    await settle();
    expect(workspace().slotSourceIds[0]).toBe(scope.id);
    expect(core.sent("open_uvc_source")).toEqual([]);
    expect(workspace().toast).toBe("Up to 4 sources can stay connected at the same time.");
  });

  it("picking another source into a slot disconnects the one it held, which then connects the new one", async () => {
    await handleSelectSource(scope.id);
    await settle();
    await handleSelectSource(endoscope.id);
    await settle();
    const road = ["open_uvc_source", "start_preview", "stop_preview", "close_source"];
    expect(core.commands().filter((c) => road.includes(c))).toEqual([
      "open_uvc_source",
      "start_preview",
      "stop_preview",
      "close_source",
      "open_uvc_source",
      "start_preview",
    ]);
    expect(workspace().slotSourceIds).toEqual([endoscope.id, null, null, null]);
    expect(sources().currentSource?.id).toBe(endoscope.id);
  });
});

describe("connecting an RTSP source", () => {
  it("sends the address without its credentials, saves a history entry without them, and reuses the id later", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    patchWorkspace({ isRtspModalOpen: true });
    await connectRtspSource({ url: " rtsp://admin:p%40ss@127.0.0.1:8554/test ", displayName: "" });
    await settle();
    expect(core.sent("open_rtsp_source")).toEqual([
      { url: "rtsp://127.0.0.1:8554/test", auth: { username: "admin", password: "p@ss" }, sourceId: "manual-rtsp-1700000000000", displayName: "127.0.0.1" },
    ]);
    expect(core.sent("start_preview")).toEqual([{ sessionId: "rtsp-1", options: { mode: "fit", resolution: "1280x720", fps: 30 } }]);
    const [entry] = core.history;
    expect(entry).toMatchObject({ sourceId: "manual-rtsp-1700000000000", url: "rtsp://127.0.0.1:8554/test", displayName: "127.0.0.1" });
    expect(JSON.stringify(workspace().savedSources)).not.toContain("p%40ss");
    expect(workspace()).toMatchObject({ isRtspModalOpen: false, isRtspSubmitting: false, activeSlotIndex: 0 });
    expect(workspace().slotSourceIds[0]).toBe("manual-rtsp-1700000000000");
    expect(usePreviewStore.getState()).toMatchObject({ state: "ready", handle: { transport: "mjpeg-stream" } });
    expect(core.events("rtsp_connect_started")).toEqual([{ has_auth: "true" }]);
    expect(core.events("camera_connected")).toEqual([{ source_type: "rtsp", connection_count: "1", is_reconnect: "false" }]);

    await disconnectSource("manual-rtsp-1700000000000");
    vi.mocked(Date.now).mockReturnValue(1700000009999);
    await connectRtspSource({ url: "rtsp://127.0.0.1:8554/test", auth: { username: "admin", password: "p@ss" } });
    expect(core.sent("open_rtsp_source")[1]).toMatchObject({ sourceId: "manual-rtsp-1700000000000" });
    expect(core.events("history_source_used")).toEqual([{ source_type: "rtsp" }]);
  });

  it("a connect of a source whose session records stores that recording before it replaces the session", async () => {
    await connectRtspSource({ url: "rtsp://127.0.0.1:8554/test", sourceId: "door", displayName: "Door" });
    await settle();
    await handleToggleRecording();
    expect(useRecordingStore.getState()).toMatchObject({ state: "recording", recordingHandle: { sessionId: "rtsp-1" } });
    await connectRtspSource({ url: "rtsp://127.0.0.1:8554/test", sourceId: "door", displayName: "Door" });
    await settle();
    const order = core.commands().filter((c) => ["stop_recording", "close_source", "open_rtsp_source"].includes(c));
    expect(order).toEqual(["open_rtsp_source", "stop_recording", "close_source", "open_rtsp_source"]);
    expect(useRecordingStore.getState()).toMatchObject({ state: "idle", recordingHandle: null });
    expect(workspace().recordingRuntime).toBeNull();
  });

  it("a failure keeps the dialog open with the localized error and closes the opened session", async () => {
    patchWorkspace({ isRtspModalOpen: true });
    core.respond("start_preview", () => Promise.reject({ code: "RTSP_AUTH_FAILED", message: "Server returned 401 Unauthorized" }));
    await connectRtspSource({ url: "rtsp://10.0.0.2/live", displayName: "Door" });
    await settle();
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
    expect(workspace()).toMatchObject({ isRtspModalOpen: true, isRtspSubmitting: false, rtspError: "RTSP authentication failed." });
    const id = workspace().slotSourceIds[0]!;
    expect(connection(id)).toMatchObject({ previewState: "failed", lastError: { code: "RTSP_AUTH_FAILED" } });
    expect(usePreviewStore.getState()).toMatchObject({ state: "idle" });
    expect(core.events("rtsp_connect_failed")).toEqual([{ error_code: "RTSP_AUTH_FAILED" }]);
  });

  it("a close that fails after a failed connect is the failure reported", async () => {
    core.respond("start_preview", () => Promise.reject({ code: "RTSP_TIMEOUT", message: "slow" }));
    core.respond("close_source", () => Promise.reject({ code: "CAMERA_OPEN_FAILED", message: "close failed" }));
    await connectRtspSource({ url: "rtsp://10.0.0.2/live" });
    expect(workspace().rtspError).toBe("Unable to open the selected camera source.");
  });

  it("a saved stream picked in the picker reconnects from its history entry", async () => {
    core.history = [{ sourceId: "door", displayName: "Door", url: "rtsp://10.0.0.2/live", auth: { username: "u", password: "pw" }, lastConnectedAt: "x" }];
    patchWorkspace({ savedSources: core.history });
    await handleSelectSource("door");
    await settle();
    expect(core.sent("open_rtsp_source")).toEqual([{ url: "rtsp://10.0.0.2/live", auth: { username: "u", password: "pw" }, sourceId: "door", displayName: "Door" }]);
    expect(workspace().isRtspModalOpen).toBe(false);
  });

  it("a connect that ends after the user chose another, empty slot leaves the selection there", async () => {
    core.history = [{ sourceId: "door", displayName: "Door", url: "rtsp://10.0.0.2/live", auth: null, lastConnectedAt: "" }];
    patchWorkspace({ savedSources: core.history, layoutMode: 4, slotSourceIds: [scope.id, null, null, null], activeSlotIndex: 1 });
    let saved: () => void = () => undefined;
    core.respond("upsert_rtsp_history", () => new Promise((resolve) => (saved = () => resolve(core.history))));
    const connecting = handleSelectSource("door");
    await settle();
    expect(workspace()).toMatchObject({ activeSlotIndex: 1 });
    expect(workspace().slotSourceIds[1]).toBe("door");
    handleSelectSlot(2);
    await settle();
    saved();
    await connecting;
    expect(workspace().activeSlotIndex).toBe(2);
    expect(sources().currentSource).toBeNull();
    expect(connection("door")).toMatchObject({ previewState: "ready" });
  });

  it("Cancel while the core has not answered gives the slot back at once; the late session is closed", async () => {
    sources().setSources([scope, endoscope]);
    const full = [scope.id, endoscope.id, "hidden-c", "hidden-d"];
    patchWorkspace({ layoutMode: 2, slotSourceIds: full, activeSlotIndex: 1, isRtspModalOpen: true });
    let answer: (session: unknown) => void = () => undefined;
    core.respond("open_rtsp_source", () => new Promise((resolve) => (answer = resolve)));
    const connecting = connectRtspSource({ url: "rtsp://127.0.0.1:9/silent" });
    await settle();
    // Every slot is full: the attempt stands in slot 0 while it waits.
    expect(workspace().slotSourceIds[0]).toMatch(/^manual-rtsp-/);
    closeRtspDialog();
    expect(workspace()).toMatchObject({
      isRtspModalOpen: false,
      isRtspSubmitting: false,
      slotSourceIds: full,
      activeSlotIndex: 1,
    });
    expect(sources().currentSource?.id).toBe(endoscope.id);
    answer({ sessionId: "rtsp-late", sourceId: "x", sourceType: "rtsp" });
    await connecting;
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-late" }]);
    expect(core.sent("start_preview")).toEqual([]);
    expect(workspace().slotSourceIds).toEqual(full);
    expect(currentPickerList().map((source) => source.id)).toEqual([scope.id, endoscope.id]);
  });

  it("an RTSP source not in the history opens the dialog", async () => {
    sources().upsertSource(rtspSource("loose", "Loose"));
    sources().setCurrentSource(rtspSource("loose", "Loose"));
    await activateSource(rtspSource("loose", "Loose"));
    expect(workspace()).toMatchObject({ isRtspModalOpen: true, rtspInitialDraft: null });
  });
});

describe("disconnecting", () => {
  it("tries every step even when one fails, and drops the connection", async () => {
    await handleSelectSource(scope.id);
    await settle();
    core.respond("stop_preview", () => Promise.reject({ code: "X", message: "relay gone" }));
    await disconnectSource(scope.id);
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-1" }]);
    expect(connection(scope.id)).toBeUndefined();
    expect(usePreviewStore.getState()).toMatchObject({ state: "idle", handle: null });
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "false" }]);
    // The source stays in its slot, shown as not connected.
    expect(workspace().slotSourceIds[0]).toBe(scope.id);
  });

  it("stores a running recording before the preview and session end", async () => {
    const camera = await recordingPageCamera();
    expect(useRecordingStore.getState().state).toBe("recording");
    await disconnectSource(scope.id);
    const order = core.commands().filter((c) => ["stop_recording", "stop_preview", "close_source"].includes(c));
    expect(order).toEqual(["stop_recording", "close_source"]);
    expect(camera.track.stop).toHaveBeenCalled();
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "true" }]);
    expect(useRecordingStore.getState().state).toBe("idle");
  });
});

describe("slots and layouts", () => {
  it("picking into a failed slot while another slot records leaves that recording alone", async () => {
    const entry = { sourceId: "door", displayName: "Door", url: "rtsp://127.0.0.1:8554/live", auth: null, lastConnectedAt: "x" };
    patchWorkspace({ layoutMode: 2, savedSources: [entry] });
    await recordingPageCamera();
    expect(useRecordingStore.getState().state).toBe("recording");
    // Slot 2 holds a network camera whose connect failed: no session of its own.
    patchWorkspace({ slotSourceIds: [scope.id, "door", null, null] });
    sources().upsertConnection("door", { previewState: "failed", lastError: { code: "RTSP_CONNECTION_FAILED", message: "refused", retryable: true } });
    handleSelectSlot(1);
    await settle();
    await handleSelectSource(endoscope.id);
    await settle();
    expect(workspace().slotSourceIds).toEqual([scope.id, endoscope.id, null, null]);
    expect(connection("door")).toBeUndefined();
    expect(useRecordingStore.getState()).toMatchObject({ state: "recording", recordingHandle: { sessionId: "uvc-1" } });
    expect(workspace().recordingRuntime?.sessionId).toBe("uvc-1");
    expect(core.sent("stop_recording")).toEqual([]);
    // Its own slot's stop still ends it through the stop, with its toast.
    await handleToggleRecordingSlot(0);
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(workspace().toast).toBe("Recording saved to your media folder.");
  });

  it("the current source follows the active slot", async () => {
    patchWorkspace({ layoutMode: 2, slotSourceIds: [scope.id, endoscope.id, null, null] });
    handleSelectSlot(1);
    await settle();
    expect(sources().currentSource?.id).toBe(endoscope.id);
    patchWorkspace({ activeSlotIndex: 0 });
    await settle();
    expect(sources().currentSource?.id).toBe(scope.id);
    patchWorkspace({ slotSourceIds: [null, endoscope.id, null, null] });
    await settle();
    expect(sources().currentSource).toBeNull();
  });

  it("changing the layout applies slots and active slot together and sends layout_changed", async () => {
    patchWorkspace({ layoutMode: 4, slotSourceIds: [scope.id, null, null, endoscope.id], activeSlotIndex: 3 });
    handleSelectLayout(2);
    await settle();
    expect(workspace()).toMatchObject({ layoutMode: 2, slotSourceIds: [scope.id, endoscope.id, null, null], activeSlotIndex: 1 });
    expect(sources().currentSource?.id).toBe(endoscope.id);
    handleSelectLayout(2);
    expect(core.events("layout_changed")).toEqual([{ layout: "2" }]);
  });

  it("deleting a saved stream restores the list, says so and answers false when the core refuses", async () => {
    const entry = { sourceId: "door", displayName: "Door", url: "rtsp://127.0.0.1:8554/live", auth: null, lastConnectedAt: "x" };
    patchWorkspace({ savedSources: [entry], slotSourceIds: ["door", null, null, null] });
    core.respond("remove_rtsp_history", () => Promise.reject({ code: "X", message: "disk full" }));
    await expect(handleDeleteSavedSource("door")).resolves.toBe(false);
    expect(workspace().savedSources).toEqual([entry]);
    expect(workspace().slotSourceIds[0]).toBeNull();
    expect(workspace().toast).toBe("Unable to delete this saved stream. Please try again.");
    core.respond("remove_rtsp_history", () => []);
    await expect(handleDeleteSavedSource("door")).resolves.toBe(true);
    expect(workspace().savedSources).toEqual([]);
  });
});

describe("hot-plug and device loss", () => {
  it("a plugged-in camera goes into the first free slot, which becomes active, and connects", async () => {
    patchWorkspace({ layoutMode: 2, slotSourceIds: [scope.id, null, null, null] });
    await handleSourceAttached({ sourceId: endoscope.id, sourceType: "uvc" });
    await settle();
    expect(workspace()).toMatchObject({ slotSourceIds: [scope.id, endoscope.id, null, null], activeSlotIndex: 1 });
    expect(core.sent("open_uvc_source")).toEqual([{ sourceId: endoscope.id }]);
    expect(logLines(core, "hotplug/attach")).toEqual(['source="uvc:index:1" name="Endoscope"']);
  });

  it("a camera plugged in while layout 1 shows another connects out of sight; the controls stay on the one shown", async () => {
    await handleSelectSource(scope.id);
    await settle();
    await handleSourceAttached({ sourceId: endoscope.id, sourceType: "uvc" });
    await settle();
    expect(workspace()).toMatchObject({ layoutMode: 1, slotSourceIds: [scope.id, endoscope.id, null, null], activeSlotIndex: 0 });
    expect(sources().currentSource?.id).toBe(scope.id);
    expect(sources().currentSession?.sourceId).toBe(scope.id);
    expect(usePreviewStore.getState().handle?.sessionId).toBe("uvc-1");
    expect(connection(endoscope.id)).toMatchObject({ previewState: "ready", session: { sourceId: endoscope.id } });
    // The layout that shows it leaves the active slot where it was.
    handleSelectLayout(2);
    expect(workspace().activeSlotIndex).toBe(0);
  });

  it("unplugging the current camera brings a replacement that stood out of sight into the freed slot", async () => {
    patchWorkspace({ slotSourceIds: [null, endoscope.id, null, null] });
    await handleSelectSource(scope.id);
    await settle();
    core.listed = [endoscope];
    await handleSourceDetached({ sourceId: scope.id, sourceType: "uvc" });
    await settle();
    expect(workspace()).toMatchObject({ slotSourceIds: [endoscope.id, null, null, null], activeSlotIndex: 0 });
    expect(sources().currentSource?.id).toBe(endoscope.id);
    expect(workspace().toast).toBe('"Bench Scope" was unplugged. "Endoscope" now shows in its slot.');
  });

  it("unplugging the current camera while it records tells the loss, the stored recording and the replacement", async () => {
    await recordingPageCamera();
    core.listed = [endoscope];
    await handleSourceDetached({ sourceId: scope.id, sourceType: "uvc" });
    await settle();
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(workspace().toast).toBe(
      '"Bench Scope" was unplugged while recording. Recording saved to your media folder. "Endoscope" now shows in its slot.',
    );
  });

  it("a camera plugged in while recording only refreshes the list; other event types are ignored", async () => {
    useRecordingStore.getState().setState("recording");
    await handleSourceAttached({ sourceId: endoscope.id, sourceType: "uvc" });
    await handleSourceAttached({ sourceId: "r", sourceType: "rtsp" });
    expect(core.commands()).toEqual(["list_sources"]);
  });

  it("unplugging the current camera puts the replacement into the freed active slot and connects it there", async () => {
    patchWorkspace({ layoutMode: 2 });
    await handleSelectSource(scope.id);
    await settle();
    core.listed = [endoscope];
    await handleSourceDetached({ sourceId: scope.id, sourceType: "uvc" });
    await settle();
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-1" }]);
    expect(workspace()).toMatchObject({ slotSourceIds: [endoscope.id, null, null, null], activeSlotIndex: 0 });
    expect(sources().currentSource?.id).toBe(endoscope.id);
    expect(connection(endoscope.id)).toMatchObject({ previewState: "ready" });
    expect(logLines(core, "hotplug/detach")).toEqual(['source="uvc:index:0"']);
  });

  it("unplugging a camera that is not current drops its connection without closing a session", async () => {
    patchWorkspace({ layoutMode: 2, slotSourceIds: [scope.id, endoscope.id, null, null] });
    sources().upsertConnection(endoscope.id, { previewState: "disconnected" });
    core.listed = [scope];
    await handleSourceDetached({ sourceId: endoscope.id, sourceType: "uvc" });
    expect(workspace().slotSourceIds).toEqual([scope.id, null, null, null]);
    expect(connection(endoscope.id)).toBeUndefined();
    expect(core.sent("close_source")).toEqual([]);
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "false" }]);
    expect(workspace().toast).toBe('"Endoscope" was unplugged.');
  });

  it("unplugging a camera that records in a slot not current stops and stores its recording and says so", async () => {
    patchWorkspace({ layoutMode: 2 });
    await recordingPageCamera();
    // Another slot is current; the recording stays with the camera in slot 1.
    patchWorkspace({ slotSourceIds: [scope.id, endoscope.id, null, null] });
    handleSelectSlot(1);
    await settle();
    expect(sources().currentSource?.id).toBe(endoscope.id);
    core.listed = [endoscope];
    await handleSourceDetached({ sourceId: scope.id, sourceType: "uvc" });
    await settle();
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(useRecordingStore.getState()).toMatchObject({ state: "idle", recordingHandle: null });
    expect(workspace().recordingRuntime).toBeNull();
    expect(connection(scope.id)).toBeUndefined();
    expect(workspace().slotSourceIds).toEqual([null, endoscope.id, null, null]);
    expect(workspace().toast).toBe('"Bench Scope" was unplugged while recording. Recording saved to your media folder.');
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "true" }]);
  });

  it("a page camera whose track ends turns disconnected and its recording is stored", async () => {
    const camera = await recordingPageCamera();
    camera.end();
    camera.end();
    await settle();
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-1" }]);
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(connection(scope.id)).toMatchObject({
      previewState: "disconnected",
      session: null,
      lastError: { code: "CAMERA_DEVICE_LOST", message: "The active preview device was disconnected while Tarnivell was running." },
    });
    expect(workspace().toast).toBe("Recording saved to your media folder.");
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "true" }]);
    expect(logLines(core, "preview/device-loss")).toEqual(['source="Bench Scope" session="uvc-1" recording="recording"']);
  });
});
