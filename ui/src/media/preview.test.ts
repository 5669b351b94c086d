import { afterEach, describe, expect, it, vi } from "vitest";
import type { SourceInfo } from "../bridge/types";
import { installFakeBridge } from "../testing/fakeBridge";
import { watchVideoElements } from "../testing/mediaFixtures";
import {
  buildVideoConstraints,
  describeCameraFailure,
  findVideoInputDevice,
  openBrowserPreview,
  usesBrowserMedia,
  waitForFirstFrame,
} from "./preview";

// jsdom has no cameras or video playback: these stand-ins reproduce the situations
// Chromium cannot be made to produce on demand (a frame that never comes, a camera that
// is busy or refused).

function device(label: string, deviceId = `id-${label}`, kind: MediaDeviceKind = "videoinput"): MediaDeviceInfo {
  return { label, deviceId, kind, groupId: "", toJSON: () => ({}) } as MediaDeviceInfo;
}

function source(id: string, name: string): SourceInfo {
  return { id, type: "uvc", name, connected: true, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
}

class FakeTrack extends EventTarget {
  readyState = "live";
  stop = vi.fn(() => {
    this.readyState = "ended";
  });
  getSettings() {
    return { width: 640, height: 480, frameRate: 20 };
  }
}

function fakeStream() {
  const track = new FakeTrack();
  const stream = {
    getVideoTracks: () => [track],
    getTracks: () => [track],
  } as unknown as MediaStream;
  return { stream, track };
}

function installMediaDevices(devices: MediaDeviceInfo[], getUserMedia: (c: MediaStreamConstraints) => Promise<MediaStream>) {
  const mediaDevices = { enumerateDevices: vi.fn(async () => devices), getUserMedia: vi.fn(getUserMedia) };
  Object.defineProperty(navigator, "mediaDevices", { value: mediaDevices, configurable: true });
  return mediaDevices;
}

function domError(name: string, message = "") {
  return new DOMException(message, name);
}

const videos = watchVideoElements();
afterEach(() => {
  Reflect.deleteProperty(navigator, "mediaDevices");
});

describe("findVideoInputDevice", () => {
  const three = [device("FaceTime HD Camera"), device("USB Microscope (0c45:6366)"), device("Endoscope")];
  it.each<[string, SourceInfo, MediaDeviceInfo[], string | null]>([
    ["an index picks the position whatever the labels", source("uvc:index:1", "Endoscope"), three, "USB Microscope (0c45:6366)"],
    ["an index with blanks around it", source(" uvc:index:2 ", "x"), three, "Endoscope"],
    ["an index out of range matches by label", source("uvc:index:7", "endoscope"), three, "Endoscope"],
    ["the label contains the name", source("usb-1", "USB Microscope"), three, "USB Microscope (0c45:6366)"],
    ["the name contains the label", source("usb-1", "Endoscope Pro 2"), three, "Endoscope"],
    ["a hidden label matches the first label-less input", source("usb-1", "USB Microscope"), [device(""), device("")], ""],
    ["nothing matches: the first input", source("usb-1", "Otoscope"), three, "FaceTime HD Camera"],
    ["only audio inputs: none", source("uvc:index:0", "Mic"), [device("Mic", "m", "audioinput")], null],
  ])("%s", async (_label, src, devices, expected) => {
    installMediaDevices([device("Speaker", "s", "audiooutput"), ...devices], async () => fakeStream().stream);
    const found = await findVideoInputDevice(src);
    expect(found?.label ?? null).toBe(expected);
  });
});

describe("buildVideoConstraints", () => {
  const cam = device("Cam", "abc");
  it.each<[string, MediaDeviceInfo | null, { resolution: string; fps: number | "" | null } | null, "exact" | "ideal", unknown]>([
    ["device and full profile, exact", cam, { resolution: "1920x1080", fps: 30 }, "exact", {
      deviceId: { exact: "abc" }, width: { exact: 1920 }, height: { exact: 1080 }, frameRate: { exact: 30 } }],
    ["ideal strength", cam, { resolution: "1280x720", fps: 60 }, "ideal", {
      deviceId: { exact: "abc" }, width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 60 } }],
    ["frame rate only", null, { resolution: "", fps: 15 }, "exact", { frameRate: { exact: 15 } }],
    ["a malformed size is left out", cam, { resolution: "wide", fps: null }, "exact", { deviceId: { exact: "abc" } }],
    ["nothing at all asks for any camera", null, null, "exact", true],
    ["an empty fps is none", null, { resolution: "0x0", fps: "" }, "exact", true],
    // Ids are hidden until access is granted, and an exact empty id matches no camera.
    ["a hidden device id is not required", device("", ""), null, "exact", true],
  ])("%s", (_label, dev, profile, strength, expected) => {
    expect(buildVideoConstraints(dev, profile, strength)).toEqual(expected);
  });
});

