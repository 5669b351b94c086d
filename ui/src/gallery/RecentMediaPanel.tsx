// INTERFACE STUB: the gallery column (filled in by the gallery's change).
import type { MediaItem } from "../bridge/types";

export interface RecentMediaPanelProps {
  items: MediaItem[];
  mediaDirectoryLabel: string;
  onOpenMedia(path: string): void | Promise<void>;
  onRevealInFinder(path: string): void | Promise<void>;
  onDeleteMedia(path: string): void | Promise<void>;
}

export function RecentMediaPanel(_props: RecentMediaPanelProps) {
  return <aside className="recent-media panel" />;
}
