import { describe, expect, it } from "vitest";
import { defaultAppSettings } from "../bridge/backendClient";
import type { ShortcutBindings } from "../bridge/types";
import { defaultShortcutBindings } from "../capture/keymap";
import {
  draftFromSettings,
  editRecordingMinutes,
  findShortcutConflict,
  parseClampedInt,
  recordingMinutesFromSeconds,
  settingsPatchFromDraft,
  shortcutKeyLabel,
} from "./settingsRules";

describe("recording minutes", () => {
  it.each([
    [1800, 30],
    [2700, 45],
    [89, 1], // 1.48 minutes rounds to 1
    [90, 2],
    [0, 1],
    [-600, 1],
    [14400, 240],
    [99999, 240],
    [Number.NaN, 30],
    [Number.POSITIVE_INFINITY, 30],
  ])("%s seconds show as %s minutes", (seconds, minutes) => {
    expect(recordingMinutesFromSeconds(seconds)).toBe(minutes);
  });

  it.each([
    ["0", 30, 1],
    ["500", 30, 240],
    ["45", 30, 45],
    ["12.7", 30, 12], // read as a base-10 integer
    ["7min", 30, 7],
    ["abc", 30, 30], // not a number: unchanged
    ["", 17, 17],
    ["-4", 30, 1],
  ])("editing %j over %s gives %s", (text, previous, expected) => {
    expect(editRecordingMinutes(text, previous)).toBe(expected);
  });
});

describe("parseClampedInt", () => {
  it.each([
    ["", 5, 1800, 5], // the planned duration's empty field
    ["", 0, 1800, 0], // the start delay's
    ["3", 5, 1800, 5],
    ["90s", 5, 1800, 90],
    ["2000", 0, 1800, 1800],
    ["x12", 0, 1800, 0],
    ["  42", 0, 1800, 42],
  ])("%j in %s..%s is %s", (text, min, max, expected) => {
    expect(parseClampedInt(text, min, max)).toBe(expected);
  });
});

describe("findShortcutConflict", () => {
  const bindings = (patch: Partial<ShortcutBindings>): ShortcutBindings => ({ ...defaultShortcutBindings, ...patch });
  it.each([
    [{}, null],
    [{ toggleFullscreen: "M" }, { first: "toggleFullscreen", second: "toggleMirror" }],
    [{ toggleCrosshair: "M" }, { first: "toggleMirror", second: "toggleCrosshair" }],
    [{ capture: "G", toggleCrosshair: "Enter" }, { first: "capture", second: "toggleGuideGrid" }],
    [{ toggleGuideGrid: "F", toggleCrosshair: "F" }, { first: "toggleGuideGrid", second: "toggleCrosshair" }],
  ] as const)("%j conflicts as %j", (patch, expected) => {
    expect(findShortcutConflict(bindings(patch))).toEqual(expected);
  });
});

it("labels Space and Enter from the catalogue and letters as themselves", () => {
  const t = (key: string) => `<${key}>`;
  expect(["Space", "Enter", "M", "N"].map((key) => shortcutKeyLabel(key, t))).toEqual([
    "<settingsModal.shortcutKey.space>",
    "<settingsModal.shortcutKey.enter>",
    "M",
    "N",
  ]);
});

it("saves the draft as a patch in seconds, without the media-folder mode", () => {
  const settings = { ...defaultAppSettings(), mediaDirectoryMode: "user_selected_dir", maxRecordingDurationSec: 600 };
  const draft = { ...draftFromSettings(settings), maxRecordingMinutes: 45, locale: "zh-CN" };
  const patch = settingsPatchFromDraft(draft);
  expect(Object.keys(patch)).toEqual([
    "defaultSnapshotFormat",
    "maxRecordingDurationSec",
    "telemetryEnabled",
    "locale",
    "appearance",
    "shortcutBindings",
    "recordingAutomation",
  ]);
  expect(patch.maxRecordingDurationSec).toBe(2700);
  expect(patch.locale).toBe("zh-CN");
  // The draft holds copies: editing it never reaches the settings it came from.
  draft.shortcutBindings.capture = "N";
  expect(settings.shortcutBindings.capture).toBe("Space");
});
