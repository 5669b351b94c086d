import { describe, expect, it } from "vitest";
import { activeAfterPlacing, placeArrival, placeReplacement, restoreAfterAttempt } from "./placement";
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

describe("restoreAfterAttempt", () => {
  type Case = [string, SlotLayout, SlotLayout, number, number, { slotSourceIds: (string | null)[]; activeSlotIndex: number } | null];
  it.each<Case>([
    [
      "layout 4 full, the attempt over the active camera: it comes back, active again",
      layout(4, ["bench", "ear", "cam", "closed"], 0),
      layout(4, ["x", "ear", "cam", "closed"], 0),
      0,
      0,
      { slotSourceIds: ["bench", "ear", "cam", "closed"], activeSlotIndex: 0 },
    ],
    [
      "the attempt made its slot active: the slot active before is active again",
      layout(4, [null, "ear", null, null], 1),
      layout(4, ["x", "ear", null, null], 0),
      0,
      0,
      { slotSourceIds: [null, "ear", null, null], activeSlotIndex: 1 },
    ],
    [
      "another slot chosen meanwhile: the slot goes back, the choice stays",
      layout(4, ["bench", "ear", "cam", "closed"], 0),
      layout(4, ["x", "ear", "cam", "closed"], 2),
      0,
      0,
      { slotSourceIds: ["bench", "ear", "cam", "closed"], activeSlotIndex: 2 },
    ],
    [
      "the displaced source was placed elsewhere meanwhile: not doubled",
      layout(4, ["bench", "ear", null, null], 0),
      layout(4, ["x", "ear", "bench", null], 0),
      0,
      0,
      { slotSourceIds: [null, "ear", "bench", null], activeSlotIndex: 0 },
    ],
    ["the slot holds another source now: nothing goes back", layout(4, ["bench", null, null, null], 0), layout(4, ["y", null, null, null], 0), 0, 0, null],
    ["the attempt stood there already: nothing goes back", layout(4, ["x", null, null, null], 0), layout(4, ["x", null, null, null], 0), 0, 0, null],
    [
      "the layout shrank meanwhile: the active slot stays among the visible ones",
      layout(4, ["bench", "ear", "cam", "x0"], 3),
      layout(2, ["bench", "x", "cam", "x0"], 1),
      1,
      1,
      { slotSourceIds: ["bench", "ear", "cam", "x0"], activeSlotIndex: 1 },
    ],
  ])("%s", (_name, before, now, taken, activeDuring, expected) => {
    expect(restoreAfterAttempt(before, now, "x", taken, activeDuring)).toEqual(expected);
  });
});
