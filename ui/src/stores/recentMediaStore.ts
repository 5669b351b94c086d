import { create } from "zustand";
import { defaultMediaDirectoryPath } from "../bridge/backendClient";
import type { MediaItem } from "../bridge/types";
import { changes } from "./merge";

export interface RecentMediaStore {
  recentMedia: MediaItem[];
  mediaDirectoryLabel: string;
  setRecentMedia(list: MediaItem[]): void;
  setMediaDirectoryLabel(label: string): void;
}

export const useRecentMediaStore = create<RecentMediaStore>()((set) => ({
  recentMedia: [],
  mediaDirectoryLabel: defaultMediaDirectoryPath,
  setRecentMedia: (recentMedia) => set((s) => changes(s, { recentMedia })),
  setMediaDirectoryLabel: (mediaDirectoryLabel) => set((s) => changes(s, { mediaDirectoryLabel })),
}));
