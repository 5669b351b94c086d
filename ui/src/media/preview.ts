import { BackendClient } from "../bridge/backendClient";
import { describeFailure, isPlatformError, makeAppError } from "../bridge/appError";
import { getDesktopBridge, isDesktopRuntime } from "../bridge/runtime";
import type { BrowserRecordingCapture, BrowserSnapshotCapture, PreviewHandle, SourceInfo } from "../bridge/types";
import { blobToBase64 } from "./base64";

// A local camera is opened, shown, snapshotted and recorded by the page itself; the core
// only stores the bytes it is handed.

export interface OutputProfile {
  resolution: string;
  fps: number | "" | null;
}

export type ConstraintStrength = "exact" | "ideal";

// Takes a piece of the recording that starts `offset` bytes into it; settles once the
// core holds it, rejects when it does not.
export type RecordingDataSink = (piece: Blob, offset: number) => Promise<void>;

export interface BrowserRecorder {
  mimeType: string;
  // Bytes the recorder has delivered so far.
  recordedBytes(): number;
  // Delivered bytes the page still holds (not handed over yet).
  heldBytes(): number;
  // From now on the delivered data goes to the sink while recording, one piece at a time,
  // so the stop carries only what is left. A failed hand-over ends it: from there the
  // page keeps the data and the stop carries it all.
  handOver(sink: RecordingDataSink): void;
  stop(): Promise<BrowserRecordingCapture>;
}

export interface BrowserRecorderOptions {
  // Once the bytes the page holds reach this many, onBudgetReached runs (once).
  byteBudget?: number;
  onBudgetReached?: () => void;
}

export interface PosterFrame {
  width: number | null;
  height: number | null;
  posterBase64: string | null;
}

const firstFrameTimeoutMs = 4000;
const renderableFrameTimeoutMs = 3000;
const recorderTimeSliceMs = 1000;
// The largest piece handed over in one call. Its Base64 travels as one bridge message,
// which the window's thread parses as JSON before the core sees it (about 50 ms a
// megabyte of text), and that thread also draws the page: a small piece keeps each hold
// within a frame or two.
export const handOverPieceBytes = 512 * 1024;
// Pieces on their way at once: the core writes them in the order sent, and a few in flight
// keep the bridge busy while the page is slow to come back to each answer.
export const handOverPiecesInFlight = 4;
// A recorder stopped very early may not have encoded anything yet: it is asked for
// its data in these steps, for at most this long, before the stop is let fail.
const emptyStopPollMs = 150;
const emptyStopWaitMs = 2000;
const HAVE_CURRENT_DATA = 2;

const permissionErrorNames = new Set(["NotAllowedError", "SecurityError", "PermissionDeniedError"]);
const busyErrorNames = new Set(["NotReadableError", "TrackStartError"]);

export const recorderMimeTypes = [
  "video/mp4;codecs=h264,aac",
  "video/mp4",
  "video/webm;codecs=vp9,opus",
  "video/webm;codecs=vp8,opus",
  "video/webm",
];

export function logBrowserPreview(stage: string, text: string): void {
  console.info(`[browser-preview:${stage}] ${text}`);
  if (isDesktopRuntime()) {
    try {
      void BackendClient.debugLog(`browser-preview/${stage}`, text).catch(() => undefined);
    } catch {
      // Logging never gets in the way of the camera.
    }
  }
}

// Chromium 102's OverconstrainedError is neither an Error nor a DOMException, but it
// has a name, a message and the constraint the camera could not meet.
export function describeCameraFailure(error: unknown): string | null {
  if (typeof error !== "object" || error === null) return describeFailure(error);
  const { name, message, constraint } = error as { name?: unknown; message?: unknown; constraint?: unknown };
  if (typeof name !== "string" || name === "") return describeFailure(error);
  const text = typeof message === "string" ? `${name}: ${message}` : name;
  return typeof constraint === "string" && constraint !== "" ? `${text.trimEnd()} (constraint: ${constraint})` : text;
}

