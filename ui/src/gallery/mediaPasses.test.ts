import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { fileInfo, mediaItem } from "../testing/galleryFixtures";
import {
  createMediaPasses,
  fileInfoAttemptLimit,
  needsRetry,
  retryDelayMs,
  thumbnailAttemptLimit,
  type MediaPassDeps,
  type PreviewMap,
} from "./mediaPasses";

// Lets every settled load run its continuation (a pass takes a few microtask turns).
async function settle(): Promise<void> {
  for (let i = 0; i < 40; i += 1) await Promise.resolve();
}

interface Pending<T> {
  path: string;
  resolve(value: T): void;
}

// Loaders that answer from a rule, or hold their answers until the test releases them.
interface Rules {
  thumbnail?: (path: string, call: number) => string | null;
  info?: (path: string, call: number) => MediaFileInfo | null;
  hold?: boolean;
}

function loaders(rules: Rules = {}) {
  const calls = { thumbnail: [] as string[], info: [] as string[], infoAt: [] as number[] };
  const held: Pending<string | null>[] = [];
  const deps: MediaPassDeps = {
    loadThumbnail(path) {
      calls.thumbnail.push(path);
      const n = calls.thumbnail.filter((p) => p === path).length;
      if (rules.hold) return new Promise((resolve) => held.push({ path, resolve }));
      return Promise.resolve(rules.thumbnail ? rules.thumbnail(path, n) : null);
    },
    loadFileInfo(path) {
      calls.info.push(path);
      calls.infoAt.push(Date.now());
      const n = calls.info.filter((p) => p === path).length;
      return Promise.resolve(rules.info ? rules.info(path, n) : null);
    },
  };
  return { deps, calls, held };
}

const jpeg = "data:image/jpeg;base64,AA";
const sizedImage = (path: string) => mediaItem(path, { width: 640, height: 480 });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

describe("the thumbnail pass", () => {
  it.each<[string, (path: string, call: number) => string | null, number, string | null, boolean]>([
    ["a thumbnail that keeps failing is fetched 6 times, then shows the fallback", () => null, 6, null, true],
    ["a picture on the third attempt ends the fetching", (_p, n) => (n === 3 ? jpeg : null), 3, jpeg, false],
    ["a picture at once", () => jpeg, 1, jpeg, false],
  ])("%s", async (_name, rule, expectedCalls, assetUrl, failed) => {
    const { deps, calls } = loaders({ thumbnail: rule });
    const passes = createMediaPasses(deps);
    passes.setItems([sizedImage("/m/cam/a.jpg")]);
    // In quick succession: no retry delay is needed for the thumbnails.
    await settle();
    expect(calls.thumbnail).toHaveLength(expectedCalls);
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    expect(calls.thumbnail).toHaveLength(expectedCalls);
    expect(passes.getState().previews["/m/cam/a.jpg"]).toEqual({ assetUrl, failed });
    expect(passes.thumbnailAttempts("/m/cam/a.jpg")).toBe(expectedCalls);
  });

  it("counts attempts for a blank path without calling the core", async () => {
    const { deps, calls } = loaders();
    const passes = createMediaPasses(deps);
    passes.setItems([sizedImage("  ")]);
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    // The loader itself answers "nothing" for a blank path; the pass still counts it.
    expect(passes.thumbnailAttempts("  ")).toBe(thumbnailAttemptLimit);
    expect(calls.thumbnail).toEqual(Array(thumbnailAttemptLimit).fill("  "));
  });

  it("drops the results of a pass superseded by a newer list, uncounted", async () => {
    const { deps, calls, held } = loaders({ hold: true });
    const passes = createMediaPasses(deps);
    const a = sizedImage("/m/cam/a.jpg");
    const b = sizedImage("/m/cam/b.jpg");
    passes.setItems([a]);
    passes.setItems([b, a]);
    expect(calls.thumbnail).toEqual(["/m/cam/a.jpg", "/m/cam/b.jpg", "/m/cam/a.jpg"]);
    held[0].resolve("data:image/jpeg;base64,OLD");
    await settle();
    expect(passes.getState().previews).toEqual({});
    expect(passes.thumbnailAttempts("/m/cam/a.jpg")).toBe(0);
    held[1].resolve("data:image/jpeg;base64,B");
    held[2].resolve("data:image/jpeg;base64,A");
    await settle();
    expect(passes.getState().previews).toEqual({
      "/m/cam/a.jpg": { assetUrl: "data:image/jpeg;base64,A", failed: false },
      "/m/cam/b.jpg": { assetUrl: "data:image/jpeg;base64,B", failed: false },
    });
    expect([passes.thumbnailAttempts("/m/cam/a.jpg"), passes.thumbnailAttempts("/m/cam/b.jpg")]).toEqual([1, 1]);
    expect(calls.thumbnail).toHaveLength(3);
  });

  it("stops for a picture the web view cannot draw, keeping its address", async () => {
    const { deps, calls } = loaders({ thumbnail: () => "data:image/jpeg;base64,BAD" });
    const passes = createMediaPasses(deps);
    passes.setItems([sizedImage("/m/cam/a.jpg")]);
    await settle();
    passes.markPreviewFailed("/m/cam/a.jpg");
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    const entry = passes.getState().previews["/m/cam/a.jpg"];
    expect(entry).toEqual({ assetUrl: "data:image/jpeg;base64,BAD", failed: true });
    expect(calls.thumbnail).toHaveLength(1);
  });

  it("drops entries of paths that left the list but keeps their attempt counts", async () => {
    const { deps, calls } = loaders();
    const passes = createMediaPasses(deps);
    const a = sizedImage("/m/cam/a.jpg");
    const b = sizedImage("/m/cam/b.jpg");
    passes.setItems([a, b]);
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    expect(calls.thumbnail).toHaveLength(2 * thumbnailAttemptLimit);
    passes.setItems([b]);
    expect(Object.keys(passes.getState().previews)).toEqual(["/m/cam/b.jpg"]);
    passes.setItems([a, b]);
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    // A path that returns keeps its count: no new fetches.
    expect(calls.thumbnail).toHaveLength(2 * thumbnailAttemptLimit);
    expect(passes.getState().previews["/m/cam/a.jpg"]).toBeUndefined();
  });
});

