import { maxConnectedSources } from "../stores/constants";
import { firstFreeSlotIndex, placeInSlot, type SlotIds, type SlotLayout } from "./slots";

// Where a source that arrives (a camera plugged in, an RTSP connect, a replacement for an
// unplugged camera) stands, and which slot is active afterwards. The controls (the
// picker, the side panel, the capture key) act on the active slot's source, so the active
// slot is always a visible one: a source placed out of sight stays there until the
// layout shows it.

export function visibleSlotCount(layoutMode: number): number {
  return Math.min(Math.max(Math.trunc(layoutMode) || 1, 1), maxConnectedSources);
}

export function isVisibleSlot(index: number, layoutMode: number): boolean {
  return index >= 0 && index < visibleSlotCount(layoutMode);
}

// The active slot after a source was placed in `index`: that slot when it is visible,
// else the active one as it was (held among the visible ones).
export function activeAfterPlacing(index: number, layoutMode: number, activeSlotIndex: number): number {
  if (isVisibleSlot(index, layoutMode)) return index;
  return Math.min(Math.max(activeSlotIndex, 0), visibleSlotCount(layoutMode) - 1);
}

export interface Arrival {
  slotSourceIds: (string | null)[];
  // The slot the source stands in.
  slotIndex: number;
  activeSlotIndex: number;
  // The source stands in a visible slot, which is now the active one.
  shown: boolean;
}

// A source that already stands in a slot stays there; another goes into the first free
// slot (a visible one first, else a hidden one, else slot 0).
export function placeArrival(layout: SlotLayout, sourceId: string): Arrival {
  const held = layout.slotSourceIds.indexOf(sourceId);
  const slotIndex = held >= 0 ? held : firstFreeSlotIndex(layout.slotSourceIds, layout.layoutMode);
  const slotSourceIds = held >= 0 ? [...layout.slotSourceIds] : placeInSlot(slotIndex, sourceId, layout.slotSourceIds);
  const shown = isVisibleSlot(slotIndex, layout.layoutMode);
  return {
    slotSourceIds,
    slotIndex,
    activeSlotIndex: activeAfterPlacing(slotIndex, layout.layoutMode, layout.activeSlotIndex),
    shown,
  };
}

// The first remaining local camera after the current one was unplugged: shown where it
// stands when that is visible; else, when the active slot was freed (or is empty), moved
// into it; else left alone (null).
export function placeReplacement(
  layout: SlotLayout,
  replacementId: string,
  freedActive: boolean,
): Pick<SlotLayout, "slotSourceIds" | "activeSlotIndex"> | null {
  const slots: SlotIds = layout.slotSourceIds;
  const held = slots.indexOf(replacementId);
  if (held >= 0 && isVisibleSlot(held, layout.layoutMode)) {
    return { slotSourceIds: [...slots], activeSlotIndex: held };
  }
  const active = activeAfterPlacing(layout.activeSlotIndex, layout.layoutMode, layout.activeSlotIndex);
  if (!freedActive && slots[active]) return null;
  return { slotSourceIds: placeInSlot(active, replacementId, slots), activeSlotIndex: active };
}

// What an attempt that did not connect (it failed, or the user cancelled it) gives back:
// the slot it took holds again what stood there before, and the active slot returns to
// the one active before, unless the user has moved on meanwhile (the slot holds another
// source now, or another slot was chosen). A source that went back to a slot of its own
// meanwhile is not doubled. Null when nothing goes back.
export function restoreAfterAttempt(
  before: Pick<SlotLayout, "slotSourceIds" | "activeSlotIndex">,
  now: SlotLayout,
  sourceId: string,
  takenIndex: number,
  activeDuringAttempt: number,
): Pick<SlotLayout, "slotSourceIds" | "activeSlotIndex"> | null {
  if (now.slotSourceIds[takenIndex] !== sourceId) return null;
  const displaced = before.slotSourceIds[takenIndex] ?? null;
  if (displaced === sourceId) return null;
  const elsewhere = displaced !== null && now.slotSourceIds.includes(displaced);
  const slotSourceIds = placeInSlot(takenIndex, elsewhere ? null : displaced, now.slotSourceIds);
  const activeSlotIndex =
    now.activeSlotIndex === activeDuringAttempt && isVisibleSlot(before.activeSlotIndex, now.layoutMode)
      ? before.activeSlotIndex
      : now.activeSlotIndex;
  return { slotSourceIds, activeSlotIndex };
}