describe("openBrowserPreview", () => {
  it("fails with a platform error without media capture", async () => {
    await expect(openBrowserPreview(source("uvc:index:0", "Cam"), "s")).rejects.toThrow(
      "Browser camera preview is not available in the current runtime.",
    );
  });

  it("tries the device alone twice without a profile", async () => {
    const media = installMediaDevices([device("Cam", "abc")], async () => {
      throw domError("OverconstrainedError");
    });
    await expect(openBrowserPreview(source("uvc:index:0", "Cam"), "s")).rejects.toEqual({
      code: "CAMERA_OPEN_FAILED",
      message: "OverconstrainedError: ",
      retryable: true,
    });
    expect(media.getUserMedia.mock.calls).toEqual([
      [{ video: { deviceId: { exact: "abc" } }, audio: false }],
      [{ video: { deviceId: { exact: "abc" } }, audio: false }],
    ]);
  });

  it.each<[string, unknown, string, string]>([
    ["a busy camera", domError("NotReadableError", "Could not start video source"), "CAMERA_OPEN_FAILED",
      "The camera is busy or could not be started by the embedded preview surface."],
    ["a refusal", domError("SecurityError"), "CAMERA_PERMISSION_DENIED",
      "Camera access was blocked by the current preview context. Allow Tarnivell to access the camera in the system settings, or add your user to the video group, then retry."],
  ])("stops the ladder at once on %s", async (_label, failure, code, message) => {
    const media = installMediaDevices([device("Cam")], async () => {
      throw failure;
    });
    await expect(openBrowserPreview(source("uvc:index:0", "Cam"), "s", { resolution: "1920x1080", fps: 30 })).rejects.toEqual({
      code,
      message,
      retryable: true,
    });
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
  });

  it("describes a constraint failure that is not an Error by its name, message and constraint", async () => {
    // What Chromium 102 rejects with: a plain object of its own class, not an Error.
    const overconstrained = { name: "OverconstrainedError", message: "Cannot satisfy constraints", constraint: "width" };
    installMediaDevices([device("Cam")], async () => {
      throw overconstrained;
    });
    await expect(openBrowserPreview(source("uvc:index:0", "Cam"), "s", { resolution: "9999x9999", fps: 30 })).rejects.toEqual({
      code: "CAMERA_OPEN_FAILED",
      message: "OverconstrainedError: Cannot satisfy constraints (constraint: width)",
      retryable: true,
    });
    expect(describeCameraFailure({ name: "OverconstrainedError", constraint: "frameRate" })).toBe(
      "OverconstrainedError (constraint: frameRate)",
    );
    expect(describeCameraFailure({ name: "OverconstrainedError", message: "", constraint: "deviceId" })).toBe(
      "OverconstrainedError: (constraint: deviceId)",
    );
    expect(describeCameraFailure(domError("NotFoundError", "Requested device not found"))).toBe(
      "NotFoundError: Requested device not found",
    );
  });

  it("reports an unknown failure when the last one was not a platform error", async () => {
    installMediaDevices([], async () => {
      throw "weird";
    });
    await expect(openBrowserPreview(source("x", "Cam"), "s")).rejects.toMatchObject({ message: "Unknown browser camera error." });
  });

  it("stops the stream when the first frame never renders", async () => {
    vi.useFakeTimers();
    const { stream, track } = fakeStream();
    installMediaDevices([device("Cam")], async () => stream);
    const opening = openBrowserPreview(source("uvc:index:0", "Cam"), "s");
    const outcome = expect(opening).rejects.toEqual({
      code: "CAMERA_OPEN_FAILED",
      message: "The camera stream opened, but no preview frame reached the embedded video surface in time.",
      retryable: true,
    });
    await vi.advanceTimersByTimeAsync(3999);
    expect(track.stop).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(track.stop).toHaveBeenCalled();
    expect(videos[0].srcObject).toBeNull();
  });

  it("returns the handle once a frame has rendered, and logs through the bridge", async () => {
    const bridge = installFakeBridge({ debug_log: () => null });
    const { stream } = fakeStream();
    installMediaDevices([device("Cam", "abc")], async () => stream);
    const opening = openBrowserPreview(source("uvc:index:0", "Cam"), "uvc-1");
    await vi.waitFor(() => expect(videos).toHaveLength(1));
    videos[0].dispatchEvent(new Event("loadeddata"));
    const opened = await opening;
    expect(opened.handle).toEqual({ sessionId: "uvc-1", transport: "browser-media", firstFrameDataUrl: null, streamUrl: null });
    expect(opened.stream).toBe(stream);
    const lines = bridge.calls.map((c) => [c.args?.scope, c.args?.message]);
    expect(lines).toContainEqual([
      "browser-preview/success",
      'getUserMedia succeeded for "Cam" track-settings width=640 height=480 fps=20',
    ]);
    expect(lines).toContainEqual(["browser-preview/render", 'loadeddata confirmed for "Cam"']);
  });
});

