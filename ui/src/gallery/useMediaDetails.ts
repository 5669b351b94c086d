import { useCallback, useEffect, useState } from "react";
import { isPlatformError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import type { MediaPasses } from "./mediaPasses";
import { useMediaFileInfo } from "./useMediaPasses";

export interface MediaDetails {
  // The dialog's file while it is open and still listed.
  item: MediaItem | undefined;
  fileInfo: MediaFileInfo | undefined;
  loading: boolean;
  // A failure of the page itself keeps its own text; any other reads the catalogue's.
  error: { pageMessage: string | null } | null;
  open(path: string): void;
  close(): void;
}

// The details dialog's loading: the details of its file are read from the core unless
// the background pass already has them; an answer that comes after the dialog closed or
// moved on is not shown; the dialog closes when its item leaves the list.
export function useMediaDetails(passes: MediaPasses, listed: ReadonlyMap<string, MediaItem>): MediaDetails {
  const [path, setPath] = useState<string | null>(null);
  const [loadingPath, setLoadingPath] = useState<string | null>(null);
  const [error, setError] = useState<{ pageMessage: string | null } | null>(null);
  const item = path ? listed.get(path) : undefined;
  const fileInfo = useMediaFileInfo(passes, item?.path ?? null);

  const close = useCallback(() => {
    setPath(null);
    setError(null);
  }, []);

  useEffect(() => {
    if (path && !item) close();
  }, [path, item, close]);

  useEffect(() => {
    if (!path || passes.getState().fileInfo[path]) return;
    let current = true;
    setLoadingPath(path);
    setError(null);
    BackendClient.getMediaFileInfo(path).then(
      (info) => {
        passes.storeFileInfo(path, info);
        if (current) setLoadingPath(null);
      },
      (failure: unknown) => {
        if (!current) return;
        setLoadingPath(null);
        setError({ pageMessage: isPlatformError(failure) ? failure.message : null });
      },
    );
    return () => {
      current = false;
    };
  }, [path, passes]);

  // Details the background pass brings meanwhile end the loading too.
  const loading = item !== undefined && loadingPath === item.path && fileInfo === undefined;
  return { item, fileInfo, loading, error, open: setPath, close };
}
