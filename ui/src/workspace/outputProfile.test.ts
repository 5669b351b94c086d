import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Capabilities } from "../bridge/types";
import * as preview from "../media/preview";
import { usePreviewStore } from "../stores/previewStore";
import { useSourceStore } from "../stores/sourceStore";
import { removeFakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import {
  benchCapabilities,
  fakeStream,
  installFakeCore,
  logLines,
  mjpegHandle,
  rtspSource,
  settle,
  uvcSource,
  type FakeCore,
} from "../testing/workspaceFixtures";
import { activateSource, disconnectSource } from "./connections";
import { installWorkspaceReactions } from "./controller";
import { handleExitFullscreen, handleToggleSlotFullscreen, handleToggleWorkspaceFullscreen, syncFullscreenState } from "./fullscreen";
import { followPictureSize, handleSelectFps, handleSelectResolution } from "./outputProfile";
import { workspace } from "./workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";

vi.mock("../media/preview", async (importOriginal) => {
  const original = await importOriginal<typeof import("../media/preview")>();
  return { ...original, openBrowserPreview: vi.fn() };
});

let core: FakeCore;
let uninstall: () => void;
const sources = () => useSourceStore.getState();

const door = rtspSource("door", "Door");
const scope = uvcSource("uvc:index:0", "Bench Scope");

function connected(source = door, stream: MediaStream | null = null) {
  const sessionId = source.type === "rtsp" ? "rtsp-1" : "uvc-1";
  const handle = stream
    ? { sessionId, transport: "browser-media", firstFrameDataUrl: null, streamUrl: null }
    : mjpegHandle(sessionId);
  sources().upsertSource(source);
  patchWorkspace({ slotSourceIds: [source.id, null, null, null], outputProfiles: { [source.id]: { resolution: "640x480", fps: 30 } } });
  sources().setCurrentSource(source);
  sources().upsertConnection(source.id, {
    session: { sessionId, sourceId: source.id, sourceType: source.type },
    capabilities: benchCapabilities,
    previewState: "ready",
    previewHandle: handle,
    browserStream: stream,
  });
}

beforeEach(async () => {
  vi.clearAllMocks();
  resetStores();
  core = installFakeCore([scope]);
  uninstall = installWorkspaceReactions();
});

afterEach(() => {
  uninstall();
  removeFakeBridge();
});

describe("changing the output profile", () => {
  it("the selection follows the current source's remembered profile", async () => {
    connected();
    await settle();
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["640x480", 30]);
  });

  it("an RTSP source restarts its preview at the new tier", async () => {
    connected();
    await settle();
    await handleSelectResolution("1280x720");
    await settle();
    expect(core.commands().filter((c) => c.endsWith("_preview"))).toEqual(["stop_preview", "start_preview"]);
    expect(core.sent("start_preview")).toEqual([{ sessionId: "rtsp-1", options: { mode: "fit", resolution: "1280x720", fps: 30 } }]);
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["1280x720", 30]);
    expect(workspace().outputProfiles.door).toEqual({ resolution: "1280x720", fps: 30 });
    expect(sources().connections.get("door")?.previewState).toBe("ready");
  });

  it("a failed tier switch restarts the previous tier and says so", async () => {
    connected();
    await settle();
    let starts = 0;
    core.respond("start_preview", (args) => {
      starts += 1;
      if (starts === 1) return Promise.reject({ code: "RTSP_TIMEOUT", message: "slow" });
      return mjpegHandle(String(args?.sessionId));
    });
    await handleSelectFps(15);
    await settle();
    expect(core.sent("start_preview").map((a) => a.options)).toEqual([
      { mode: "fit", resolution: "640x480", fps: 15 },
      { mode: "fit", resolution: "640x480", fps: 30 },
    ]);
    expect(workspace().toast).toBe("RTSP preview tier switch failed. Tarnivell restored the previous tier.");
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["640x480", 30]);
    expect(usePreviewStore.getState().state).toBe("ready");
    expect(logLines(core, "preview/reconfigure")).toEqual(['source="Door" rollback="applied" errorCode="RTSP_TIMEOUT"']);
  });

  it("when the rollback fails too the session ends, so the source no longer counts and Retry connects it afresh", async () => {
    connected();
    core.history = [{ sourceId: "door", displayName: "Door", url: "rtsp://10.0.0.2/live", auth: null, lastConnectedAt: "x" }];
    patchWorkspace({ savedSources: core.history });
    await settle();
    core.respond("start_preview", () => Promise.reject({ code: "RTSP_CONNECTION_FAILED", message: "refused" }));
    await handleSelectResolution("1280x720");
    await settle();
    expect(sources().connections.get("door")).toMatchObject({
      session: null,
      previewState: "failed",
      previewHandle: null,
      lastError: { code: "RTSP_CONNECTION_FAILED" },
    });
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(core.sent("close_source")).toEqual([{ sessionId: "rtsp-1" }]);
    expect(workspace().toast).toBe("The RTSP camera could not be reached on the current network.");
    expect(logLines(core, "preview/reconfigure")).toEqual([
      'source="Door" rollback="failed" errorCode="RTSP_CONNECTION_FAILED" fallbackError="refused"',
    ]);

    core.respond("start_preview", (args) => mjpegHandle(String(args?.sessionId)));
    await activateSource(door);
    expect(core.sent("open_rtsp_source")).toEqual([{ url: "rtsp://10.0.0.2/live", auth: null, sourceId: "door", displayName: "Door" }]);
    expect(sources().connections.get("door")).toMatchObject({ previewState: "ready", session: { sessionId: "rtsp-1" } });
  });

  // While the switch waits for the core, the source goes away or is connected anew: the
  // switch writes nothing, and the preview it started for the old session is stopped.
  it.each([
    ["disconnected", () => disconnectSource("door"), undefined],
    [
      "replaced by a new session",
      () =>
        sources().upsertConnection("door", {
          session: { sessionId: "rtsp-9", sourceId: "door", sourceType: "rtsp" },
          previewState: "ready",
          previewHandle: mjpegHandle("rtsp-9"),
        }),
      "rtsp-9",
    ],
  ])("a source %s while the switch waits is no ghost", async (_what, meanwhile, sessionAfter) => {
    connected();
    await settle();
    let answer: (handle: unknown) => void = () => undefined;
    core.respond("start_preview", () => new Promise((resolve) => (answer = resolve)));
    const switching = handleSelectResolution("1280x720");
    await settle();
    await meanwhile();
    const stopsBefore = core.sent("stop_preview").length;
    answer(mjpegHandle("rtsp-1"));
    await switching;
    await settle();
    const after = sources().connections.get("door");
    expect(after?.session?.sessionId).toBe(sessionAfter);
    if (after) expect(after.previewHandle?.streamUrl).toBe(mjpegHandle("rtsp-9").streamUrl);
    expect(sources().connectedSourceIds()).toEqual(sessionAfter ? ["door"] : []);
    expect(core.sent("stop_preview").slice(stopsBefore)).toEqual([{ sessionId: "rtsp-1" }]);
    expect(logLines(core, "preview/reconfigure")).toEqual([]);
  });

  it("a page camera stops its stream before it opens the new profile, so the camera can change its format", async () => {
    const old = fakeStream();
    const next = fakeStream({ width: 1280, height: 720, frameRate: 29.7 });
    connected(scope, old.stream);
    await settle();
    let stoppedFirst: boolean | null = null;
    vi.mocked(preview.openBrowserPreview).mockImplementation(async () => {
      stoppedFirst = vi.mocked(old.track.stop).mock.calls.length > 0;
      expect(sources().connections.get(scope.id)?.previewState).toBe("connecting");
      return { handle: { sessionId: "uvc-1", transport: "browser-media", firstFrameDataUrl: null, streamUrl: null }, stream: next.stream };
    });
    await handleSelectResolution("1280x720");
    await settle();
    expect(stoppedFirst).toBe(true);
    expect(vi.mocked(preview.openBrowserPreview).mock.calls.map((call) => call[2])).toEqual([{ resolution: "1280x720", fps: 30 }]);
    expect(next.track.stop).not.toHaveBeenCalled();
    expect(usePreviewStore.getState()).toMatchObject({ browserStream: next.stream, state: "ready" });
    expect(sources().connections.get(scope.id)).toMatchObject({ browserStream: next.stream, previewState: "ready" });
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["1280x720", 30]);
    expect(core.sent("start_preview")).toEqual([]);
  });

  it("a page camera that refuses the profile gets the previous one again and tells the user", async () => {
    const old = fakeStream({ width: 640, height: 480, frameRate: 30 });
    const again = fakeStream({ width: 640, height: 480, frameRate: 30 });
    connected(scope, old.stream);
    await settle();
    vi.mocked(preview.openBrowserPreview)
      .mockRejectedValueOnce({ name: "OverconstrainedError", message: "width" })
      .mockResolvedValueOnce({
        handle: { sessionId: "uvc-1", transport: "browser-media", firstFrameDataUrl: null, streamUrl: null },
        stream: again.stream,
      });
    await handleSelectResolution("1280x720");
    await settle();
    expect(old.track.stop).toHaveBeenCalled();
    expect(vi.mocked(preview.openBrowserPreview).mock.calls.map((call) => call[2])).toEqual([
      { resolution: "1280x720", fps: 30 },
      { resolution: "640x480", fps: 30 },
    ]);
    expect(usePreviewStore.getState()).toMatchObject({ browserStream: again.stream, state: "ready" });
    expect(usePreviewStore.getState().lastError).toMatchObject({ code: "CAMERA_OPEN_FAILED", message: "width" });
    expect(sources().connectedSourceIds()).toEqual([scope.id]);
    expect([workspace().selectedResolution, workspace().selectedFps]).toEqual(["640x480", 30]);
    expect(workspace().outputProfiles[scope.id]).toEqual({ resolution: "640x480", fps: 30 });
    expect(workspace().toast).toBe("Unable to open the selected camera source.");
    expect(logLines(core, "preview/reconfigure")).toEqual(['source="Bench Scope" rollback="applied" errorCode="CAMERA_OPEN_FAILED"']);
  });

  it("a page camera that opens neither profile ends its session with the failure", async () => {
    const old = fakeStream();
    connected(scope, old.stream);
    await settle();
    vi.mocked(preview.openBrowserPreview)
      .mockRejectedValueOnce({ name: "OverconstrainedError", message: "width" })
      .mockRejectedValueOnce({ name: "NotReadableError", message: "busy" });
    await handleSelectResolution("1280x720");
    await settle();
    expect(sources().connectedSourceIds()).toEqual([]);
    expect(sources().connections.get(scope.id)).toMatchObject({
      session: null,
      browserStream: null,
      previewState: "failed",
      lastError: { code: "CAMERA_OPEN_FAILED", message: "width" },
    });
    expect(core.sent("close_source")).toEqual([{ sessionId: "uvc-1" }]);
    expect(core.events("camera_disconnected")).toEqual([{ source_type: "usb", during_recording: "false" }]);
  });

  it("a page camera closed while its new profile opens leaves the new stream stopped", async () => {
    const old = fakeStream();
    const next = fakeStream();
    connected(scope, old.stream);
    await settle();
    let answer: (value: Awaited<ReturnType<typeof preview.openBrowserPreview>>) => void = () => {};
    vi.mocked(preview.openBrowserPreview).mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const switching = handleSelectResolution("1280x720");
    await settle();
    await disconnectSource(scope.id);
    answer({ handle: { sessionId: "uvc-1", transport: "browser-media", firstFrameDataUrl: null, streamUrl: null }, stream: next.stream });
    await switching;
    await settle();
    expect(next.track.stop).toHaveBeenCalled();
    expect(sources().connections.get(scope.id)?.browserStream ?? null).toBeNull();
    expect(vi.mocked(preview.openBrowserPreview)).toHaveBeenCalledTimes(1);
  });

  it("without a live preview the choice is only recorded", async () => {
    sources().setSources([scope]);
    sources().setCurrentSource(scope);
    patchWorkspace({ slotSourceIds: [scope.id, null, null, null] });
    await settle();
    await handleSelectResolution("640x480");
    await settle();
    expect(workspace().outputProfiles[scope.id]).toEqual({ resolution: "640x480", fps: 30 });
    expect(core.sent("start_preview")).toEqual([]);
  });
});