describe("waitForFirstFrame", () => {
  it.each<[string, (video: HTMLVideoElement, track: FakeTrack) => void, string]>([
    ["the track ends", (_v, track) => track.dispatchEvent(new Event("ended")), "The camera stream ended before preview could start."],
    ["the element fails", (video) => video.dispatchEvent(new Event("error")),
      "The embedded preview surface could not render the selected camera stream."],
  ])("fails when %s", async (_label, act, message) => {
    const { stream, track } = fakeStream();
    const waiting = waitForFirstFrame(stream, "Cam");
    act(videos[0], track);
    await expect(waiting).rejects.toEqual({ code: "CAMERA_OPEN_FAILED", message, retryable: true });
  });

  it("only logs a muted track, and settles once", async () => {
    const bridge = installFakeBridge({ debug_log: () => null });
    const { stream, track } = fakeStream();
    const waiting = waitForFirstFrame(stream, "Cam");
    track.dispatchEvent(new Event("mute"));
    videos[0].dispatchEvent(new Event("loadeddata"));
    track.dispatchEvent(new Event("ended"));
    await expect(waiting).resolves.toBeUndefined();
    const scopes = bridge.calls.map((c) => c.args?.scope);
    expect(scopes).toContain("browser-preview/track");
    expect(scopes).not.toContain("browser-preview/error");
  });
});

describe("usesBrowserMedia", () => {
  it.each<[string, string | null, string, string, boolean]>([
    ["the Linux shell", "linux", "Mozilla/5.0 (X11; Linux x86_64)", "uvc", true],
    ["the Mac shell", "macos", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "uvc", true],
    ["an RTSP source", "linux", "Mozilla/5.0 (X11; Linux x86_64)", "rtsp", false],
    ["an ordinary browser", null, "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "uvc", false],
    ["another shell platform", "windows", "Mozilla/5.0 (Windows NT 10.0)", "uvc", false],
  ])("%s", (_label, platform, userAgent, type, expected) => {
    if (platform) {
      const bridge = installFakeBridge({ debug_log: () => null });
      bridge.platform = platform;
    }
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
    installMediaDevices([], async () => fakeStream().stream);
    expect(usesBrowserMedia({ ...source("uvc:index:0", "Cam"), type: type as "uvc" })).toBe(expected);
  });

  it("is false without media capture", () => {
    installFakeBridge();
    expect(usesBrowserMedia(source("uvc:index:0", "Cam"))).toBe(false);
  });
});
