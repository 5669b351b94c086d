import { describe, expect, it } from "vitest";
import type { RtspHistoryEntry, WorkspacePreset, WorkspacePresetSourceProfile } from "../bridge/types";
import { door, scope } from "../testing/presetFixtures";
import {
  buildPresetExport,
  buildWorkspacePreset,
  collectSourceProfiles,
  normalizeSlotSourceIds,
  parsePresetImport,
  presetExportFileName,
  presetExportText,
  presetHistoryEntry,
  presetLayout,
  presetWithHistoryIds,
  unconnectedPresetSources,
  type PresetOutcome,
  type WorkspaceCapture,
} from "./presets";

// A stream whose address still carries its credentials (saved before they were split off).
const yard: RtspHistoryEntry = {
  sourceId: "manual-rtsp-2",
  displayName: "Yard",
  url: "rtsp://admin:p%40ss@10.0.0.8/h264",
  auth: null,
  lastConnectedAt: "2026-01-01T00:00:00.000Z",
};

function capture(patch: Partial<WorkspaceCapture> = {}): WorkspaceCapture {
  return {
    slotSourceIds: ["uvc:0", "manual-rtsp-1", null, null],
    layoutMode: 2,
    activeSlotIndex: 0,
    mirrorEnabled: false,
    sourcePickerList: [scope],
    storeSources: [],
    savedSources: [door, yard],
    outputProfiles: {},
    currentSourceId: "uvc:0",
    selectedResolution: "1280x720",
    selectedFps: 30,
    ...patch,
  };
}

describe("normalizeSlotSourceIds", () => {
  it.each([
    [["a", "b", "c", "d"], ["a", "b", "c", "d"]],
    [[" a ", "", "  ", null], ["a", null, null, null]],
    [["a"], ["a", null, null, null]],
    [["a", "b", "a", " b"], ["a", "b", null, null]],
    [["a", "b", "c", "d", "e"], ["a", "b", "c", "d"]],
    [[1, {}, "x", undefined], [null, null, "x", null]],
    ["not a list", [null, null, null, null]],
    [undefined, [null, null, null, null]],
  ])("%j becomes %j", (input, expected) => {
    expect(normalizeSlotSourceIds(input)).toEqual(expected);
  });
});

describe("collectSourceProfiles", () => {
  it("describes each distinct slot source in slot order, over all four slots", () => {
    const profiles = collectSourceProfiles(
      capture({
        slotSourceIds: ["manual-rtsp-1", "uvc:0", "manual-rtsp-1", "ghost"],
        layoutMode: 1,
        outputProfiles: { "manual-rtsp-1": { resolution: "1920x1080", fps: "" } },
      }),
    );
    expect(profiles).toEqual([
      {
        sourceId: "manual-rtsp-1",
        sourceType: "rtsp",
        displayName: "Front Door",
        resolution: "1920x1080",
        fps: null,
        rtspUrl: "rtsp://10.0.0.7:554/live",
        rtspAuthUsername: "viewer",
      },
      {
        sourceId: "uvc:0",
        sourceType: "uvc",
        displayName: "Bench Scope",
        resolution: "1280x720", // the current source's selection
        fps: 30,
        rtspUrl: null,
        rtspAuthUsername: null,
      },
      {
        sourceId: "ghost",
        sourceType: "uvc",
        displayName: "ghost",
        resolution: null,
        fps: null,
        rtspUrl: null,
        rtspAuthUsername: null,
      },
    ]);
  });

  it.each([
    ["a remembered profile wins over the selection", { "uvc:0": { resolution: "640x480", fps: 15 } }, "uvc:0", ["640x480", 15]],
    ["a profile without a frame rate has none", { "uvc:0": { resolution: "640x480", fps: "" } }, "uvc:0", ["640x480", null]],
    ["the selection counts only for the current source", {}, "other", [null, null]],
  ] as const)("%s", (_name, outputProfiles, currentSourceId, [resolution, fps]) => {
    const [profile] = collectSourceProfiles(
      capture({ slotSourceIds: ["uvc:0"], outputProfiles, currentSourceId }),
    );
    expect([profile.resolution, profile.fps]).toEqual([resolution, fps]);
  });

  it("keeps no password: the address loses its credentials, the user name stays", () => {
    const [profile] = collectSourceProfiles(capture({ slotSourceIds: ["manual-rtsp-2"] }));
    expect(profile).toMatchObject({ rtspUrl: "rtsp://10.0.0.8/h264", rtspAuthUsername: "admin" });
    expect(JSON.stringify(profile)).not.toMatch(/p%40ss|p@ss/);
  });

  it("takes the source from the store when the picker lacks it", () => {
    const camera = { ...scope, id: "uvc:9", name: "Otoscope" };
    const [profile] = collectSourceProfiles(capture({ slotSourceIds: ["uvc:9"], storeSources: [camera] }));
    expect(profile).toMatchObject({ sourceType: "uvc", displayName: "Otoscope" });
  });
});

