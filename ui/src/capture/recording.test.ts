import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BrowserRecordingCapture, PreviewHandle } from "../bridge/types";
import * as recorder from "../media/recorder";
import { usePreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { removeFakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import {
  fakeStream,
  installFakeCore,
  logLines,
  manualClock,
  settle,
  uvcSource,
  rtspSource,
  type FakeCore,
  type ManualClock,
} from "../testing/workspaceFixtures";
import { resetActivePreview } from "../workspace/connections";
import { workspace } from "../workspace/workspaceStore";
import {
  configureRecordingRuntime,
  finishBeforeQuit,
  finishRecording,
  handleToggleRecording,
  installRecordingClock,
  recordingByteBudget,
  systemClock,
} from "./recording";

vi.mock("../media/recorder", async (importOriginal) => {
  const original = await importOriginal<typeof import("../media/recorder")>();
  return { ...original, startBrowserRecorder: vi.fn() };
});

const scope = uvcSource("uvc:index:0", "Bench Scope");
const recordingState = () => useRecordingStore.getState();
const captured: BrowserRecordingCapture = {
  dataBase64: "GkXfow==",
  mimeType: "video/webm;codecs=vp8,opus",
  durationSec: 3,
  width: 1280,
  height: 720,
  posterBase64: "/9j/",
};

let core: FakeCore;
let clock: ManualClock;
let recorderStop: ReturnType<typeof vi.fn>;
let recorderOptions: recorder.BrowserRecorderOptions | undefined;
let sink: recorder.RecordingDataSink | null = null;
let uninstallClock: () => void;

function ready(source = scope, handle?: PreviewHandle, stream: MediaStream | null = fakeStream().stream) {
  const sessionId = source.type === "rtsp" ? "rtsp-1" : "uvc-1";
  const session = { sessionId, sourceId: source.id, sourceType: source.type };
  useSourceStore.getState().setSources(source.type === "uvc" ? [source] : []);
  useSourceStore.getState().upsertSource(source);
  useSourceStore.getState().setCurrentSource(source);
  useSourceStore.getState().setCurrentSession(session);
  usePreviewStore.setState({
    state: "ready",
    browserStream: stream,
    handle: handle ?? { sessionId, transport: "browser-media", firstFrameDataUrl: null, streamUrl: null },
  });
}

function automation(enabled: boolean, startDelaySec: number, plannedDurationSec: number, maxRecordingDurationSec = 1800) {
  const current = useSettingsStore.getState().recordingAutomation;
  useSettingsStore.getState().hydrate({
    maxRecordingDurationSec,
    recordingAutomation: { ...current, enabled, startDelaySec, plannedDurationSec },
  });
}

beforeEach(() => {
  vi.clearAllMocks();
  resetStores();
  core = installFakeCore();
  clock = manualClock();
  configureRecordingRuntime({ clock, byteBudget: recordingByteBudget });
  recorderStop = vi.fn(async () => captured);
  sink = null;
  vi.mocked(recorder.startBrowserRecorder).mockImplementation((_stream, options) => {
    recorderOptions = options;
    return {
      mimeType: "video/webm",
      recordedBytes: () => 0,
      heldBytes: () => 0,
      handOver: (next: recorder.RecordingDataSink) => {
        sink = next;
      },
      stop: recorderStop as () => Promise<BrowserRecordingCapture>,
    };
  });
  uninstallClock = installRecordingClock();
});

afterEach(() => {
  uninstallClock();
  configureRecordingRuntime({ clock: systemClock });
  delete (globalThis as { __tarnivellRecordingByteBudget?: number }).__tarnivellRecordingByteBudget;
  removeFakeBridge();
});

describe("a page recording", () => {
  it("is stopped by its own camera whatever its preview shows, and is not started without a shown picture", async () => {
    ready();
    await handleToggleRecording();
    expect(recordingState().state).toBe("recording");
    // The camera's picture stopped (a network camera's stalled preview): the stop still stops.
    usePreviewStore.setState({ state: "disconnected" });
    await handleToggleRecording();
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(recordingState().state).toBe("idle");
    await handleToggleRecording();
    expect(core.sent("start_recording")).toHaveLength(1);
  });

  it("hands its data to the core under the recording's id while it records", async () => {
    ready();
    expect(sink).toBeNull();
    await handleToggleRecording();
    await sink?.({ size: 3, dataBase64: Promise.resolve("AQID") }, 0);
    await sink?.({ size: 1, dataBase64: Promise.resolve("BA==") }, 3);
    expect(core.sent("recording:append")).toEqual([
      { recordingId: "recording-1", offset: 0, mimeType: "video/webm", dataBase64: "AQID" },
      { recordingId: "recording-1", offset: 3, mimeType: "video/webm", dataBase64: "BA==" },
    ]);
  });

  it("starts, counts its clock from the overall start and stores the capture on the next toggle", async () => {
    ready();
    await handleToggleRecording();
    expect(core.sent("start_recording")).toEqual([{ sessionId: "uvc-1", options: {} }]);
    expect(recordingState()).toMatchObject({ state: "recording", recordingHandle: { recordingId: "recording-1" }, durationSec: 1 });
    expect(workspace().toast).toBe("Recording started.");
    expect(core.events("recording_started")).toEqual([{ source_type: "usb", resolution: "default", fps: "" }]);
    expect(recorderOptions?.byteBudget).toBe(256 * 1024 * 1024);
    // It ticks every second: at 2.5 s and at 3.6 s it shows the last tick.
    await clock.advance(2500);
    expect(recordingState().durationSec).toBe(2);
    await clock.advance(1100);
    expect(recordingState().durationSec).toBe(3);

    await handleToggleRecording();
    expect(core.sent("stop_recording")).toEqual([{ recordingId: "recording-1", browserCapture: captured }]);
    expect(core.commands().slice(-2)).toEqual(["stop_recording", "list_recent_media"]);
    expect(recordingState()).toMatchObject({ state: "idle", recordingHandle: null, durationSec: 0 });
    expect(workspace()).toMatchObject({ recordingRuntime: null, browserRecorder: null, toast: "Recording saved to your media folder." });
    expect(core.events("recording_stopped")).toEqual([{ source_type: "usb", duration_bucket: "lt_1m" }]);
    expect(clock.pending()).toBe(0);
    expect(logLines(core, "recording/toggle")).toEqual([
      'requested state="idle" preview="ready" session="uvc-1"',
      'recording started recordingId="recording-1" autoStopAtSec="1800"',
      'requested state="recording" preview="ready" session="uvc-1"',
      "finalizing active recording from manual toggle",
    ]);
  });

  it("an RTSP recording hands no capture over", async () => {
    ready(rtspSource("door", "Door"), { sessionId: "rtsp-1", transport: "mjpeg-stream", firstFrameDataUrl: null, streamUrl: "u" }, null);
    await handleToggleRecording();
    await handleToggleRecording();
    expect(vi.mocked(recorder.startBrowserRecorder)).not.toHaveBeenCalled();
    expect(core.sent("stop_recording")).toEqual([{ recordingId: "recording-1" }]);
  });

  it.each<[string, () => void, string, string]>([
    ["a local camera on the core's still frame", () => ready(scope, { sessionId: "uvc-1", transport: "first-frame", firstFrameDataUrl: "data:,", streamUrl: null }, null),
      "RECORDING_START_FAILED", "Recording requires the active browser-media preview stream."],
    ["the core refusing the start", () => {
      ready();
      core.respond("start_recording", () => Promise.reject({ code: "RECORDING_START_FAILED", message: "busy" }));
    }, "RECORDING_START_FAILED", "busy"],
  ])("a start that fails (%s) leaves no runtime and tells the user", async (_label, arrange, code, message) => {
    arrange();
    await handleToggleRecording();
    await settle();
    expect(recordingState()).toMatchObject({ state: "failed", recordingHandle: null, lastError: { code, message } });
    expect(workspace()).toMatchObject({ recordingRuntime: null, browserRecorder: null, toast: "Recording could not be started." });
    expect(core.events("recording_failed")).toEqual([{ source_type: "usb", error_code: code }]);
  });

  it("does nothing without a ready preview, or while a start or stop runs", async () => {
    ready();
    usePreviewStore.setState({ state: "connecting" });
    await handleToggleRecording();
    usePreviewStore.setState({ state: "ready" });
    useRecordingStore.getState().setState("stopping");
    await handleToggleRecording();
    expect(core.sent("start_recording")).toEqual([]);
    expect(logLines(core, "recording/toggle").filter((line) => line.startsWith("ignored"))).toEqual([
      "ignored because there is no active ready preview session",
      'ignored because recording transition is already in progress state="stopping"',
    ]);
  });

  it("ends by itself at the limit, counted from the overall start", async () => {
    automation(false, 0, 300, 60);
    ready();
    await handleToggleRecording();
    await clock.advance(59_999);
    expect(core.sent("stop_recording")).toEqual([]);
    await clock.advance(1);
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(workspace().toast).toBe("Recording reached the configured duration limit and was stopped automatically.");
  });

  it("is stopped and stored before the window closes; a stop on its way is waited for", async () => {
    ready();
    await handleToggleRecording();
    await finishBeforeQuit();
    expect(core.sent("stop_recording")).toEqual([{ recordingId: "recording-1", browserCapture: captured }]);
    expect(recordingState()).toMatchObject({ state: "idle", recordingHandle: null });

    await handleToggleRecording();
    let answer: (value: unknown) => void = () => undefined;
    core.respond("stop_recording", () => new Promise((resolve) => (answer = resolve)));
    const stopping = handleToggleRecording();
    let quitDone = false;
    const quit = finishBeforeQuit().then(() => (quitDone = true));
    await settle();
    expect(quitDone).toBe(false);
    answer({ path: "/media/recording-2.webm", durationSec: 1, finalized: true });
    await Promise.all([stopping, quit]);
    expect(core.sent("stop_recording")).toHaveLength(2);
    // Nothing recording: done at once.
    await finishBeforeQuit();
    expect(core.sent("stop_recording")).toHaveLength(2);
  });

  it("finishes once when the limit, the byte budget and the user's stop meet", async () => {
    ready();
    await handleToggleRecording();
    await Promise.all([finishRecording("auto-limit"), finishRecording("manual"), handleToggleRecording()]);
    recorderOptions?.onBudgetReached?.();
    await settle();
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(recorderStop).toHaveBeenCalledTimes(1);
  });

  it("the byte budget finishes the recording like the time limit, and the window may set a smaller one", async () => {
    (globalThis as { __tarnivellRecordingByteBudget?: number }).__tarnivellRecordingByteBudget = 4096;
    ready();
    await handleToggleRecording();
    expect(recorderOptions?.byteBudget).toBe(4096);
    recorderOptions?.onBudgetReached?.();
    await settle();
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(workspace().toast).toBe("Recording reached the configured duration limit and was stopped automatically.");
  });
});

describe("the timed workflow", () => {
  it("arms a delayed start, and a second toggle cancels it", async () => {
    automation(true, 10, 300);
    ready();
    await handleToggleRecording();
    expect(recordingState()).toMatchObject({ state: "starting", recordingHandle: null });
    expect(workspace().toast).toBe("Recording workflow armed. It will start in 10 seconds.");
    await handleToggleRecording();
    expect(recordingState().state).toBe("idle");
    expect(workspace().toast).toBe("Scheduled recording workflow canceled.");
    await clock.advance(20_000);
    expect(core.sent("start_recording")).toEqual([]);
  });

  it("starts after the delay and ends after the planned duration", async () => {
    automation(true, 10, 300);
    ready();
    await handleToggleRecording();
    await clock.advance(9_999);
    expect(core.sent("start_recording")).toEqual([]);
    await clock.advance(1);
    expect(recordingState().state).toBe("recording");
    await clock.advance(300_000);
    expect(core.sent("stop_recording")).toHaveLength(1);
    expect(workspace().toast).toBe("Scheduled recording workflow completed and saved.");
  });

  it.each<[string, number, number, number, number, number]>([
    ["a planned 3 s is raised to 5 s", 0, 3, 1800, 0, 5_000],
    ["a planned duration above the limit is cut to it", 0, 300, 60, 0, 60_000],
    ["a delay above the limit is cut to it", 100, 30, 60, 60_000, 30_000],
  ])("%s", async (_label, delay, planned, limit, startsAfter, endsAfter) => {
    automation(true, delay, planned, limit);
    ready();
    await handleToggleRecording();
    await clock.advance(startsAfter);
    expect(recordingState().state).toBe("recording");
    await clock.advance(endsAfter - 1);
    expect(core.sent("stop_recording")).toEqual([]);
    await clock.advance(1);
    expect(core.sent("stop_recording")).toHaveLength(1);
  });
});

describe("a finish that fails", () => {
  it("keeps the capture, and the next toggle hands it over again under the same id", async () => {
    ready();
    await handleToggleRecording();
    core.respond("stop_recording", () => Promise.reject({ code: "RECORDING_WRITE_FAILED", message: "No space left on device" }));
    await handleToggleRecording();
    expect(recordingState()).toMatchObject({ state: "failed", recordingHandle: { recordingId: "recording-1" }, lastError: { message: "No space left on device" } });
    // The cause, and that the recording is kept and what stores it.
    expect(workspace()).toMatchObject({
      recordingRuntime: null,
      toast:
        "The recording could not be stored: the disk of the media folder is full. It is kept: free some space, then press Store Recording to store it.",
    });
    expect(core.events("recording_failed")).toEqual([{ source_type: "usb", error_code: "RECORDING_WRITE_FAILED" }]);

    // The camera goes away meanwhile: the kept bytes do not go with it.
    resetActivePreview("uvc-1");
    useSourceStore.getState().setCurrentSession(null);
    core.respond("stop_recording", () => ({ path: "/m/1.webm", durationSec: 3, finalized: true }));
    await handleToggleRecording();
    expect(core.sent("stop_recording")).toEqual([
      { recordingId: "recording-1", browserCapture: captured },
      { recordingId: "recording-1", browserCapture: captured },
    ]);
    expect(recorderStop).toHaveBeenCalledTimes(1);
    expect(core.sent("start_recording")).toHaveLength(1);
    expect(workspace()).toMatchObject({ unsavedRecording: null, toast: "Recording saved to your media folder." });
    expect(recordingState().state).toBe("idle");
  });

  it("a recorder that fails to stop leaves nothing to hand over", async () => {
    ready();
    await handleToggleRecording();
    recorderStop.mockRejectedValue({ code: "RECORDING_WRITE_FAILED", message: "The recording session ended before any media data could be finalized." });
    await handleToggleRecording();
    expect(core.sent("stop_recording")).toEqual([]);
    expect(workspace().unsavedRecording).toBeNull();
    expect(recordingState()).toMatchObject({ state: "failed", recordingHandle: { recordingId: "recording-1" } });
  });

  it("a stop before the camera's first picture offers nothing to store, and says why", async () => {
    ready();
    await handleToggleRecording();
    core.respond("stop_recording", () =>
      Promise.reject({ code: "RECORDING_NO_PICTURE", message: "No picture arrived from the camera; nothing was recorded." }),
    );
    await handleToggleRecording();
    expect(workspace()).toMatchObject({ unsavedRecording: null, toast: "No picture arrived from the camera; nothing was recorded." });
    expect(recordingState()).toMatchObject({ state: "failed", lastError: { code: "RECORDING_NO_PICTURE" } });
  });

  it("a failed refresh of the recent media after storing is no failure", async () => {
    ready();
    await handleToggleRecording();
    core.respond("list_recent_media", () => Promise.reject("gone"));
    await handleToggleRecording();
    expect(recordingState().state).toBe("idle");
    expect(workspace().toast).toBe("Recording saved to your media folder.");
  });
});

describe("resetting the preview", () => {
  it("leaves a recording on another session running", async () => {
    ready();
    await handleToggleRecording();
    resetActivePreview("uvc-other");
    expect(recordingState().state).toBe("recording");
    expect(workspace().recordingRuntime?.sessionId).toBe("uvc-1");
    resetActivePreview("uvc-1");
    expect(recordingState().state).toBe("idle");
    expect(recorderStop).toHaveBeenCalled();
    expect(clock.pending()).toBe(0);
  });
});