function failureText(error: unknown): string {
  return describeCameraFailure(error) ?? "Unknown browser camera error.";
}

export function hasMediaDevices(): boolean {
  const devices = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
  return typeof devices?.getUserMedia === "function" && typeof devices?.enumerateDevices === "function";
}

export function isMacDesktopShell(): boolean {
  return getDesktopBridge() !== undefined && typeof navigator !== "undefined" && /mac/i.test(navigator.userAgent);
}

// The Linux shell's web view captures cameras the same way the Mac one does.
export function isLinuxDesktopShell(): boolean {
  return getDesktopBridge()?.platform === "linux";
}

export function usesBrowserMedia(source: SourceInfo): boolean {
  const uses = source.type === "uvc" && (isMacDesktopShell() || isLinuxDesktopShell()) && hasMediaDevices();
  if (uses) {
    const origin = typeof window === "undefined" ? "unknown" : window.location.origin;
    logBrowserPreview("route", `using browser media fallback for "${source.name}" origin="${origin}"`);
  }
  return uses;
}

export function normalizeDeviceLabel(label: string): string {
  return label.trim().toLowerCase();
}

export async function findVideoInputDevice(source: SourceInfo): Promise<MediaDeviceInfo | null> {
  const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((device) => device.kind === "videoinput");
  const indexed = /^uvc:index:(\d+)$/.exec(source.id.trim());
  if (indexed) {
    const position = Number(indexed[1]);
    if (Number.isSafeInteger(position) && position < inputs.length) return inputs[position];
  }
  const name = normalizeDeviceLabel(source.name);
  if (name) {
    const match = inputs.find((device) => {
      const label = normalizeDeviceLabel(device.label);
      return label === name || label.includes(name) || name.includes(label);
    });
    if (match) return match;
  }
  return inputs[0] ?? null;
}

function profileSize(profile: OutputProfile | null | undefined): [number, number] {
  const [width, height] = (profile?.resolution ?? "").split("x").map((part) => Number(part));
  return [width, height];
}

function profileFps(profile: OutputProfile | null | undefined): number | null {
  const fps = profile?.fps;
  return typeof fps === "number" && fps > 0 ? fps : null;
}

function deviceRequirement(device: MediaDeviceInfo | null): MediaTrackConstraints {
  // Before camera access is granted a web view may hide the ids; an empty id cannot be
  // required, so such a device is asked for like any camera.
  return device && device.deviceId ? { deviceId: { exact: device.deviceId } } : {};
}

export function buildVideoConstraints(
  device: MediaDeviceInfo | null,
  profile?: OutputProfile | null,
  strength: ConstraintStrength = "exact",
): MediaTrackConstraints | true {
  const constraints: MediaTrackConstraints = deviceRequirement(device);
  const [width, height] = profileSize(profile);
  if (width > 0 && height > 0) {
    constraints.width = { [strength]: width };
    constraints.height = { [strength]: height };
  }
  const fps = profileFps(profile);
  if (fps !== null) {
    constraints.frameRate = { [strength]: fps };
  }
  return Object.keys(constraints).length > 0 ? constraints : true;
}

export function describeTrackSettings(stream: MediaStream): string {
  const track = stream.getVideoTracks()[0];
  if (!track) return "track-settings=unavailable";
  const settings = track.getSettings();
  return `track-settings width=${settings.width ?? "?"} height=${settings.height ?? "?"} fps=${settings.frameRate ?? "?"}`;
}

export function stopMediaStream(stream: MediaStream | null | undefined): void {
  if (!stream) return;
  for (const track of stream.getTracks()) track.stop();
}

function hasFrameCallback(video: HTMLVideoElement): boolean {
  return typeof (video as { requestVideoFrameCallback?: unknown }).requestVideoFrameCallback === "function";
}

function makeHiddenVideo(stream: MediaStream): HTMLVideoElement {
  const video = document.createElement("video");
  video.autoplay = true;
  video.muted = true;
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  video.srcObject = stream;
  return video;
}

