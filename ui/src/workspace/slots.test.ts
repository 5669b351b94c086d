import { describe, expect, it } from "vitest";
import type { RtspHistoryEntry, SourceInfo } from "../bridge/types";
import { emptyConnection, type SourceConnection } from "../stores/sourceStore";
import {
  changeLayout,
  compactSlotsForLayout,
  firstFreeSlotIndex,
  placeInSlot,
  slotPriority,
  slotsAfterDelete,
  slotViewModels,
  sourcePickerList,
} from "./slots";

const _ = null;

function source(id: string, name: string, type: "uvc" | "rtsp" = "uvc", connected = true): SourceInfo {
  return { id, type, name, connected, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
}

function entry(sourceId: string, displayName: string): RtspHistoryEntry {
  return { sourceId, displayName, url: `rtsp://${sourceId}/s`, auth: null, lastConnectedAt: "2024-01-01T00:00:00.000Z" };
}

const session = (id: string) => ({ sessionId: `s-${id}`, sourceId: id, sourceType: "uvc" as const });
const stream = {} as MediaStream;
const handle = { sessionId: "s", transport: "mjpeg-stream", firstFrameDataUrl: null, streamUrl: "http://127.0.0.1/x" };

function connection(id: string, patch: Partial<SourceConnection>): SourceConnection {
  return { ...emptyConnection(id), ...patch };
}

describe("placeInSlot and firstFreeSlotIndex", () => {
  it.each<[string, number, string | null, (string | null)[], (string | null)[]]>([
    ["into an empty slot", 2, "a", [_, _, _, _], [_, _, "a", _]],
    ["moves an id out of its old slot", 0, "a", [_, "a", "b", "a"], ["a", _, "b", _]],
    ["replaces another id", 1, "c", ["a", "b", _, _], ["a", "c", _, _]],
    ["empties with no id", 1, null, ["a", "b", _, _], ["a", _, _, _]],
    ["pads a short list", 3, "a", ["b"], ["b", _, _, "a"]],
  ])("%s", (_label, index, id, slots, expected) => {
    expect(placeInSlot(index, id, slots)).toEqual(expected);
  });

  it.each<[(string | null)[], number, number]>([
    [[_, _, _, _], 1, 0],
    [["a", _, _, _], 2, 1],
    [["a", _, _, _], 1, 1],
    [["a", "b", _, "c"], 4, 2],
    [["a", "b", "c", "d"], 4, 0],
    [["a", _, "b", _], 1, 1],
  ])("firstFreeSlotIndex(%j, layout %d) is %d", (slots, layout, expected) => {
    expect(firstFreeSlotIndex(slots, layout)).toBe(expected);
  });
});

describe("slotPriority", () => {
  it.each<[string, string | null, SourceConnection | undefined, number]>([
    ["ready with a stream", "a", connection("a", { previewState: "ready", browserStream: stream, session: session("a") }), 0],
    ["ready with a handle", "a", connection("a", { previewState: "ready", previewHandle: handle, session: session("a") }), 0],
    ["a session still connecting", "a", connection("a", { previewState: "connecting", session: session("a") }), 1],
    ["ready without stream or handle but a session", "a", connection("a", { previewState: "ready", session: session("a") }), 1],
    ["failed, no session", "a", connection("a", { previewState: "failed" }), 2],
    ["placed, never connected", "a", undefined, 2],
    ["an empty slot", null, undefined, 99],
  ])("%s", (_label, id, conn, expected) => {
    expect(slotPriority(id, conn)).toBe(expected);
  });
});

describe("layouts", () => {
  // A ready with a stream, B placed (never connected), C a session still connecting, D ready with a handle.
  const priorities: Record<string, number> = { A: 0, B: 2, C: 1, D: 0 };
  const priority = (id: string) => priorities[id] ?? 2;

  it.each<[string, (string | null)[], number, (string | null)[]]>([
    ["4 to 2 keeps the two live ones", ["A", "B", "C", "D"], 2, ["A", "D", "B", "C"]],
    ["4 to 1", ["A", "B", "C", "D"], 1, ["A", "B", "C", "D"]],
    ["4 to 3 with gaps", [_, "B", _, "D"], 3, ["B", "D", _, _]],
    ["2 to 1 with an empty first slot", [_, "C", _, _], 1, ["C", _, _, _]],
    ["ties go to the lower slot", ["B", "B2", "B3", _], 2, ["B", "B2", "B3", _]],
    ["only empty slots", [_, _, _, _], 2, [_, _, _, _]],
  ])("compactSlotsForLayout: %s", (_label, slots, count, expected) => {
    expect(compactSlotsForLayout(slots, count, priority)).toEqual(expected);
  });

  it.each<[string, (string | null)[], number, number, number, (string | null)[], number]>([
    ["growing 1 to 3 with slot 0 filled makes slot 1 active", ["A", _, _, _], 0, 1, 3, ["A", _, _, _], 1],
    ["growing keeps the active slot when the new ones are full", ["A", "B", "C", _], 0, 1, 3, ["A", "B", "C", _], 0],
    ["growing picks the first empty new slot", ["A", "B", _, _], 0, 1, 4, ["A", "B", _, _], 2],
    ["shrinking 4 to 2: the active B is hidden, A's slot becomes active", ["A", "B", "C", "D"], 1, 4, 2, ["A", "D", "B", "C"], 0],
    ["shrinking keeps the active source at its new place", ["A", "B", "C", "D"], 3, 4, 2, ["A", "D", "B", "C"], 1],
    ["shrinking from an empty active slot picks the first empty visible slot", ["A", _, _, "D"], 2, 4, 3, ["A", "D", _, _], 2],
    ["shrinking from an empty active slot with none empty visible gives 0", ["A", _, "C", "D"], 1, 4, 2, ["A", "D", "C", _], 0],
    ["shrinking with nothing placed", [_, _, _, _], 3, 4, 1, [_, _, _, _], 0],
  ])("%s", (_label, slots, active, from, to, expectedSlots, expectedActive) => {
    expect(changeLayout({ slotSourceIds: slots, activeSlotIndex: active, layoutMode: from }, to, priority)).toEqual({
      slotSourceIds: expectedSlots,
      activeSlotIndex: expectedActive,
      layoutMode: to,
    });
  });

  it("the same count, or one out of range, changes nothing", () => {
    const layout = { slotSourceIds: ["A", _, _, _], activeSlotIndex: 0, layoutMode: 2 };
    expect([2, 0, 5].map((count) => changeLayout(layout, count, priority))).toEqual([null, null, null]);
  });

  it.each<[string, (string | null)[], number, number, boolean, (string | null)[], number]>([
    ["the current source in the active slot: the first visible source takes over", ["A", "X", "B", _], 1, 4, true, ["A", _, "B", _], 0],
    ["the only source: the same slot stays", [_, "X", _, _], 1, 2, true, [_, _, _, _], 1],
    ["not the current source: the active slot stays", ["X", "A", _, _], 1, 2, false, [_, "A", _, _], 1],
    ["an active slot above the layout is held below it", ["A", _, "X", "B"], 3, 2, false, ["A", _, _, "B"], 1],
  ])("slotsAfterDelete: %s", (_label, slots, active, layout, wasCurrent, expectedSlots, expectedActive) => {
    expect(slotsAfterDelete({ slotSourceIds: slots, activeSlotIndex: active, layoutMode: layout }, "X", wasCurrent)).toEqual({
      slotSourceIds: expectedSlots,
      activeSlotIndex: expectedActive,
    });
  });
});

describe("sourcePickerList and slotViewModels", () => {
  const collator = new Intl.Collator("en-US").compare;

  it("orders local cameras first, connected before not, then by name, and adds saved streams", () => {
    const list = sourcePickerList(
      [
        source("r1", "Door", "rtsp"),
        source("u2", "zeta scope", "uvc"),
        source("u1", "Alpha Scope", "uvc", false),
        source("u3", "Beta", "uvc"),
      ],
      [entry("r1", "Door (saved)"), entry("r2", "Yard"), entry("r0", "attic"), entry("r2", "Yard again")],
      collator,
    );
    expect(list.map((item) => `${item.id}:${item.name}`)).toEqual([
      "u3:Beta",
      "u2:zeta scope",
      "u1:Alpha Scope",
      "r0:attic",
      "r1:Door",
      "r2:Yard",
    ]);
    expect(list.find((item) => item.id === "r2")).toEqual(source("r2", "Yard", "rtsp"));
  });

  it("builds one model per visible slot from the slot's connection", () => {
    const picker = [source("a", "A"), source("b", "B")];
    const connections = new Map([
      ["a", connection("a", { previewState: "ready", session: session("a"), browserStream: stream })],
      ["b", connection("b", { previewState: "failed", lastError: { code: "X", message: "m", retryable: true } })],
    ]);
    const models = slotViewModels(["a", "b", "gone", "a"], 3, 1, picker, connections);
    expect(models.map((m) => [m.index, m.source?.id ?? null, m.previewState, m.isConnected, m.isActive, m.previewStream === stream, m.lastError?.code ?? null])).toEqual([
      [0, "a", "ready", true, false, true, null],
      [1, "b", "failed", false, true, false, "X"],
      [2, null, "idle", false, false, false, null],
    ]);
  });
});
