import { makeAppError } from "../bridge/appError";
import type { BrowserSnapshotCapture } from "../bridge/types";
import { blobToBase64 } from "./base64";
import { pictureWorker } from "./pictureWorker";
import { hasFrameCallback, makeHiddenVideo, releaseVideo } from "./shared";

// A frame of a stream drawn on a canvas and encoded: the snapshot, and the recording's
// poster.

export interface PosterFrame {
  width: number | null;
  height: number | null;
  posterBase64: string | null;
}

const renderableFrameTimeoutMs = 3000;
const HAVE_CURRENT_DATA = 2;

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
    releaseVideo(video);
  }
}

// The poster's JPEG and its Base64 are made in a worker: on the page's thread the engine
// encodes a canvas in idle time and, when a busy page leaves none (a recording hands its
// data over all the time), all at once when its time is up, which held the page for
// hundreds of milliseconds at the stop of a 1080p recording; reading the result as a data
// URL builds its Base64 on the page's thread too. Where no worker can do it (or one
// failed), the page does.
const posterWorkerSource = `onmessage = async (event) => {
  const { id, bitmap, quality } = event.data;
  let base64 = null;
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    if (context) {
      context.drawImage(bitmap, 0, 0);
      const blob = await canvas.convertToBlob({ type: "image/jpeg", quality });
      const url = new FileReaderSync().readAsDataURL(blob);
      const start = url.indexOf(";base64,");
      if (start >= 0) base64 = url.slice(start + 8);
    }
  } catch {
    // base64 stays null: the page is told there is no poster
  }
  bitmap.close();
  postMessage({ id, base64 });
};`;

const posterWorker = pictureWorker<string>(posterWorkerSource, (reply) =>
  typeof reply.base64 === "string" ? reply.base64 : null,
);

// The JPEG of what the canvas holds, as Base64; null when it could not be made.
async function canvasJpegBase64(canvas: HTMLCanvasElement, quality: number): Promise<string | null> {
  const worker = posterWorker();
  if (worker) {
    const bitmap = await createImageBitmap(canvas);
    return worker.request({ bitmap, quality }, [bitmap]);
  }
  const blob = await encodeCanvas(canvas, "image/jpeg", quality);
  return blob ? blobToBase64(blob) : null;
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
    return { width, height, posterBase64: await canvasJpegBase64(canvas, 0.86) };
  } catch {
    return { width: null, height: null, posterBase64: null };
  } finally {
    releaseVideo(video);
  }
}