function release(video: HTMLVideoElement): void {
  try {
    video.pause();
  } catch {
    // an element that never played
  }
  video.srcObject = null;
}

export function waitForFirstFrame(stream: MediaStream, name: string): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    logBrowserPreview("bootstrap", `waiting for first renderable frame from "${name}"`);
    const track = stream.getVideoTracks()[0];
    const video = makeHiddenVideo(stream);
    let settled = false;

    const onEnded = () => {
      logBrowserPreview("error", `video track ended before preview became renderable for "${name}"`);
      fail("The camera stream ended before preview could start.");
    };
    const onMute = () => logBrowserPreview("track", `video track reported muted while waiting for "${name}"`);

    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      window.clearTimeout(timer);
      video.onloadedmetadata = null;
      video.onloadeddata = null;
      video.onplaying = null;
      video.onerror = null;
      track?.removeEventListener("ended", onEnded);
      track?.removeEventListener("mute", onMute);
      release(video);
      outcome();
    };
    const fail = (message: string) => settle(() => reject(makeAppError("CAMERA_OPEN_FAILED", message)));
    const succeed = (label: string) =>
      settle(() => {
        logBrowserPreview("render", `${label} confirmed for "${name}"`);
        resolve();
      });
    const play = () => {
      let attempt: Promise<void> | undefined;
      try {
        attempt = video.play();
      } catch (error) {
        logBrowserPreview("error", `video.play() failed for "${name}": ${describeFailure(error) ?? String(error)}`);
        return;
      }
      attempt
        ?.then(() => logBrowserPreview("play", `video.play() resolved for "${name}"`))
        .catch((error: unknown) =>
          logBrowserPreview("error", `video.play() failed for "${name}": ${describeFailure(error) ?? String(error)}`),
        );
    };

    const timer = window.setTimeout(
      () => fail("The camera stream opened, but no preview frame reached the embedded video surface in time."),
      firstFrameTimeoutMs,
    );
    track?.addEventListener("ended", onEnded);
    track?.addEventListener("mute", onMute);
    video.onloadedmetadata = () => {
      logBrowserPreview("metadata", `loadedmetadata for "${name}" size=${video.videoWidth}x${video.videoHeight}`);
      play();
    };
    video.onloadeddata = () => succeed("loadeddata");
    video.onplaying = () => {
      if (hasFrameCallback(video)) {
        video.requestVideoFrameCallback(() => succeed("video-frame"));
      } else {
        succeed("playing");
      }
    };
    video.onerror = () => fail("The embedded preview surface could not render the selected camera stream.");
    play();
  });
}

export async function openBrowserPreview(
  source: SourceInfo,
  sessionId: string,
  profile?: OutputProfile | null,
): Promise<{ handle: PreviewHandle; stream: MediaStream }> {
  if (!hasMediaDevices()) {
    throw new Error("Browser camera preview is not available in the current runtime.");
  }
  const device = await findVideoInputDevice(source);
  logBrowserPreview(
    "request",
    `requesting getUserMedia for "${source.name}" sourceId="${source.id}" preferredLabel="${device?.label ?? ""}" ` +
      `preferredDeviceId="${device?.deviceId ?? ""}" resolution="${profile?.resolution ?? ""}" fps="${profile?.fps ?? ""}"`,
  );

  const namesProfile = Boolean(profile?.resolution) || profileFps(profile) !== null;
  const deviceOnly = buildVideoConstraints(device, null);
  const candidates: [MediaTrackConstraints | true, string][] = [[buildVideoConstraints(device, profile, "exact"), "exact"]];
  if (namesProfile) candidates.push([buildVideoConstraints(device, profile, "ideal"), "ideal"]);
  candidates.push([deviceOnly, "device-only"]);

  let stream: MediaStream | null = null;
  let lastFailure: unknown = null;
  for (let index = 0; index < candidates.length && !stream; index += 1) {
    const [video, mode] = candidates[index];
    logBrowserPreview("request", `candidate=${index + 1} mode="${mode}"`);
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video, audio: false });
    } catch (error) {
      lastFailure = error;
      console.warn(error);
      logBrowserPreview("error", `candidate=${index + 1} ${failureText(error)}`);
      const name = isPlatformError(error) ? error.name : "";
      if (permissionErrorNames.has(name)) {
        throw makeAppError(
          "CAMERA_PERMISSION_DENIED",
          "Camera access was blocked by the current preview context. Allow Tarnivell to access the camera in the system settings, or add your user to the video group, then retry.",
        );
      }
      if (busyErrorNames.has(name)) {
        throw makeAppError("CAMERA_OPEN_FAILED", "The camera is busy or could not be started by the embedded preview surface.");
      }
    }
  }
  if (!stream) {
    throw makeAppError("CAMERA_OPEN_FAILED", failureText(lastFailure));
  }

  logBrowserPreview("success", `getUserMedia succeeded for "${source.name}" ${describeTrackSettings(stream)}`);
  try {
    await waitForFirstFrame(stream, source.name);
  } catch (error) {
    stopMediaStream(stream);
    throw error;
  }
  return {
    handle: { sessionId, transport: "browser-media", firstFrameDataUrl: null, streamUrl: null },
    stream,
  };
}

