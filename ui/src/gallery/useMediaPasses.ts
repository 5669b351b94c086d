import { useEffect, useState, useSyncExternalStore } from "react";
import { BackendClient } from "../bridge/backendClient";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { createMediaPasses, thumbnailSize, type MediaPasses, type MediaPassState } from "./mediaPasses";

export function loadThumbnailDataUrl(path: string): Promise<string | null> {
  if (path.trim() === "") return Promise.resolve(null);
  return BackendClient.getMediaThumbnail(path, thumbnailSize).then(
    (thumbnail) => thumbnail?.dataUrl || null,
    () => null,
  );
}

function loadFileInfo(path: string): Promise<MediaFileInfo | null> {
  return BackendClient.getMediaFileInfo(path).then(
    (info) => info ?? null,
    () => null,
  );
}

// The passes for the life of the panel, fed with its item list.
export function useMediaPasses(items: MediaItem[]): { passes: MediaPasses; state: MediaPassState } {
  const [passes] = useState(() => createMediaPasses({ loadThumbnail: loadThumbnailDataUrl, loadFileInfo }));
  useEffect(() => {
    passes.resume();
    return () => passes.suspend();
  }, [passes]);
  useEffect(() => passes.setItems(items), [passes, items]);
  const state = useSyncExternalStore(passes.subscribe, passes.getState);
  return { passes, state };
}