it("builds a preset of the workspace with the given identity", () => {
  const preset = buildWorkspacePreset(
    capture({ slotSourceIds: ["uvc:0", "uvc:0", " manual-rtsp-1 "], mirrorEnabled: true, activeSlotIndex: 1 }),
    { id: "preset-7", name: "Bench", createdAt: "2026-01-01T00:00:00.000Z" },
    new Date(Date.UTC(2026, 1, 2, 3, 4, 5, 6)),
  );
  expect(preset).toMatchObject({
    id: "preset-7",
    name: "Bench",
    layoutMode: 2,
    activeSlotIndex: 1,
    slotSourceIds: ["uvc:0", null, "manual-rtsp-1", null],
    mirrorEnabled: true,
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-02-02T03:04:05.006Z",
  });
  expect(preset.sourceProfiles.map((profile) => profile.sourceId)).toEqual(["uvc:0", "manual-rtsp-1"]);
});

const rtspProfile = (sourceId: string, rtspUrl: string | null, displayName = sourceId): WorkspacePresetSourceProfile => ({
  sourceId,
  sourceType: "rtsp",
  displayName,
  resolution: null,
  fps: null,
  rtspUrl,
  rtspAuthUsername: null,
});

describe("the history entry a preset's stream stands for", () => {
  it.each<[string, WorkspacePresetSourceProfile, string | null]>([
    ["its own id", rtspProfile("manual-rtsp-1", "rtsp://10.0.0.99/other"), "manual-rtsp-1"],
    ["else its address", rtspProfile("manual-rtsp-old", "rtsp://10.0.0.7:554/live"), "manual-rtsp-1"],
    // An address saved with its credentials still is the same address.
    ["else its address without credentials", rtspProfile("x", "rtsp://viewer@10.0.0.8/h264"), "manual-rtsp-2"],
    ["none for an unknown address", rtspProfile("x", "rtsp://10.0.0.99/other"), null],
    ["none without an address", rtspProfile("x", null), null],
  ])("%s", (_what, profile, expected) => {
    expect(presetHistoryEntry(profile, [door, yard])?.sourceId ?? null).toBe(expected);
  });

  it("renames the slot and the profile of a stream saved under another id; a local camera keeps its id", () => {
    const camera = { ...rtspProfile("manual-rtsp-1", null), sourceType: "uvc" as const };
    const given = presetWithHistoryIds(
      [rtspProfile("manual-rtsp-old", door.url), camera],
      ["manual-rtsp-old", "manual-rtsp-1", null, null],
      [door],
    );
    expect(given.profiles.map((profile) => profile.sourceId)).toEqual(["manual-rtsp-1", "manual-rtsp-1"]);
    // The renamed stream now stands where the id already stood: its first slot wins.
    expect(given.slotSourceIds).toEqual(["manual-rtsp-1", null, null, null]);
  });
});

describe("the sources a preset could not connect", () => {
  const outcome = (patch: Partial<PresetOutcome>): PresetOutcome => ({
    slotSourceIds: ["uvc:0", "manual-rtsp-1", "uvc:9", null],
    profiles: [{ ...rtspProfile("uvc:9", null, "Old Scope"), sourceType: "uvc" }],
    listedCameraIds: new Set(["uvc:0"]),
    history: [door],
    activeSourceId: "uvc:0",
    activeConnected: true,
    ...patch,
  });
  it.each<[string, Partial<PresetOutcome>, string[]]>([
    ["a camera of another slot that is not attached, by its name", {}, ["Old Scope"]],
    ["the active source whose connect opened no session", { activeConnected: false }, ["uvc:0", "Old Scope"]],
    ["nothing when every camera is attached", { listedCameraIds: new Set(["uvc:0", "uvc:9"]) }, []],
    ["a stream the history does not hold", { history: [], listedCameraIds: new Set(["uvc:0", "uvc:9"]) }, ["manual-rtsp-1"]],
    ["an empty workspace", { slotSourceIds: [null, null, null, null], activeSourceId: null, activeConnected: false }, []],
  ])("%s", (_what, patch, expected) => {
    expect(unconnectedPresetSources(outcome(patch))).toEqual(expected);
  });
});

