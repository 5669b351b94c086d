import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { BackendClient } from "../bridge/backendClient";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { createMediaPasses, thumbnailSize, type MediaPasses, type MediaPreviewMeta } from "./mediaPasses";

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

// The passes for the life of the panel, fed with its item list. Views read them through
// the selectors below, each only the entries of the path it shows.
export function useMediaPasses(items: MediaItem[]): MediaPasses {
  const [passes] = useState(() => createMediaPasses({ loadThumbnail: loadThumbnailDataUrl, loadFileInfo }));
  useEffect(() => {
    passes.resume();
    return () => passes.suspend();
  }, [passes]);
  useEffect(() => passes.setItems(items), [passes, items]);
  return passes;
}

export function useMediaPreview(passes: MediaPasses, path: string | null): MediaPreviewMeta | undefined {
  return useStore(passes, (state) => (path === null ? undefined : state.previews[path]));
}

export function useMediaFileInfo(passes: MediaPasses, path: string | null): MediaFileInfo | undefined {
  return useStore(passes, (state) => (path === null ? undefined : state.fileInfo[path]));
}
