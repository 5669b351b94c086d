import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useSourceStore } from "../stores/sourceStore";
import { closeRtspDialog } from "../dialogs/actions";
import { removeFakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import { installFakeCore, manualClock, mjpegHandle, settle, type FakeCore, type ManualClock } from "../testing/workspaceFixtures";
import { installWorkspaceReactions } from "./controller";
import {
  configureRelayWatch,
  relayFirstFrameDeadlineMs,
  relayLossAnswerMs,
  relayRecoveryGapMs,
  relayStalledError,
  relayViewerEnded,
  relayViewerFrame,
  relayViewerStarted,
  retryStalledRelay,
} from "./relayWatch";
import { handleToggleRecording, configureRecordingRuntime, systemClock } from "../capture/recording";
import { installRecordingWatch, recordingStatusEveryMs } from "../capture/recordingWatch";
import { useRecordingStore } from "../stores/recordingStore";
import { connectRtspSource } from "./rtspConnect";
import { currentPickerList } from "./connectionState";
import { workspace } from "./workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";

const sources = () => useSourceStore.getState();
const url = mjpegHandle("rtsp-1").streamUrl!;
const refused = { code: "RTSP_CONNECTION_FAILED", message: "Connection refused", retryable: true };
const unauthorized = { code: "RTSP_AUTH_FAILED", message: "Server returned 401 Unauthorized (authorization failed)", retryable: true };

let core: FakeCore;
let clock: ManualClock;
let uninstall: () => void;
// The core's single-frame capture, answered by each test when it wants.
let captures: { resolve(value: unknown): void; reject(error: unknown): void }[];

beforeEach(() => {
  resetStores();
  core = installFakeCore([]);
  clock = manualClock();
  configureRelayWatch({ clock });
  captures = [];
  core.respond("capture_preview_frame", () => new Promise((resolve, reject) => captures.push({ resolve, reject })));
  uninstall = installWorkspaceReactions();
});

afterEach(() => {
  uninstall();
  removeFakeBridge();
});

// A connect from the dialog that has started its preview and waits to see the camera.
async function connectFromDialog(address = "rtsp://admin:wrongpw@127.0.0.1:8554/test") {
  patchWorkspace({ isRtspModalOpen: true });
  const connecting = connectRtspSource({ url: address });
  await settle();
  expect(core.commands().slice(-2)).toEqual(["start_preview", "capture_preview_frame"]);
  // Wrapped: an async function would wait for a promise it returns.
  return { connecting };
}

const id = () => workspace().slotSourceIds[0]!;

describe("a connect checks that the camera answers", () => {
  it("a wrong password fails it with the core's classified error: the dialog stays open, nothing is saved", async () => {
    const { connecting } = await connectFromDialog();
    // The slot loads the stream under its connecting card; nothing counts it as connected.
    expect(sources().connections.get(id())).toMatchObject({ previewState: "connecting", previewHandle: { streamUrl: url } });
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(sources().sessionSourceIds()).toEqual([id()]);
    captures[0]!.reject(unauthorized);
    await connecting;
    expect(workspace()).toMatchObject({ isRtspModalOpen: true, isRtspSubmitting: false, rtspError: "RTSP authentication failed." });
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: unauthorized });
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(core.sent("stop_preview")).toEqual([{ sessionId: "rtsp-1" }]);
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
    expect(core.sent("upsert_rtsp_history")).toEqual([]);
    expect(core.events("rtsp_connect_failed")).toEqual([{ error_code: "RTSP_AUTH_FAILED" }]);

    // Cancelling leaves no placeholder behind, in the picker or in the slot.
    closeRtspDialog();
    expect(currentPickerList()).toEqual([]);
    expect(workspace().slotSourceIds).toEqual([null, null, null, null]);
  });

  it("a working camera is connected by its first picture, whatever the core's capture still does", async () => {
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    const viewing = relayViewerStarted(url);
    expect(viewing.load).toBe(true);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "connecting" });
    relayViewerFrame(url);
    await connecting;
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready" });
    viewing.stop();
    expect(workspace()).toMatchObject({ isRtspModalOpen: false, rtspError: null });
    expect(core.sent("upsert_rtsp_history")).toHaveLength(1);
    expect(sources().connectedSourceIds()).toEqual([id()]);
    // A late failure of the capture changes nothing.
    captures[0]!.reject(refused);
    await clock.advance(relayFirstFrameDeadlineMs * 2);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });
  });

  it("a capture that outlasts the core's wait leaves the decision to a watching viewer", async () => {
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    relayViewerStarted(url);
    captures[0]!.reject({ code: "RTSP_TIMEOUT", message: "The RTSP stream did not deliver the first frame in time.", retryable: true });
    await settle();
    expect(workspace().isRtspSubmitting).toBe(true);
    relayViewerFrame(url);
    await connecting;
    expect(workspace()).toMatchObject({ isRtspModalOpen: false, rtspError: null });
    expect(sources().connectedSourceIds()).toEqual([id()]);
  });

  it("a silent camera stays connecting until its viewer gives up, and fails as a time-out", async () => {
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    relayViewerStarted(url);
    captures[0]!.reject({ code: "RTSP_TIMEOUT", message: "The RTSP stream did not deliver the first frame in time.", retryable: true });
    await clock.advance(relayFirstFrameDeadlineMs - 1);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "connecting" });
    expect(sources().connectedSourceIds()).toEqual([]);
    await clock.advance(1);
    await connecting;
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: { code: "RTSP_TIMEOUT" } });
    expect(workspace()).toMatchObject({ isRtspModalOpen: true, rtspError: "The RTSP stream did not deliver the first frame in time." });
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
  });

  it("a viewer mounted again while it connects asks for the stream afresh, whose picture settles the connect", async () => {
    let starts = 0;
    core.respond("start_preview", (args) => {
      starts += 1;
      return { ...mjpegHandle(String(args?.sessionId)), streamUrl: `http://127.0.0.1:${5000 + starts}/rtsp-preview-rtsp-1.mjpeg` };
    });
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    const first = sources().connections.get(id())!.previewHandle!.streamUrl!;
    relayViewerStarted(first).stop();
    // The relay has served its one viewer: the one mounted again does not load it.
    expect(relayViewerStarted(first).load).toBe(false);
    await settle();
    const second = sources().connections.get(id())!.previewHandle!.streamUrl!;
    expect(second).not.toBe(first);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "connecting" });
    expect(relayViewerStarted(second).load).toBe(true);
    relayViewerFrame(second);
    await connecting;
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", previewHandle: { streamUrl: second } });
    expect(workspace().isRtspModalOpen).toBe(false);
    expect(core.sent("start_preview")).toHaveLength(2);
  });

  it("an address that is not an RTSP one is told as such, and nothing is opened or placed", async () => {
    patchWorkspace({ isRtspModalOpen: true });
    await connectRtspSource({ url: "http://127.0.0.1/x" });
    expect(workspace().rtspError).toBe("Enter a valid RTSP URL before attempting to connect.");
    expect(core.commands()).toEqual([]);
    expect(currentPickerList()).toEqual([]);
  });
});