export function createCaptureVideo(stream: MediaStream): HTMLVideoElement {
  return makeHiddenVideo(stream);
}

export function waitForRenderableFrame(video: HTMLVideoElement): Promise<void> {
  const ready = () => video.videoWidth > 0 && video.videoHeight > 0 && video.readyState >= HAVE_CURRENT_DATA;
  if (ready()) return Promise.resolve();
  return new Promise<void>((resolve, reject) => {
    let settled = false;
    const events: [string, () => void][] = [];
    const settle = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      window.clearTimeout(timer);
      for (const [event, handler] of events) video.removeEventListener(event, handler);
      outcome();
    };
    const succeed = () => settle(resolve);
    const fail = (message: string) => settle(() => reject(makeAppError("CAMERA_OPEN_FAILED", message)));
    const onNextFrame = (otherwise: () => void) => {
      if (hasFrameCallback(video)) video.requestVideoFrameCallback(() => succeed());
      else otherwise();
    };
    const on = (event: string, handler: () => void) => {
      events.push([event, handler]);
      video.addEventListener(event, handler);
    };

    const timer = window.setTimeout(
      () => fail("The live preview stream did not produce a renderable frame in time."),
      renderableFrameTimeoutMs,
    );
    on("loadedmetadata", () => {
      if (ready()) succeed();
    });
    on("loadeddata", succeed);
    on("canplay", () => onNextFrame(succeed));
    on("playing", () =>
      onNextFrame(() => {
        if (video.readyState >= HAVE_CURRENT_DATA) succeed();
      }),
    );
    on("error", () => fail("The live preview stream could not be attached to the snapshot surface."));
    try {
      void video.play()?.catch(() => undefined);
    } catch {
      // a refused play is not a failure here
    }
  });
}

export function snapshotMimeType(format: string): "image/png" | "image/jpeg" {
  return format === "png" ? "image/png" : "image/jpeg";
}

