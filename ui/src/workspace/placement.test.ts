import { describe, expect, it } from "vitest";
import { activeAfterPlacing, placeArrival, placeReplacement } from "./placement";
import type { SlotLayout } from "./slots";

const layout = (layoutMode: number, slotSourceIds: (string | null)[], activeSlotIndex = 0): SlotLayout => ({
  layoutMode,
  slotSourceIds,
  activeSlotIndex,
});

describe("placeArrival", () => {
  it.each<[string, SlotLayout, string, { slotSourceIds: (string | null)[]; slotIndex: number; activeSlotIndex: number; shown: boolean }]>([
    [
      "the first free visible slot, which becomes active",
      layout(2, ["a", null, null, null]),
      "b",
      { slotSourceIds: ["a", "b", null, null], slotIndex: 1, activeSlotIndex: 1, shown: true },
    ],
    [
      "layout 1 showing another: a hidden slot, the shown one stays active",
      layout(1, ["a", null, null, null]),
      "b",
      { slotSourceIds: ["a", "b", null, null], slotIndex: 1, activeSlotIndex: 0, shown: false },
    ],
    [
      "layout 2 full with the second active: the first hidden slot, the second stays active",
      layout(2, ["a", "b", null, "d"], 1),
      "c",
      { slotSourceIds: ["a", "b", "c", "d"], slotIndex: 2, activeSlotIndex: 1, shown: false },
    ],
    [
      "all four full: slot 0, shown and active",
      layout(2, ["a", "b", "c", "d"], 1),
      "e",
      { slotSourceIds: ["e", "b", "c", "d"], slotIndex: 0, activeSlotIndex: 0, shown: true },
    ],
    [
      "already standing in a visible slot: stays there, made active",
      layout(3, ["a", null, "b", null]),
      "b",
      { slotSourceIds: ["a", null, "b", null], slotIndex: 2, activeSlotIndex: 2, shown: true },
    ],
    [
      "already standing in a hidden slot: stays there, out of sight, the active slot unchanged",
      layout(1, [null, null, "b", null]),
      "b",
      { slotSourceIds: [null, null, "b", null], slotIndex: 2, activeSlotIndex: 0, shown: false },
    ],
    [
      "an active slot beyond the layout (older state) is held among the visible ones",
      layout(1, ["a", null, null, null], 3),
      "b",
      { slotSourceIds: ["a", "b", null, null], slotIndex: 1, activeSlotIndex: 0, shown: false },
    ],
  ])("%s", (_name, given, sourceId, expected) => {
    expect(placeArrival(given, sourceId)).toEqual(expected);
  });
});

describe("activeAfterPlacing", () => {
  it.each([
    [0, 1, 0, 0],
    [3, 4, 1, 3],
    [1, 1, 0, 0],
    [2, 2, 1, 1],
    [3, 2, 5, 1],
  ])("slot %i in layout %i with slot %i active: %i", (index, layoutMode, active, expected) => {
    expect(activeAfterPlacing(index, layoutMode, active)).toBe(expected);
  });
});

describe("placeReplacement", () => {
  it.each<[string, SlotLayout, boolean, { slotSourceIds: (string | null)[]; activeSlotIndex: number } | null]>([
    ["standing in view: shown there", layout(2, [null, "r", null, null]), true, { slotSourceIds: [null, "r", null, null], activeSlotIndex: 1 }],
    [
      "standing out of sight: moved into the freed active slot",
      layout(1, [null, "x", "r", null]),
      true,
      { slotSourceIds: ["r", "x", null, null], activeSlotIndex: 0 },
    ],
    ["in no slot, the active one freed: placed there", layout(2, ["a", null, null, null], 1), true, { slotSourceIds: ["a", "r", null, null], activeSlotIndex: 1 }],
    ["in no slot, the active one still holding a source: left alone", layout(2, ["a", "b", null, null], 1), false, null],
    [
      "out of sight, the active one empty though not freed: moved into it",
      layout(1, [null, "r", null, null]),
      false,
      { slotSourceIds: ["r", null, null, null], activeSlotIndex: 0 },
    ],
  ])("%s", (_name, given, freedActive, expected) => {
    expect(placeReplacement(given, "r", freedActive)).toEqual(expected);
  });
});
