import type { MediaFileInfo, MediaItem } from "../bridge/types";
import { formatResolution } from "./format";

// Rules of the gallery that need no view: folders, names, and when an item's details
// are complete.

const slashes = (text: string) => text.replace(/\\/g, "/");

export function mediaFolderBucket(item: MediaItem, mediaDirectoryLabel: string): string {
  const bucket = item.sourceBucket?.trim();
  if (bucket) return bucket;
  const path = slashes(item.path);
  let label = slashes(mediaDirectoryLabel);
  if (label.endsWith("/")) label = label.slice(0, -1);
  if (path.startsWith(`${label}/`)) {
    // A folder only: a file lying right in the media folder is not a folder of its own.
    const below = path.slice(label.length + 1).split("/");
    const first = below.length > 1 ? below[0].trim() : "";
    if (first) return first;
  }
  const parts = path.split("/").filter((part) => part !== "");
  if (parts.length >= 2) return parts[parts.length - 2];
  return mediaDirectoryLabel;
}

export function folderList(items: MediaItem[], mediaDirectoryLabel: string): string[] {
  const folders = new Set(items.map((item) => mediaFolderBucket(item, mediaDirectoryLabel)));
  return [...folders].sort((a, b) => a.localeCompare(b));
}

export const allFolders = "all";

export function visibleItems(items: MediaItem[], filter: string, mediaDirectoryLabel: string): MediaItem[] {
  if (filter === allFolders) return items;
  return items.filter((item) => mediaFolderBucket(item, mediaDirectoryLabel) === filter);
}

// The last non-empty component of a path.
export function fileNameOf(path: string): string {
  const parts = slashes(path).split("/").filter((part) => part !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// A file name in two parts for a tile that is too narrow for all of it: the head gives
// way first (cut with an ellipsis), the tail stays whole, so that "261216153012.jpg"
// reads "2612…153012.jpg" rather than "2612161…". The tail starts at the time of a time
// stamped name (after a date of 6 or 8 digits, directly or after "-", "_", " " or "T"),
// else it is the last 8 characters of the name before the extension; it always holds
// the extension.
export function splitFileName(name: string): { head: string; tail: string } {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot) : "";
  const stamp = /^(\d{8}|\d{6})(?=\d{6})/.exec(stem) ?? /^\D*(?:\d{8}|\d{6})[-_ T](?=\d{6})/.exec(stem);
  const cut = stamp ? stamp[0].length : Math.max(0, stem.length - 8);
  return { head: stem.slice(0, cut), tail: stem.slice(cut) + extension };
}

// Everything before the last "/", else the media folder's label.
export function folderPathOf(path: string, mediaDirectoryLabel: string): string {
  const normalized = slashes(path);
  const slash = normalized.lastIndexOf("/");
  return slash > 0 ? normalized.slice(0, slash) : mediaDirectoryLabel;
}

export function tileTooltip(path: string, mediaDirectoryLabel: string): string {
  return `${folderPathOf(path, mediaDirectoryLabel)}\n${fileNameOf(path)}`;
}

const hasSize = (w: number | null | undefined, h: number | null | undefined) => !!w && !!h;
const finite = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

export function hasCompleteMetadata(item: MediaItem, info: MediaFileInfo | undefined): boolean {
  const sized = hasSize(info?.width, info?.height) || hasSize(item.width, item.height);
  if (!sized) return false;
  if (item.mediaType !== "video") return true;
  return finite(info?.durationSec) || typeof item.durationSec === "number";
}

export function improvesMetadata(
  item: MediaItem,
  stored: MediaFileInfo | undefined,
  result: MediaFileInfo | null | undefined,
): boolean {
  if (!result) return false;
  if (!stored) return true;
  if (!hasSize(stored.width, stored.height) && hasSize(result.width, result.height)) return true;
  return item.mediaType === "video" && !finite(stored.durationSec) && finite(result.durationSec);
}

export function resolveResolutionLabel(item: MediaItem, info: MediaFileInfo | undefined): string | null {
  if (info?.width && info.height) return formatResolution(info.width, info.height);
  return formatResolution(item.width, item.height);
}

export function resolveDurationSec(item: MediaItem, info: MediaFileInfo | undefined): number | null {
  return finite(info?.durationSec) ? info.durationSec : item.durationSec;
}
