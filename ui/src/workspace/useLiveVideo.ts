import { useEffect, useState, type RefObject } from "react";
import { failureMessage, logLine } from "./debugLog";
import { createFrameRateMeter, type FrameRateMeter } from "./frameRateMeter";

const log = (message: string) => logLine("preview/video", message);

const performanceClock = () => performance.now();

// Binds the page's own camera stream to the stage's video element and measures the
// rate at which frames are presented. Returns the measured rate (none before the first
// sample). A refused play request or a video error is only logged: the stage keeps
// its state.
export function useLiveVideo(
  videoRef: RefObject<HTMLVideoElement | null>,
  stream: MediaStream | null,
  showLive: boolean,
  clock: () => number = performanceClock,
): number | null {
  const [rate, setRate] = useState<number | null>(null);

  useEffect(() => {
    const video = videoRef.current;
    if (!showLive) {
      if (video) {
        video.pause();
        video.srcObject = null;
      }
      setRate(null);
      return;
    }
    if (!video) {
      if (stream) log("preview stream is available, but the live video element is not mounted yet");
      return;
    }
    if (!stream) {
      log("preview stream cleared from live video element");
      video.pause();
      video.srcObject = null;
      setRate(null);
      return;
    }

    video.autoplay = true;
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;

    const describe = (name: string) =>
      `${name} size=${video.videoWidth}x${video.videoHeight} readyState=${video.readyState}`;
    const play = () => {
      let attempt: Promise<void>;
      try {
        attempt = Promise.resolve(video.play());
      } catch (error) {
        attempt = Promise.reject(error);
      }
      attempt.then(
        () => log(describe("play-resolved")),
        (error: unknown) => log(`play-rejected ${failureMessage(error)}`),
      );
    };

    let meter: FrameRateMeter | null = null;
    let pendingFrame: number | null = null;
    const onFrame = (now: number) => {
      if (!meter) return;
      const published = meter.frame(now);
      if (published !== null) setRate(published);
      pendingFrame = video.requestVideoFrameCallback(onFrame);
    };
    // Only where the element offers a per-frame callback; otherwise no rate is shown.
    const startMeter = () => {
      if (meter || typeof video.requestVideoFrameCallback !== "function") return;
      meter = createFrameRateMeter(clock());
      pendingFrame = video.requestVideoFrameCallback(onFrame);
    };

    const handlers: [string, () => void][] = [
      ["loadedmetadata", () => (log(describe("loadedmetadata")), play())],
      ["loadeddata", () => (log(describe("loadeddata")), startMeter())],
      ["canplay", () => (log(describe("canplay")), play())],
      ["playing", () => log(describe("playing"))],
      ["error", () => log("video element emitted error")],
    ];
    for (const [name, handler] of handlers) video.addEventListener(name, handler);
    log("attached preview stream to live video element");
    play();

    return () => {
      meter = null;
      for (const [name, handler] of handlers) video.removeEventListener(name, handler);
      if (pendingFrame !== null && typeof video.cancelVideoFrameCallback === "function") {
        video.cancelVideoFrameCallback(pendingFrame);
      }
      video.pause();
      if (video.srcObject === stream) video.srcObject = null;
    };
  }, [stream, showLive, videoRef, clock]);

  return rate;
}
