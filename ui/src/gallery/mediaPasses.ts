import type { StoreApi } from "zustand";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { hasCompleteMetadata, improvesMetadata } from "./mediaRules";

// The gallery's background work while the panel lives: one pass fetching the missing
// thumbnails, one fetching missing file details, and a retry tick that restarts both
// while an item still lacks something after an unsuccessful attempt. A pass that is
// started again supersedes the running one, whose results are then dropped uncounted.

export const thumbnailAttemptLimit = 6;
export const fileInfoAttemptLimit = 6;
export const thumbnailSize = 640;
export const retryDelayMs = 800;

export interface MediaPreviewMeta {
  assetUrl: string | null;
  // The last attempt gave no picture, or the web view could not draw it.
  failed: boolean;
}

export type PreviewMap = Readonly<Record<string, MediaPreviewMeta>>;
export type FileInfoMap = Readonly<Record<string, MediaFileInfo>>;
export type AttemptCounts = ReadonlyMap<string, number>;

export interface MediaPassState {
  items: MediaItem[];
  previews: PreviewMap;
  fileInfo: FileInfoMap;
  retryTick: number;
}

const attemptsOf = (counts: AttemptCounts, path: string) => counts.get(path) ?? 0;

export function thumbnailCandidates(items: MediaItem[], previews: PreviewMap, attempts: AttemptCounts): MediaItem[] {
  return items.filter(
    (item) => !previews[item.path]?.assetUrl && attemptsOf(attempts, item.path) < thumbnailAttemptLimit,
  );
}

export function fileInfoCandidates(items: MediaItem[], fileInfo: FileInfoMap, attempts: AttemptCounts): MediaItem[] {
  return items.filter(
    (item) => !hasCompleteMetadata(item, fileInfo[item.path]) && attemptsOf(attempts, item.path) < fileInfoAttemptLimit,
  );
}

const retrying = (count: number, limit: number) => count >= 1 && count < limit;

export function needsRetry(
  state: Pick<MediaPassState, "items" | "previews" | "fileInfo">,
  thumbnailAttempts: AttemptCounts,
  fileInfoAttempts: AttemptCounts,
): boolean {
  return state.items.some(
    (item) =>
      (!state.previews[item.path]?.assetUrl &&
        retrying(attemptsOf(thumbnailAttempts, item.path), thumbnailAttemptLimit)) ||
      (!hasCompleteMetadata(item, state.fileInfo[item.path]) &&
        retrying(attemptsOf(fileInfoAttempts, item.path), fileInfoAttemptLimit)),
  );
}

// The entries of a map whose path is still listed; the same map when none was dropped.
export function pruneToItems<T>(map: Readonly<Record<string, T>>, items: MediaItem[]): Readonly<Record<string, T>> {
  const listed = new Set(items.map((item) => item.path));
  const keys = Object.keys(map);
  if (keys.every((path) => listed.has(path))) return map;
  const kept: Record<string, T> = {};
  for (const path of keys) if (listed.has(path)) kept[path] = map[path];
  return kept;
}

export interface MediaPassDeps {
  // Each resolves to null for "nothing" and never rejects.
  loadThumbnail(path: string): Promise<string | null>;
  loadFileInfo(path: string): Promise<MediaFileInfo | null>;
  setTimeout?: (run: () => void, ms: number) => unknown;
  clearTimeout?: (timer: unknown) => void;
}

// A read-only store of the passes' state, which views read with selectors (zustand's
// useStore), so each renders again only when what it selected changed.
export interface MediaPasses extends Pick<StoreApi<MediaPassState>, "getState" | "getInitialState" | "subscribe"> {
  setItems(items: MediaItem[]): void;
  // The web view could not draw the thumbnail: show the fallback and stop trying.
  markPreviewFailed(path: string): void;
  // Details read for the dialog replace what the map holds for a listed path.
  storeFileInfo(path: string, info: MediaFileInfo): void;
  thumbnailAttempts(path: string): number;
  fileInfoAttempts(path: string): number;
  // Pauses the work (running passes superseded, timer stopped); resume restarts it.
  suspend(): void;
  resume(): void;
}

interface Changes {
  items?: boolean;
  previews?: boolean;
  fileInfo?: boolean;
  tick?: boolean;
  counted?: boolean;
}

