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
  relayViewerEnded,
  relayViewerFrame,
  relayViewerStarted,
} from "./relayWatch";
import { connectRtspSource, currentPickerList } from "./connections";
import { patchWorkspace, workspace } from "./workspaceStore";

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
    // The picture is not held back: the slot shows the stream while the core is asked.
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready" });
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
    const stop = relayViewerStarted(url);
    relayViewerFrame(url);
    await connecting;
    stop();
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
    return relayViewerStarted(url);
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

  it("whose viewer came back after the relay served its one viewer is started afresh while the camera answers", async () => {
    const leave = await watched();
    relayViewerFrame(url);
    leave();
    relayViewerStarted(url);
    relayViewerEnded(url);
    await settle();
    captures[1]!.resolve(mjpegHandle("rtsp-1"));
    await settle();
    expect(core.sent("start_preview")).toHaveLength(2);
    expect(sources().connections.get(id())).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });
    expect(core.sent("close_source")).toEqual([]);
  });
});