describe("full screen", () => {
  it("the workspace goes full screen through the shell, and a refusal changes nothing", async () => {
    patchWorkspace({ fullscreenSlotIndex: 1 });
    await handleToggleWorkspaceFullscreen();
    expect(core.window.setFullscreen).toHaveBeenCalledWith(true);
    expect(workspace()).toMatchObject({ isWorkspaceFullscreen: true, fullscreenSlotIndex: null });
    vi.mocked(core.window.setFullscreen).mockRejectedValueOnce(new Error("denied"));
    await handleToggleWorkspaceFullscreen();
    expect(workspace().isWorkspaceFullscreen).toBe(true);
    expect(logLines(core, "preview/fullscreen")).toEqual([
      'workspace window fullscreen next="true"',
      'workspace window fullscreen next="false"',
      'workspace window fullscreen failed="denied" next="false"',
    ]);
    expect(core.events("fullscreen_toggled")).toEqual([{ fullscreen_scope: "workspace" }]);
  });

  it("Escape leaves a slot's full screen first, then the workspace's", async () => {
    await handleToggleWorkspaceFullscreen(true);
    await handleToggleSlotFullscreen(2);
    expect(workspace()).toMatchObject({ isWorkspaceFullscreen: true, fullscreenSlotIndex: 2 });
    // Inside a full-screen workspace the window is already full screen.
    expect(vi.mocked(core.window.setFullscreen).mock.calls).toEqual([[true]]);
    await handleExitFullscreen();
    expect(workspace()).toMatchObject({ isWorkspaceFullscreen: true, fullscreenSlotIndex: null });
    await handleExitFullscreen();
    expect(workspace()).toMatchObject({ isWorkspaceFullscreen: false, fullscreenSlotIndex: null });
    expect(vi.mocked(core.window.setFullscreen).mock.calls).toEqual([[true], [false]]);
  });

  it("a slot alone takes the window full screen and gives it back", async () => {
    await handleToggleSlotFullscreen(0);
    await handleToggleSlotFullscreen(0);
    expect(vi.mocked(core.window.setFullscreen).mock.calls).toEqual([[true], [false]]);
    expect(core.events("fullscreen_toggled")).toEqual([{ fullscreen_scope: "slot" }, { fullscreen_scope: "slot" }]);
  });

  it("a sync answered after a newer full-screen request leaves that request alone", async () => {
    let answer: (full: boolean) => void = () => {};
    vi.mocked(core.window.isFullscreen).mockReturnValueOnce(new Promise<boolean>((resolve) => (answer = resolve)));
    const sync = syncFullscreenState();
    await handleToggleSlotFullscreen(0);
    answer(false);
    await sync;
    expect(workspace().fullscreenSlotIndex).toBe(0);
  });

  it.each([
    { case: "the window gets there", later: true, left: false },
    { case: "the window never does", later: false, left: true },
  ])("a window not yet full screen just after a request to enter is asked again: $case", async ({ later, left }) => {
    vi.useFakeTimers();
    try {
      await handleToggleWorkspaceFullscreen(true);
      // The window manager has not acted yet, or the last exit is reported late.
      await syncFullscreenState();
      expect(workspace().isWorkspaceFullscreen).toBe(true);
      vi.mocked(core.window.isFullscreen).mockResolvedValueOnce(later);
      await vi.advanceTimersByTimeAsync(3000);
      expect(workspace().isWorkspaceFullscreen).toBe(!left);
    } finally {
      await handleToggleWorkspaceFullscreen(false);
      vi.useRealTimers();
    }
  });

  it("leaving full screen by the system clears both flags at the next sync", async () => {
    patchWorkspace({ isWorkspaceFullscreen: true, fullscreenSlotIndex: 1 });
    vi.mocked(core.window.isFullscreen).mockResolvedValueOnce(true);
    await syncFullscreenState();
    expect(workspace().isWorkspaceFullscreen).toBe(true);
    await syncFullscreenState();
    expect(workspace()).toMatchObject({ isWorkspaceFullscreen: false, fullscreenSlotIndex: null });
  });
});