function encodeCanvas(canvas: HTMLCanvasElement, type: string, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

export async function captureStreamSnapshot(stream: MediaStream, format: string): Promise<BrowserSnapshotCapture> {
  const video = createCaptureVideo(stream);
  try {
    await waitForRenderableFrame(video);
    const canvas = document.createElement("canvas");
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext("2d");
    if (!context) {
      throw makeAppError(
        "CAMERA_OPEN_FAILED",
        "The current runtime could not create an in-memory capture surface for snapshot export.",
      );
    }
    context.drawImage(video, 0, 0, canvas.width, canvas.height);
    const blob = await encodeCanvas(canvas, snapshotMimeType(format), 0.92);
    if (!blob) {
      throw makeAppError("CAMERA_OPEN_FAILED", "The preview frame could not be encoded into the requested snapshot format.");
    }
    return {
      dataBase64: await blobToBase64(blob),
      width: canvas.width || null,
      height: canvas.height || null,
    };
  } finally {
    release(video);
  }
}

// A poster is a nicety: whatever goes wrong, the recording goes on without one.
export async function capturePosterFrame(stream: MediaStream): Promise<PosterFrame> {
  const video = createCaptureVideo(stream);
  try {
    await waitForRenderableFrame(video);
    const width = video.videoWidth || null;
    const height = video.videoHeight || null;
    const canvas = document.createElement("canvas");
    const context = width && height ? ((canvas.width = width), (canvas.height = height), canvas.getContext("2d")) : null;
    if (!context || !width || !height) {
      return { width, height, posterBase64: null };
    }
    context.drawImage(video, 0, 0, width, height);
    const blob = await encodeCanvas(canvas, "image/jpeg", 0.86);
    return { width, height, posterBase64: blob ? await blobToBase64(blob) : null };
  } catch {
    return { width: null, height: null, posterBase64: null };
  } finally {
    release(video);
  }
}

export function pickRecorderMimeType(): string {
  if (typeof MediaRecorder === "undefined") {
    throw makeAppError("RECORDING_START_FAILED", "The current preview runtime does not support browser-side recording.");
  }
  return recorderMimeTypes.find((type) => MediaRecorder.isTypeSupported(type)) ?? "";
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function startBrowserRecorder(stream: MediaStream, options: BrowserRecorderOptions = {}): BrowserRecorder {
  const chosen = pickRecorderMimeType();
  const startedAt = performance.now();
  const recorder = chosen ? new MediaRecorder(stream, { mimeType: chosen }) : new MediaRecorder(stream);
  // The delivered chunks the core has not taken yet, in order (the first starts at
  // handedBytes); what the core took is let go.
  const chunks: Blob[] = [];
  let bytes = 0;
  let handedBytes = 0;
  // handedBytes and what is on its way to the core.
  let sentBytes = 0;
  let inFlight = 0;
  // Settles when every piece sent so far has been answered; answers are taken in the order
  // the pieces were sent.
  let answers: Promise<void> = Promise.resolve();
  let sink: RecordingDataSink | null = null;
  let budgetReported = false;
  let dataArrived: (() => void) | null = null;
  const heldBytes = () => bytes - handedBytes;

  // The next piece from `from` bytes past what the core took, within one chunk.
  const pieceAt = (from: number): Blob | null => {
    let at = from;
    for (const chunk of chunks) {
      if (at < chunk.size) return chunk.slice(at, Math.min(chunk.size, at + handOverPieceBytes));
      at -= chunk.size;
    }
    return null;
  };
  const taken = (size: number) => {
    handedBytes += size;
    let left = size;
    while (left > 0 && chunks.length > 0) {
      const first = chunks[0];
      if (first.size <= left) {
        left -= first.size;
        chunks.shift();
      } else {
        chunks[0] = first.slice(left);
        left = 0;
      }
    }
  };

  const pump = () => {
    while (sink && inFlight < handOverPiecesInFlight) {
      const piece = pieceAt(sentBytes - handedBytes);
      if (!piece) return;
      const to = sink;
      const offset = sentBytes;
      sentBytes += piece.size;
      inFlight += 1;
      const answer = to(piece, offset).then(
        () => null,
        (error: unknown) => error ?? new Error("refused"),
      );
      answers = answers.then(async () => {
        const refused = await answer;
        inFlight -= 1;
        if (refused === null) {
          taken(piece.size);
        } else if (sink === to) {
          // The core did not take it (nor, since it writes in order, any piece after it):
          // the page keeps everything from here for the stop.
          sink = null;
          logBrowserPreview(
            "recording",
            `hand-over stopped at ${handedBytes} bytes: ${describeFailure(refused) ?? String(refused)}`,
          );
        }
        if (!sink && inFlight === 0) sentBytes = handedBytes;
        pump();
      });
    }
  };

  recorder.ondataavailable = (event: BlobEvent) => {
    if (!event.data || event.data.size <= 0) return;
    chunks.push(event.data);
    bytes += event.data.size;
    dataArrived?.();
    pump();
    const budget = options.byteBudget;
    if (!budgetReported && budget !== undefined && budget > 0 && heldBytes() >= budget) {
      budgetReported = true;
      try {
        options.onBudgetReached?.();
      } catch {
        // the recorder keeps its data whatever the listener does
      }
    }
  };
  recorder.start(recorderTimeSliceMs);
  const poster = capturePosterFrame(stream);
  const recorderType = () => recorder.mimeType || chosen || "video/webm";

  const nextData = (ms: number) =>
    Promise.race([
      new Promise<void>((resolve) => {
        dataArrived = resolve;
      }),
      delay(ms),
    ]).finally(() => {
      dataArrived = null;
    });

  // A recorder that has delivered nothing yet is asked for its data, in rounds that
  // one stop shares, so the whole wait stays bounded.
  let waitRounds = Math.ceil(emptyStopWaitMs / emptyStopPollMs);
  const awaitFirstData = async () => {
    while (bytes === 0 && waitRounds > 0) {
      waitRounds -= 1;
      if (recorder.state === "recording") {
        try {
          recorder.requestData();
        } catch {
          // an engine that refuses the request is simply waited for
        }
      }
      await nextData(emptyStopPollMs);
    }
  };

  const finish = async (stoppedAt: number): Promise<BrowserRecordingCapture> => {
    if (bytes === 0) await awaitFirstData();
    // What the core has not taken yet goes the same way, piece by piece, so the page stays
    // responsive and no text of the whole size is made; only what the core refuses (and
    // the whole recording where nothing takes it) travels with the stop.
    for (;;) {
      pump();
      if (inFlight === 0) break;
      await answers;
    }
    sink = null;
    if (bytes === 0) {
      throw makeAppError("RECORDING_WRITE_FAILED", "The recording session ended before any media data could be finalized.");
    }
    const blob = new Blob(chunks, { type: recorderType() });
    let dataBase64: string;
    let frame: PosterFrame;
    try {
      [dataBase64, frame] = await Promise.all([blobToBase64(blob), poster]);
    } catch (error) {
      throw makeAppError(
        "RECORDING_WRITE_FAILED",
        isPlatformError(error) ? error.message : "The finalized recording blob could not be serialized for file export.",
      );
    }
    return {
      dataBase64,
      mimeType: blob.type || recorderType(),
      // Whole seconds, halves up, never below 1; measured up to the moment the stop was
      // asked for, so the recorder's flush and the encoding do not count as recorded time.
      durationSec: Math.max(1, Math.round((stoppedAt - startedAt) / 1000)),
      width: frame.width,
      height: frame.height,
      posterBase64: frame.posterBase64,
    };
  };

  let stopping: Promise<BrowserRecordingCapture> | null = null;
  const stop = () => {
    if (stopping) return stopping;
    const stoppedAt = performance.now();
    stopping = new Promise<BrowserRecordingCapture>((resolve, reject) => {
      let done = false;
      let ended = recorder.state === "inactive";
      let askedToStop = false;
      const complete = () => {
        if (done) return;
        done = true;
        finish(stoppedAt).then(resolve, reject);
      };
      recorder.onerror = () => {
        if (done) return;
        done = true;
        reject(
          makeAppError(
            "RECORDING_WRITE_FAILED",
            "The embedded recording surface reported a runtime failure while Tarnivell was capturing video.",
          ),
        );
      };
      recorder.onstop = () => {
        ended = true;
        if (askedToStop) complete();
      };
      const stopNow = () => {
        askedToStop = true;
        if (ended) complete();
        else recorder.stop();
      };
      // A very short recording may hold no data yet: ask for it before stopping.
      if (bytes === 0 && !ended) void awaitFirstData().then(stopNow);
      else stopNow();
    });
    return stopping;
  };

  const handOver = (next: RecordingDataSink) => {
    if (stopping) return;
    sink = next;
    pump();
  };

  return { mimeType: recorderType(), recordedBytes: () => bytes, heldBytes, handOver, stop };
}
