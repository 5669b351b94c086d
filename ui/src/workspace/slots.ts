import type { AppError, PreviewHandle, RtspHistoryEntry, SourceInfo } from "../bridge/types";
import { maxConnectedSources } from "../stores/constants";
import type { PreviewState } from "../stores/previewStore";
import type { SourceConnection } from "../stores/sourceStore";

// The four slots, the layouts of one to four visible slots and the picker list: pure
// rules over plain values, so the controller can run them on the latest state.

export type SlotIds = readonly (string | null)[];

export interface SlotViewModel {
  index: number;
  source: SourceInfo | null;
  previewState: PreviewState;
  previewHandle: PreviewHandle | null;
  previewStream: MediaStream | null;
  lastError: AppError | null;
  isConnected: boolean;
  isActive: boolean;
}

export interface SlotLayout {
  slotSourceIds: (string | null)[];
  activeSlotIndex: number;
  layoutMode: number;
}

// A copy in which the id stands in slot `index` only (or the slot is emptied).
export function placeInSlot(index: number, sourceId: string | null, slots: SlotIds): (string | null)[] {
  const next = Array.from({ length: maxConnectedSources }, (_, i) => slots[i] ?? null);
  if (sourceId) {
    for (let i = 0; i < next.length; i += 1) {
      if (next[i] === sourceId) next[i] = null;
    }
  }
  if (index >= 0 && index < next.length) next[index] = sourceId || null;
  return next;
}

// The first empty visible slot, else the first empty slot of all four, else 0.
export function firstFreeSlotIndex(slots: SlotIds, layoutMode: number): number {
  const visible = Math.min(Math.max(layoutMode, 1), maxConnectedSources);
  for (let i = 0; i < visible; i += 1) if (!slots[i]) return i;
  for (let i = 0; i < maxConnectedSources; i += 1) if (!slots[i]) return i;
  return 0;
}

// Lower keeps its place when slots are hidden: live first, then opened, then placed.
export function slotPriority(sourceId: string | null, connection: SourceConnection | undefined): number {
  if (!sourceId) return 99;
  if (connection?.previewState === "ready" && (connection.browserStream || connection.previewHandle)) return 0;
  if (connection?.session) return 1;
  return 2;
}

export function compactSlotsForLayout(
  slots: SlotIds,
  count: number,
  priority: (sourceId: string) => number,
): (string | null)[] {
  const filled = slots
    .map((id, index) => ({ id, index }))
    .filter((slot): slot is { id: string; index: number } => Boolean(slot.id));
  // Array.prototype.sort is stable: ties keep the lower slot index first.
  const kept = new Set(
    [...filled]
      .sort((a, b) => priority(a.id) - priority(b.id) || a.index - b.index)
      .slice(0, count)
      .map((slot) => slot.index),
  );
  const next: (string | null)[] = filled.filter((slot) => kept.has(slot.index)).map((slot) => slot.id);
  while (next.length < count) next.push(null);
  for (const slot of filled) if (!kept.has(slot.index)) next.push(slot.id);
  while (next.length < maxConnectedSources) next.push(null);
  return next;
}

// The layout after choosing `count` visible slots; null when nothing changes.
export function changeLayout(
  current: SlotLayout,
  count: number,
  priority: (sourceId: string) => number,
): SlotLayout | null {
  const oldCount = current.layoutMode;
  if (count === oldCount || count < 1 || count > maxConnectedSources) return null;
  const slots = current.slotSourceIds;
  if (count > oldCount) {
    let active = Math.min(current.activeSlotIndex, count - 1);
    for (let i = oldCount; i < count; i += 1) {
      if (!slots[i]) {
        active = i;
        break;
      }
    }
    return { slotSourceIds: [...slots], activeSlotIndex: active, layoutMode: count };
  }
  const compacted = compactSlotsForLayout(slots, count, priority);
  const activeId = slots[current.activeSlotIndex] ?? null;
  const visible = compacted.slice(0, count);
  let active: number;
  if (activeId) {
    const moved = visible.indexOf(activeId);
    const firstFilled = visible.findIndex((id) => id !== null);
    active = moved >= 0 ? moved : Math.max(firstFilled, 0);
  } else {
    active = Math.max(visible.indexOf(null), 0);
  }
  return { slotSourceIds: compacted, activeSlotIndex: active, layoutMode: count };
}

// The slots after a saved stream is deleted, and the slot that becomes active.
export function slotsAfterDelete(
  current: SlotLayout,
  sourceId: string,
  wasCurrent: boolean,
): Pick<SlotLayout, "slotSourceIds" | "activeSlotIndex"> {
  const slotSourceIds = current.slotSourceIds.map((id) => (id === sourceId ? null : id));
  let active = Math.min(current.activeSlotIndex, current.layoutMode - 1);
  if (wasCurrent && !slotSourceIds[active]) {
    const firstFilled = slotSourceIds.slice(0, current.layoutMode).findIndex((id) => id !== null);
    if (firstFilled >= 0) active = firstFilled;
  }
  return { slotSourceIds, activeSlotIndex: active };
}

// What the picker offers: the store's sources, then saved streams the store does not
// hold; local cameras first, connected before not, then by name.
export function sourcePickerList(
  sources: readonly SourceInfo[],
  savedSources: readonly RtspHistoryEntry[],
  compareNames: (a: string, b: string) => number,
): SourceInfo[] {
  const listed = new Set(sources.map((source) => source.id));
  const saved: SourceInfo[] = [];
  for (const entry of savedSources) {
    if (listed.has(entry.sourceId)) continue;
    listed.add(entry.sourceId);
    saved.push({
      id: entry.sourceId,
      type: "rtsp",
      name: entry.displayName,
      connected: true,
      supportsPreview: true,
      supportsSnapshot: true,
      supportsRecording: true,
    });
  }
  return [...sources, ...saved].sort(
    (a, b) =>
      Number(b.type === "uvc") - Number(a.type === "uvc") ||
      Number(b.connected) - Number(a.connected) ||
      compareNames(a.name, b.name),
  );
}

export function slotViewModels(
  slots: SlotIds,
  layoutMode: number,
  activeSlotIndex: number,
  pickerList: readonly SourceInfo[],
  connections: ReadonlyMap<string, SourceConnection>,
): SlotViewModel[] {
  const visible = Math.min(Math.max(layoutMode, 1), maxConnectedSources);
  const models: SlotViewModel[] = [];
  for (let index = 0; index < visible; index += 1) {
    const id = slots[index] ?? null;
    const source = (id && pickerList.find((item) => item.id === id)) || null;
    const connection = id ? connections.get(id) : undefined;
    models.push({
      index,
      source,
      previewState: connection?.previewState ?? "idle",
      previewHandle: connection?.previewHandle ?? null,
      previewStream: connection?.browserStream ?? null,
      lastError: connection?.lastError ?? null,
      isConnected: Boolean(connection?.session),
      isActive: index === activeSlotIndex,
    });
  }
  return models;
}
