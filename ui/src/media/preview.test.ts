import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SourceInfo } from "../bridge/types";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import { bytesToBase64, blobToBase64 } from "./base64";
import {
  buildVideoConstraints,
  describeCameraFailure,
  findVideoInputDevice,
  openBrowserPreview,
  pickRecorderMimeType,
  snapshotMimeType,
  handOverPieceBytes,
  handOverPiecesInFlight,
  startBrowserRecorder,
  usesBrowserMedia,
  waitForFirstFrame,
} from "./preview";

// jsdom has no cameras, video playback or recorder: these stand-ins reproduce the
// situations Chromium cannot be made to produce on demand (a frame that never comes,
// a recorder that fails while stopping, one that never delivers data).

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

let videos: HTMLVideoElement[] = [];
beforeEach(() => {
  videos = [];
  const create = document.createElement.bind(document);
  vi.spyOn(document, "createElement").mockImplementation(((tag: string) => {
    const element = create(tag);
    if (tag === "video") videos.push(element as HTMLVideoElement);
    return element;
  }) as typeof document.createElement);
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
  vi.spyOn(console, "info").mockImplementation(() => undefined);
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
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

class FakeRecorder extends EventTarget {
  static supported: string[] = [];
  static instances: FakeRecorder[] = [];
  static isTypeSupported(type: string) {
    return FakeRecorder.supported.includes(type);
  }
  state: "inactive" | "recording" = "inactive";
  mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  stopCalls = 0;
  requestDataCalls = 0;
  // What a requestData() delivers; nothing by default, like an encoder not yet started.
  onRequestData: (() => void) | null = null;
  constructor(_stream: MediaStream, options?: { mimeType?: string }) {
    super();
    this.mimeType = options?.mimeType ?? "";
    FakeRecorder.instances.push(this);
  }
  start() {
    this.state = "recording";
  }
  stop() {
    this.stopCalls += 1;
    this.state = "inactive";
  }
  requestData() {
    this.requestDataCalls += 1;
    this.onRequestData?.();
  }
  deliver(bytes: number[]) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }
}

describe("recording", () => {
  let clock = 0;
  beforeEach(() => {
    FakeRecorder.supported = ["video/webm;codecs=vp8,opus", "video/webm"];
    FakeRecorder.instances = [];
    vi.stubGlobal("MediaRecorder", FakeRecorder);
    clock = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
  });
  afterEach(() => vi.unstubAllGlobals());

  // jsdom never renders a frame; failing the poster's element settles the poster at once.
  function startRecorder() {
    const recorder = startBrowserRecorder(fakeStream().stream);
    videos[0].dispatchEvent(new Event("error"));
    return recorder;
  }

  it("picks the first supported type, else the recorder's own choice", () => {
    expect(pickRecorderMimeType()).toBe("video/webm;codecs=vp8,opus");
    FakeRecorder.supported = ["video/mp4", "video/webm"];
    expect(pickRecorderMimeType()).toBe("video/mp4");
    FakeRecorder.supported = [];
    expect(pickRecorderMimeType()).toBe("");
  });

  it("fails to start without a media recorder", () => {
    vi.stubGlobal("MediaRecorder", undefined);
    expect(() => startBrowserRecorder(fakeStream().stream)).toThrow(
      expect.objectContaining({
        code: "RECORDING_START_FAILED",
        message: "The current preview runtime does not support browser-side recording.",
      }),
    );
  });

  it.each([
    [400, 1],
    [1499, 1],
    [1500, 2],
    [2500, 3],
    [2600, 3],
    [0, 1],
  ])("a recording stopped after %d ms lasts %d s", async (elapsed, seconds) => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2, 3]);
    fake.deliver([]);
    clock += elapsed;
    const stopped = recorder.stop();
    // The recorder's flush after the stop request is not recorded time.
    clock += 900;
    fake.onstop?.();
    const capture = await stopped;
    expect(capture.durationSec).toBe(seconds);
    expect(capture.dataBase64).toBe("AQID");
    expect(capture.mimeType).toBe("video/webm;codecs=vp8,opus");
    // Without a poster frame the recording goes on without a poster.
    expect([capture.width, capture.height, capture.posterBase64]).toEqual([null, null, null]);
  });

  it("shares one result between repeated stops and stops the recorder once", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([9]);
    const first = recorder.stop();
    const second = recorder.stop();
    expect(second).toBe(first);
    fake.onstop?.();
    await first;
    expect(fake.stopCalls).toBe(1);
  });

  it("fails when the recorder fails while stopping", async () => {
    const recorder = startRecorder();
    const stopped = recorder.stop();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1]);
    fake.onerror?.();
    fake.onstop?.();
    await expect(stopped).rejects.toEqual({
      code: "RECORDING_WRITE_FAILED",
      message: "The embedded recording surface reported a runtime failure while Tarnivell was capturing video.",
      retryable: true,
    });
  });

  it("asks a recorder without data for it before stopping, and stops once it came", async () => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    let asked = 0;
    // The encoder has something only from the third request on.
    fake.onRequestData = () => {
      asked += 1;
      if (asked === 3) fake.deliver([5, 6]);
    };
    const stopped = recorder.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.requestDataCalls).toBe(3);
    expect(fake.stopCalls).toBe(1);
    // jsdom's FileReader runs on real timers.
    vi.useRealTimers();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "BQY=", durationSec: 1 });
  });

  it("fails a recorder that never delivers anything, after a bounded wait", async () => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    const stopped = recorder.stop();
    const outcome = expect(stopped).rejects.toEqual({
      code: "RECORDING_WRITE_FAILED",
      message: "The recording session ended before any media data could be finalized.",
      retryable: true,
    });
    await vi.advanceTimersByTimeAsync(1900);
    expect(fake.stopCalls).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.stopCalls).toBe(1);
    fake.onstop?.();
    await vi.advanceTimersByTimeAsync(100);
    await outcome;
    expect(fake.requestDataCalls).toBe(14);
  });

  it("takes a chunk that comes after the stop event", async () => {
    vi.useFakeTimers();
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    // Already ended by itself (the camera went away) before any chunk was delivered.
    fake.state = "inactive";
    const stopped = recorder.stop();
    await vi.advanceTimersByTimeAsync(300);
    vi.useRealTimers();
    fake.deliver([1, 2, 3]);
    await expect(stopped).resolves.toMatchObject({ dataBase64: "AQID" });
    expect(fake.requestDataCalls).toBe(0);
  });

  it("counts the delivered bytes and reports the budget of held bytes once", () => {
    const reached = vi.fn();
    const recorder = startBrowserRecorder(fakeStream().stream, { byteBudget: 5, onBudgetReached: reached });
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2]);
    fake.deliver([]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([2, 0]);
    fake.deliver([3, 4, 5]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([5, 1]);
    fake.deliver([6]);
    expect([recorder.recordedBytes(), reached.mock.calls.length]).toEqual([6, 1]);
  });

  // Resolves each piece at once and notes what it got.
  function collectingSink() {
    const got: { offset: number; bytes: number[] }[] = [];
    const sink = async (piece: Blob, offset: number) => {
      got.push({ offset, bytes: Array.from(new Uint8Array(await piece.arrayBuffer())) });
    };
    return { got, sink };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

  it("hands delivered data over in order while recording, and the stop carries only the rest", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([1, 2, 3]);
    const { got, sink } = collectingSink();
    recorder.handOver(sink);
    fake.deliver([4, 5]);
    await settle();
    expect(got).toEqual([
      { offset: 0, bytes: [1, 2, 3] },
      { offset: 3, bytes: [4, 5] },
    ]);
    expect([recorder.recordedBytes(), recorder.heldBytes()]).toEqual([5, 0]);
    const stopped = recorder.stop();
    // The recorder's last chunk, delivered by its stop, is handed over too.
    fake.deliver([6]);
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "", mimeType: "video/webm;codecs=vp8,opus" });
    expect(got.at(-1)).toEqual({ offset: 5, bytes: [6] });
    // After the stop nothing more is handed over.
    recorder.handOver(sink);
    fake.deliver([7]);
    await settle();
    expect(got).toHaveLength(3);
  });

  it("cuts a large chunk into pieces of the hand-over size", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    const offsets: [number, number][] = [];
    recorder.handOver(async (piece, offset) => {
      offsets.push([offset, piece.size]);
    });
    fake.ondataavailable?.({ data: new Blob([new Uint8Array(handOverPieceBytes * 2 + 5)]) });
    await settle();
    expect(offsets).toEqual([
      [0, handOverPieceBytes],
      [handOverPieceBytes, handOverPieceBytes],
      [handOverPieceBytes * 2, 5],
    ]);
    expect(recorder.heldBytes()).toBe(0);
  });

  it("keeps everything from a refused piece on, and the stop carries it all", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    let calls = 0;
    recorder.handOver(async () => {
      calls += 1;
      if (calls === 2) throw new Error("No space left on device");
    });
    fake.deliver([1, 2]);
    await settle();
    fake.deliver([3]);
    await settle();
    fake.deliver([4]);
    await settle();
    expect(calls).toBe(2);
    expect(recorder.heldBytes()).toBe(2);
    const stopped = recorder.stop();
    fake.onstop?.();
    await expect(stopped).resolves.toMatchObject({ dataBase64: "AwQ=" });
  });

  it("keeps a few pieces on their way at once, and a stop waits for every answer", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    // Like the core: pieces are written as they arrive, in order; only the answers wait.
    let took = 0;
    let full = false;
    const waiting: { offset: number; answer: () => void }[] = [];
    recorder.handOver(
      (piece, offset) =>
        new Promise<void>((resolve, reject) => {
          const ok = !full && offset === took;
          if (ok) took += piece.size;
          waiting.push({ offset, answer: () => (ok ? resolve() : reject(new Error("No space left on device"))) });
        }),
    );
    for (let i = 0; i < 6; i += 1) fake.deliver([i, i]);
    await settle();
    expect(waiting.map((w) => w.offset)).toEqual([0, 2, 4, 6].slice(0, handOverPiecesInFlight));
    const stopped = recorder.stop();
    fake.deliver([9]);
    fake.onstop?.();
    // An answer that comes first for a later piece is taken only after the earlier one.
    waiting[1].answer();
    await settle();
    expect(recorder.heldBytes()).toBe(13);
    waiting[0].answer();
    await settle();
    expect(recorder.heldBytes()).toBe(9);
    // The disk fills: the last piece is refused and travels with the stop.
    full = true;
    for (let next = 2; next < waiting.length; next += 1) {
      waiting[next].answer();
      await settle();
    }
    const captured = await stopped;
    expect(waiting.map((w) => w.offset)).toEqual([0, 2, 4, 6, 8, 10, 12]);
    expect(recorder.heldBytes()).toBe(1);
    expect(captured.dataBase64).toBe("CQ==");
  });

  it("finishes at once when the recorder already stopped", async () => {
    const recorder = startRecorder();
    const fake = FakeRecorder.instances[0];
    fake.deliver([7, 7]);
    fake.state = "inactive";
    await expect(recorder.stop()).resolves.toMatchObject({ dataBase64: "Bwc=" });
    expect(fake.stopCalls).toBe(0);
    expect(recorder.mimeType).toBe("video/webm;codecs=vp8,opus");
  });
});

describe("Base64 and snapshot types", () => {
  it.each([0, 1, 2, 3, 32767, 32768, 32769, 100_003])("encodes %d bytes like the standard alphabet", async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
    const expected = Buffer.from(bytes).toString("base64");
    expect(bytesToBase64(bytes)).toBe(expected);
    expect(await blobToBase64(new Blob([bytes]))).toBe(expected);
    expect(await blobToBase64(new Blob([bytes], { type: "video/webm;codecs=vp8,opus" }))).toBe(expected);
  });

  it.each([
    ["png", "image/png"],
    ["jpg", "image/jpeg"],
    ["jpeg", "image/jpeg"],
    ["PNG", "image/jpeg"],
    ["webp", "image/jpeg"],
  ])("snapshotMimeType(%s) is %s", (format, type) => {
    expect(snapshotMimeType(format)).toBe(type);
  });
});