describe("a stream watched after its connect", () => {
  async function watched() {
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    captures[0]!.resolve(mjpegHandle("rtsp-1"));
    await connecting;
    expect(workspace().isRtspModalOpen).toBe(false);
    return relayViewerStarted(url).stop;
  }

  it("that ends turns the slot failed with the camera's reason and ends the session", async () => {
    await watched();
    relayViewerFrame(url);
    relayViewerEnded(url);
    relayViewerEnded(url);
    await settle();
    expect(captures).toHaveLength(2);
    captures[1]!.reject(refused);
    await settle();
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: refused });
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
  });

  it("that broke off while its camera still answers starts a new stream and stays connected", async () => {
    await watched();
    relayViewerFrame(url);
    relayViewerEnded(url);
    await settle();
    captures[1]!.resolve(mjpegHandle("rtsp-1"));
    await settle();
    await clock.advance(relayLossAnswerMs);
    expect(core.sent("start_preview")).toHaveLength(2);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });
  });

  it("that never shows a picture in time is started once more, and then fails as a time-out though the camera answers", async () => {
    await watched();
    await clock.advance(relayFirstFrameDeadlineMs - 1);
    expect(captures).toHaveLength(1);
    await clock.advance(1);
    captures[1]!.resolve(mjpegHandle("rtsp-1"));
    await settle();
    expect(core.sent("start_preview")).toHaveLength(2);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });

    relayViewerStarted(url);
    await clock.advance(relayFirstFrameDeadlineMs);
    captures[2]!.resolve(mjpegHandle("rtsp-1"));
    await settle();
    expect(core.sent("start_preview")).toHaveLength(2);
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: { code: "RTSP_TIMEOUT" } });
  });

  it("whose viewer mounts again asks for a new stream at once, and watches it like the first", async () => {
    let starts = 0;
    core.respond("start_preview", (args) => {
      starts += 1;
      return { ...mjpegHandle(String(args?.sessionId)), streamUrl: `http://127.0.0.1:${6000 + starts}/rtsp-preview-rtsp-1.mjpeg` };
    });
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    const first = sources().connections.get(id())!.previewHandle!.streamUrl!;
    const leave = relayViewerStarted(first);
    relayViewerFrame(first);
    await connecting;
    // The layout hides the slot, then shows it again.
    leave.stop();
    expect(relayViewerStarted(first).load).toBe(false);
    await settle();
    expect(core.sent("start_preview")).toHaveLength(2);
    // The camera is not asked first: only the new stream's picture decides.
    expect(captures).toHaveLength(1);
    const second = sources().connections.get(id())!.previewHandle!.streamUrl!;
    expect(second).not.toBe(first);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });
    expect(relayViewerStarted(second).load).toBe(true);

    // Its picture never comes: past the limit that is "no picture", as for the first.
    await clock.advance(relayFirstFrameDeadlineMs);
    expect(captures).toHaveLength(2);
    captures[1]!.reject(refused);
    await settle();
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: refused });
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
  });
});