describe("a camera whose picture size changed in its settings", () => {
  const camera = (original: string, sizes: string[]): Capabilities => ({
    ...benchCapabilities,
    resolutions: sizes,
    fpsOptions: [15],
    streamProfiles: sizes.map((resolution) => ({ resolution, fpsOptions: [15] })),
    originalPreviewResolution: original,
    originalPreviewFps: 15,
  });
  const before = camera("640x480", ["640x480", "320x240"]);
  const after = camera("1280x720", ["1280x720", "640x360"]);

  it.each([
    { name: "shown at its original size: goes on at the new one", shown: "640x480", now: after, restart: "1280x720" },
    { name: "shown at a size no longer offered: the largest", shown: "320x240", now: after, restart: "1280x720" },
    { name: "the same original (another cause): nothing changes", shown: "640x480", now: before, restart: null },
  ])("$name", async ({ shown, now, restart }) => {
    connected();
    sources().upsertConnection(door.id, { capabilities: before });
    patchWorkspace({ outputProfiles: { [door.id]: { resolution: shown, fps: 15 } } });
    await settle();
    core.respond("get_source_capabilities", () => now);
    await followPictureSize(mjpegHandle("rtsp-1").streamUrl ?? "");
    await settle();
    expect(sources().connections.get(door.id)?.capabilities?.originalPreviewResolution).toBe(now.originalPreviewResolution);
    const started = core.sent("start_preview").map((args) => (args.options as { resolution: string }).resolution);
    expect(started).toEqual(restart ? [restart] : []);
    expect(workspace().selectedResolution).toBe(restart ?? shown);
  });
});
