import { BackendClient } from "../bridge/backendClient";
import { isDesktopRuntime } from "../bridge/runtime";

// What the preview, the snapshot encoding and the recorder share: their log line and the
// hidden video element they read a stream's frames from. A local camera is opened, shown,
// snapshotted and recorded by the page itself; the core only stores the bytes it is handed.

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

export function hasFrameCallback(video: HTMLVideoElement): boolean {
  return typeof (video as { requestVideoFrameCallback?: unknown }).requestVideoFrameCallback === "function";
}

export function makeHiddenVideo(stream: MediaStream): HTMLVideoElement {
  const video = document.createElement("video");
  video.autoplay = true;
  video.muted = true;
  video.playsInline = true;
  video.setAttribute("playsinline", "");
  video.srcObject = stream;
  return video;
}

export function releaseVideo(video: HTMLVideoElement): void {
  try {
    video.pause();
  } catch {
    // an element that never played
  }
  video.srcObject = null;
}