describe("the file-information pass", () => {
  it.each<[string, MediaItem]>([
    ["an image with width and height", sizedImage("/m/cam/a.jpg")],
    [
      "a video with width, height and a numeric duration",
      mediaItem("/m/cam/b.webm", { width: 640, height: 480, durationSec: 3 }),
    ],
  ])("never fetches for %s", async (_name, item) => {
    const { deps, calls } = loaders({ thumbnail: () => "data:image/jpeg;base64,AA" });
    const passes = createMediaPasses(deps);
    passes.setItems([item]);
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    expect(calls.info).toEqual([]);
  });

  it("retries on the tick, 800 ms apart, up to 6 attempts", async () => {
    // The first answer is stored (anything beats nothing), which restarts the pass at once.
    const { deps, calls } = loaders({
      thumbnail: () => "data:image/jpeg;base64,AA",
      info: (path) => fileInfo(path),
    });
    const passes = createMediaPasses(deps);
    const item = mediaItem("/m/cam/a.webm");
    passes.setItems([item]);
    await vi.advanceTimersByTimeAsync(20 * retryDelayMs);
    expect(calls.infoAt).toEqual([0, 0, 1, 2, 3, 4].map((n) => n * retryDelayMs));
    expect(passes.fileInfoAttempts(item.path)).toBe(fileInfoAttemptLimit);
    expect(passes.getState().retryTick).toBe(4);
    // The first answer is kept; the later ones did not improve it.
    expect(passes.getState().fileInfo[item.path]).toEqual(fileInfo(item.path));
  });

  it("stops once a result completes the item", async () => {
    const { deps, calls } = loaders({
      thumbnail: () => "data:image/jpeg;base64,AA",
      info: (path, n) => fileInfo(path, n >= 2 ? { width: 1280, height: 720, durationSec: 3.1 } : {}),
    });
    const passes = createMediaPasses(deps);
    const item = mediaItem("/m/cam/a.webm");
    passes.setItems([item]);
    await vi.advanceTimersByTimeAsync(20 * retryDelayMs);
    expect(calls.info).toHaveLength(2);
    expect(passes.getState().fileInfo[item.path].durationSec).toBe(3.1);
  });

  it("does not store a result for an item that left the list meanwhile", async () => {
    let release: (info: MediaFileInfo | null) => void = () => undefined;
    const passes = createMediaPasses({
      loadThumbnail: () => Promise.resolve("data:image/jpeg;base64,AA"),
      loadFileInfo: () => new Promise((resolve) => (release = resolve)),
    });
    const a = mediaItem("/m/cam/a.webm");
    passes.setItems([a]);
    passes.storeFileInfo("/m/gone.jpg", fileInfo("/m/gone.jpg"));
    release(fileInfo(a.path));
    await settle();
    expect(passes.getState().fileInfo).toEqual({ [a.path]: fileInfo(a.path) });
  });
});

describe("the retry tick", () => {
  it("restarts its timer on a further change before it fires", async () => {
    const { deps, calls } = loaders({ info: (path) => fileInfo(path) });
    const passes = createMediaPasses(deps);
    const a = mediaItem("/m/cam/a.webm");
    passes.setItems([a]);
    await vi.advanceTimersByTimeAsync(retryDelayMs - 100);
    // A new list 700 ms in: the tick waits another 800 ms from now.
    passes.setItems([a, sizedImage("/m/cam/b.jpg")]);
    await vi.advanceTimersByTimeAsync(retryDelayMs - 100);
    expect(passes.getState().retryTick).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(passes.getState().retryTick).toBe(1);
    expect(calls.info.filter((p) => p === a.path).length).toBeGreaterThanOrEqual(2);
  });

  it("stops while suspended and starts over on resume", async () => {
    const { deps, calls } = loaders({ info: (path) => fileInfo(path) });
    const passes = createMediaPasses(deps);
    passes.setItems([mediaItem("/m/cam/a.webm")]);
    await settle();
    passes.suspend();
    await vi.advanceTimersByTimeAsync(10 * retryDelayMs);
    expect(calls.info).toHaveLength(2);
    passes.resume();
    await vi.advanceTimersByTimeAsync(20 * retryDelayMs);
    expect(calls.info).toHaveLength(fileInfoAttemptLimit);
  });

  const a = mediaItem("/m/cam/a.jpg");
  const previews = (assetUrl: string | null): PreviewMap => ({ [a.path]: { assetUrl, failed: !assetUrl } });
  it.each<[string, PreviewMap, number, boolean]>([
    ["no attempt yet", {}, 0, false],
    ["one failed attempt", previews(null), 1, true],
    ["five failed attempts", previews(null), 5, true],
    ["all six attempts made", previews(null), 6, false],
    ["a picture", previews("data:image/png;base64,AA"), 2, false],
  ])("is due for a thumbnail with %s: %s", (_name, map, attempts, expected) => {
    const state = { items: [{ ...a, width: 1, height: 1 }], previews: map, fileInfo: {} };
    expect(needsRetry(state, new Map([[a.path, attempts]]), new Map())).toBe(expected);
  });
});