describe("a camera that stops sending while it is watched", () => {
  const timedOut = { code: "RTSP_TIMEOUT", message: "The RTSP stream did not deliver the first frame in time.", retryable: true };
  let starts: number;
  const streamUrl = () => sources().connections.get(id())!.previewHandle!.streamUrl!;

  // Connected and shown.
  async function shown() {
    starts = 0;
    core.respond("start_preview", (args) => {
      starts += 1;
      return { ...mjpegHandle(String(args?.sessionId)), streamUrl: `http://127.0.0.1:${7000 + starts}/rtsp-preview-rtsp-1.mjpeg` };
    });
    const { connecting } = await connectFromDialog("rtsp://127.0.0.1:8554/test");
    const first = streamUrl();
    relayViewerStarted(first);
    relayViewerFrame(first);
    await connecting;
    captures[0]!.resolve(mjpegHandle("rtsp-1"));
    await settle();
    return first;
  }

  // The relay breaks the stream off after its silence, and the core's capture says
  // nothing within the page's wait.
  async function stalled(first?: string) {
    const shownUrl = first ?? (await shown());
    relayViewerEnded(shownUrl);
    await settle();
    expect(captures).toHaveLength(2);
    await clock.advance(relayLossAnswerMs - 1);
    expect(sources().connectedSourceIds()).toEqual([id()]);
    await clock.advance(1);
    return shownUrl;
  }

  it("is out of the count with its card at once, keeps its session, and its next picture brings it back", async () => {
    const first = await stalled();
    expect(sources().connections.get(id())).toMatchObject({
      previewState: "disconnected",
      lastError: relayStalledError,
      session: { sessionId: "rtsp-1" },
    });
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(sources().sessionSourceIds()).toEqual([id()]);
    expect(core.sent("close_source")).toEqual([]);
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "rtsp", during_recording: "false" }]);
    // A new relay is tried at once, loaded under the card.
    expect(core.sent("start_preview")).toHaveLength(2);
    const second = streamUrl();
    expect(second).not.toBe(first);
    expect(relayViewerStarted(second).load).toBe(true);
    // The capture's own time-out says nothing the stall does not.
    captures[1]!.reject(timedOut);
    await settle();
    expect(sources().connections.get(id())).toMatchObject({ previewState: "disconnected", lastError: relayStalledError });
    relayViewerFrame(second);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", lastError: null, previewHandle: { streamUrl: second } });
    expect(sources().connectedSourceIds()).toEqual([id()]);
  });

  it("fails with the late reason when the camera now refuses, and ends its session", async () => {
    await stalled();
    captures[1]!.reject(refused);
    await settle();
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: refused });
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
    // Told once, when it stalled.
    expect(core.events("camera_disconnected")).toHaveLength(1);
  });

  it("tries again while its relays end without a picture, a second apart at least, until the camera refuses", async () => {
    await stalled();
    captures[1]!.reject(timedOut);
    const second = streamUrl();
    relayViewerStarted(second);
    relayViewerEnded(second);
    await settle();
    // The camera is asked; still silent, the next relay waits out the gap.
    expect(captures).toHaveLength(3);
    captures[2]!.reject(timedOut);
    await settle();
    expect(core.sent("start_preview")).toHaveLength(2);
    await clock.advance(relayRecoveryGapMs);
    expect(core.sent("start_preview")).toHaveLength(3);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "disconnected", session: { sessionId: "rtsp-1" } });

    // A relay that brings nothing at all is given up as the first one is, and tried again.
    const third = streamUrl();
    relayViewerStarted(third);
    await clock.advance(relayFirstFrameDeadlineMs);
    expect(captures).toHaveLength(4);
    captures[3]!.reject(refused);
    await settle();
    expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed", lastError: refused });
    expect(core.sent("start_preview")).toHaveLength(3);
  });

  it("takes Reconnect as a new try at once", async () => {
    await stalled();
    expect(core.sent("start_preview")).toHaveLength(2);
    expect(retryStalledRelay(id())).toBe(true);
    await settle();
    expect(core.sent("start_preview")).toHaveLength(3);
    relayViewerStarted(streamUrl());
    relayViewerFrame(streamUrl());
    expect(sources().connectedSourceIds()).toEqual([id()]);
    // A camera that sends is no longer one to try again.
    expect(retryStalledRelay(id())).toBe(false);
  });

  it("leaves its recording to the core's own connection, which stores it with its toast when it loses the camera", async () => {
    configureRecordingRuntime({ clock });
    const unwatch = installRecordingWatch(clock);
    let status = "recording";
    core.respond("get_recording_status", () => status);
    core.respond("stop_recording", () => ({ path: "/m/cam/1.mp4", durationSec: 14, finalized: true }));
    try {
      const first = await shown();
      await handleToggleRecording();
      expect(useRecordingStore.getState().state).toBe("recording");
      await stalled(first);
      expect(sources().connections.get(id())).toMatchObject({ previewState: "disconnected" });
      expect(core.events("camera_disconnected")).toEqual([{ source_type: "rtsp", during_recording: "true" }]);
      // The preview's loss ends nothing: the core's recording is asked, and still records.
      await clock.advance(recordingStatusEveryMs * 3);
      expect(core.sent("get_recording_status").length).toBeGreaterThanOrEqual(3);
      expect(core.sent("stop_recording")).toEqual([]);
      expect(useRecordingStore.getState().state).toBe("recording");
      // A late reason ends the session, and still not the recording.
      captures[1]!.reject(refused);
      await settle();
      expect(sources().connections.get(id())).toMatchObject({ session: null, previewState: "failed" });
      expect(core.sent("stop_recording")).toEqual([]);
      // Its own ffmpeg ended: it is stopped through the stop, stored and said.
      status = "failed";
      await clock.advance(recordingStatusEveryMs);
      expect(core.sent("stop_recording")).toEqual([{ recordingId: expect.stringMatching(/^recording-/) }]);
      expect(useRecordingStore.getState().state).toBe("idle");
      expect(workspace().toast).toBe("The camera stopped sending pictures, so the recording was stopped and saved to your media folder.");
      // Asked no more once it is stopped.
      const asked = core.sent("get_recording_status").length;
      await clock.advance(recordingStatusEveryMs * 3);
      expect(core.sent("get_recording_status")).toHaveLength(asked);
    } finally {
      unwatch();
      configureRecordingRuntime({ clock: systemClock });
    }
  });
});
