import { describeFailure, isPlatformError, makeAppError } from "../bridge/appError";
import { getDesktopBridge } from "../bridge/runtime";
import type { PreviewHandle, SourceInfo } from "../bridge/types";
import { hasFrameCallback, logBrowserPreview, makeHiddenVideo, releaseVideo } from "./shared";

// A local camera opened by the page: the device matched to the source, the constraints
// tried from the chosen profile down to the device alone, and the first frame waited for.

export interface OutputProfile {
  resolution: string;
  fps: number | "" | null;
}

export type ConstraintStrength = "exact" | "ideal";

const firstFrameTimeoutMs = 4000;

const permissionErrorNames = new Set(["NotAllowedError", "SecurityError", "PermissionDeniedError"]);
const busyErrorNames = new Set(["NotReadableError", "TrackStartError"]);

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
      releaseVideo(video);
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
