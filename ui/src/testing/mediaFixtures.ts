import { afterEach, beforeEach, vi } from "vitest";
import { removeFakeBridge } from "./fakeBridge";

// The video elements the page's capture code makes, in the order it made them, with
// playback stubbed (jsdom plays nothing) and the capture log kept off the console.
export function watchVideoElements(): HTMLVideoElement[] {
  const videos: HTMLVideoElement[] = [];
  beforeEach(() => {
    videos.length = 0;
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
  });
  return videos;
}