describe("presetLayout", () => {
  it.each([
    [9, 7, 4, 3],
    [2, 3, 2, 1],
    [0, -1, 1, 0],
    [3, 2, 3, 2],
    [Number.NaN, 1, 1, 0],
  ])("layout %s with active slot %s gives %s and %s", (layoutMode, activeSlotIndex, layout, active) => {
    const result = presetLayout({ layoutMode, activeSlotIndex, slotSourceIds: ["a", "a", "b"] });
    expect([result.layoutMode, result.activeSlotIndex]).toEqual([layout, active]);
    expect(result.slotSourceIds).toEqual(["a", null, "b", null]);
  });
});

function preset(patch: Partial<WorkspacePreset> = {}): WorkspacePreset {
  return {
    id: "preset-1",
    name: "Bench",
    layoutMode: 2,
    activeSlotIndex: 0,
    slotSourceIds: ["manual-rtsp-2", null, null, null],
    mirrorEnabled: false,
    sourceProfiles: [
      {
        sourceId: "manual-rtsp-2",
        sourceType: "rtsp",
        displayName: "Yard",
        resolution: null,
        fps: null,
        rtspUrl: "rtsp://admin:hunter2@10.0.0.8/h264",
        rtspAuthUsername: null,
      },
    ],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...patch,
  };
}

describe("the export file", () => {
  it("has the schema version, the export time and the presets, without any password", () => {
    const at = new Date(Date.UTC(2026, 0, 2));
    const file = buildPresetExport([preset()], at);
    expect(Object.keys(file)).toEqual(["schemaVersion", "exportedAt", "presets"]);
    expect(file.schemaVersion).toBe(1);
    expect(file.exportedAt).toBe("2026-01-02T00:00:00.000Z");
    expect(file.presets[0].sourceProfiles[0]).toMatchObject({
      rtspUrl: "rtsp://10.0.0.8/h264",
      rtspAuthUsername: "admin",
    });
    const text = presetExportText(file);
    expect(text).not.toContain("hunter2");
    expect(text).toContain('\n  "schemaVersion": 1,');
    expect(presetExportFileName(at.getTime())).toBe("tarnivell-workspace-presets-1767312000000.json");
  });

  it("reads back what it wrote", () => {
    const text = presetExportText(buildPresetExport([preset(), preset({ id: "preset-2" })], new Date()));
    expect(parsePresetImport(text)).toHaveLength(2);
  });
});

describe("parsePresetImport", () => {
  it.each([
    ["text that is not JSON", "{schemaVersion: 1"],
    ["a wrong schema version", JSON.stringify({ schemaVersion: 2, presets: [] })],
    ["the version as text", JSON.stringify({ schemaVersion: "1", presets: [] })],
    ["presets that are not a list", JSON.stringify({ schemaVersion: 1, presets: { a: 1 } })],
    ["no presets at all", JSON.stringify({ schemaVersion: 1 })],
    ["a bare list", JSON.stringify([preset()])],
    ["null", "null"],
  ])("refuses %s", (_name, text) => {
    expect(() => parsePresetImport(text)).toThrow("unsupported_preset_payload");
  });

  it("takes the credentials out of an imported address and keeps everything else", () => {
    const withUser = preset({ id: "preset-2" });
    withUser.sourceProfiles[0] = { ...withUser.sourceProfiles[0], rtspAuthUsername: "operator" };
    const text = JSON.stringify({ schemaVersion: 1, exportedAt: "x", presets: [preset(), withUser, "odd"] });
    const presets = parsePresetImport(text) as WorkspacePreset[];
    expect(presets[0].sourceProfiles[0]).toMatchObject({ rtspUrl: "rtsp://10.0.0.8/h264", rtspAuthUsername: "admin" });
    // A user name of the profile's own wins over the one in the address.
    expect(presets[1].sourceProfiles[0].rtspAuthUsername).toBe("operator");
    expect(presets[2]).toBe("odd"); // the core judges what is not a preset
    expect(JSON.stringify(presets)).not.toContain("hunter2");
    expect({ ...presets[0], sourceProfiles: [] }).toEqual({ ...preset(), sourceProfiles: [] });
  });
});