export function createMediaPasses(deps: MediaPassDeps): MediaPasses {
  const schedule = deps.setTimeout ?? ((run: () => void, ms: number) => globalThis.setTimeout(run, ms));
  const cancel = deps.clearTimeout ?? ((timer: unknown) => globalThis.clearTimeout(timer as number));
  const initialState: MediaPassState = { items: [], previews: {}, fileInfo: {}, retryTick: 0 };
  let state = initialState;
  const listeners = new Set<(state: MediaPassState, previous: MediaPassState) => void>();
  // Kept while the panel lives, also for paths that left the list.
  const thumbAttempts = new Map<string, number>();
  const infoAttempts = new Map<string, number>();
  const thumbPass = { generation: 0 };
  const infoPass = { generation: 0 };
  let retryTimer: unknown = null;
  let active = true;

  const publish = (patch: Partial<MediaPassState>) => {
    const previous = state;
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener(state, previous);
  };
  const count = (counts: Map<string, number>, path: string) => counts.set(path, attemptsOf(counts, path) + 1);

  // A pass loads all its candidates together; when a newer pass of its kind has started
  // meanwhile, its results are dropped.
  function runPass<T>(
    pass: { generation: number },
    candidates: MediaItem[],
    load: (path: string) => Promise<T>,
    apply: (results: T[]) => void,
  ): void {
    const generation = ++pass.generation;
    if (candidates.length === 0) return;
    void Promise.all(candidates.map((item) => load(item.path))).then((results) => {
      if (generation === pass.generation) apply(results);
    });
  }

  function runThumbnailPass(): void {
    const candidates = thumbnailCandidates(state.items, state.previews, thumbAttempts);
    runPass(thumbPass, candidates, (path) => deps.loadThumbnail(path), (pictures) => {
      const previews: Record<string, MediaPreviewMeta> = { ...state.previews };
      candidates.forEach((item, index) => {
        count(thumbAttempts, item.path);
        previews[item.path] = { assetUrl: pictures[index], failed: !pictures[index] };
      });
      // A new map even when nothing changed: a path still without a picture is tried again at once.
      publish({ previews });
      changed({ previews: true });
    });
  }

  function runFileInfoPass(): void {
    const candidates = fileInfoCandidates(state.items, state.fileInfo, infoAttempts);
    runPass(infoPass, candidates, (path) => deps.loadFileInfo(path), (results) => {
      const listed = new Map(state.items.map((item) => [item.path, item]));
      let fileInfo: Record<string, MediaFileInfo> | null = null;
      candidates.forEach((candidate, index) => {
        count(infoAttempts, candidate.path);
        const item = listed.get(candidate.path);
        const result = results[index];
        const stored = (fileInfo ?? state.fileInfo)[candidate.path];
        if (item && result && improvesMetadata(item, stored, result)) {
          fileInfo = fileInfo ?? { ...state.fileInfo };
          fileInfo[candidate.path] = result;
        }
      });
      if (fileInfo) {
        publish({ fileInfo });
        changed({ fileInfo: true });
      } else {
        changed({ counted: true });
      }
    });
  }

  function restartRetryTimer(): void {
    if (retryTimer !== null) cancel(retryTimer);
    retryTimer = null;
    if (!needsRetry(state, thumbAttempts, infoAttempts)) return;
    retryTimer = schedule(() => {
      retryTimer = null;
      if (!active) return;
      publish({ retryTick: state.retryTick + 1 });
      changed({ tick: true });
    }, retryDelayMs);
  }

  // What each change restarts: the thumbnail pass follows the list, the pictures and the
  // tick; the details pass the list, the details and the tick; the retry timer is looked
  // at again after every change, and after a pass that counted attempts but stored nothing.
  function changed(what: Changes): void {
    if (!active) return;
    if (what.items || what.previews || what.tick) runThumbnailPass();
    if (what.items || what.fileInfo || what.tick) runFileInfoPass();
    if (what.items || what.previews || what.fileInfo || what.counted) restartRetryTimer();
  }

  return {
    getState: () => state,
    getInitialState: () => initialState,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setItems(items) {
      if (items === state.items) return;
      publish({
        items,
        previews: pruneToItems(state.previews, items),
        fileInfo: pruneToItems(state.fileInfo, items),
      });
      changed({ items: true });
    },
    markPreviewFailed(path) {
      const entry = state.previews[path];
      if (!entry || entry.failed) return;
      publish({ previews: { ...state.previews, [path]: { assetUrl: entry.assetUrl, failed: true } } });
      changed({ previews: true });
    },
    storeFileInfo(path, info) {
      if (!state.items.some((item) => item.path === path)) return;
      publish({ fileInfo: { ...state.fileInfo, [path]: info } });
      changed({ fileInfo: true });
    },
    thumbnailAttempts: (path) => attemptsOf(thumbAttempts, path),
    fileInfoAttempts: (path) => attemptsOf(infoAttempts, path),
    suspend() {
      active = false;
      thumbPass.generation += 1;
      infoPass.generation += 1;
      if (retryTimer !== null) cancel(retryTimer);
      retryTimer = null;
    },
    resume() {
      if (active) return;
      active = true;
      changed({ items: true });
    },
  };
}
