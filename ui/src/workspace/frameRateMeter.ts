// Counts presented frames in windows of at least 1.8 s and smooths the samples, so the
// chip's figure does not flicker with every late frame.

export const meterWindowMs = 1800;
const keep = 0.68;

export interface FrameRateMeter {
  // One presented frame at `now` (ms); the newly published rate when a window closed.
  frame(now: number): number | null;
}

export function publishRate(smoothed: number): number {
  return smoothed >= 10 ? Math.round(smoothed) : Math.round(smoothed * 10) / 10;
}

export function createFrameRateMeter(startedAt: number): FrameRateMeter {
  let windowStart = startedAt;
  let frames = 0;
  let smoothed: number | null = null;
  return {
    frame(now) {
      frames += 1;
      const elapsed = now - windowStart;
      if (elapsed < meterWindowMs) return null;
      const sample = (frames * 1000) / elapsed;
      smoothed = smoothed === null ? sample : keep * smoothed + (1 - keep) * sample;
      frames = 0;
      windowStart = now;
      return publishRate(smoothed);
    },
  };
}
