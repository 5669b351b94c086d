import { mediaFileInfoFromPath } from "../bridge/backendClient";
import type { MediaFileInfo, MediaItem } from "../bridge/types";

// Small records for the gallery's tests.
export function mediaItem(path: string, patch: Partial<MediaItem> = {}): MediaItem {
  return {
    path,
    mediaType: path.endsWith(".webm") || path.endsWith(".mp4") ? "video" : "image",
    createdAt: "1773483330000",
    sourceBucket: null,
    width: null,
    height: null,
    durationSec: null,
    thumbnailPath: null,
    ...patch,
  };
}

export function fileInfo(path: string, patch: Partial<MediaFileInfo> = {}): MediaFileInfo {
  return { ...mediaFileInfoFromPath(path), fileSizeBytes: 2048, ...patch };
}
