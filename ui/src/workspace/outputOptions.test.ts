import { describe, expect, it } from "vitest";
import type { Capabilities } from "../bridge/types";
import type { PreviewState } from "../stores/previewStore";
import {
  fpsOptionsForSelection,
  outputNote,
  resolutionOptions,
  selectArrowTarget,
  selectDisabled,
  sliderArrowValue,
  type OutputCardInput,
} from "./outputOptions";

function caps(patch: Partial<Capabilities> = {}): Capabilities {
  return {
    resolutions: [],
    fpsOptions: [],
    streamProfiles: [],
    originalPreviewResolution: null,
    originalPreviewFps: null,
    canMirror: true,
    adjustableParams: [],
    ...patch,
  };
}

describe("the output card's options", () => {
  const profiles = caps({
    fpsOptions: [5],
    streamProfiles: [
      { resolution: "640x480", fpsOptions: [15, 30] },
      { resolution: "1280x720", fpsOptions: [10, 30, 15] },
      { resolution: "720x1280", fpsOptions: [30] },
      { resolution: "junk", fpsOptions: [1] },
      { resolution: "1920x1080", fpsOptions: [30, 60] },
    ],
  });

  it("orders resolutions by area, then width, then height; unreadable parts count as 0", () => {
    expect(resolutionOptions(profiles)).toEqual(["1920x1080", "1280x720", "720x1280", "640x480", "junk"]);
    expect(resolutionOptions(null)).toEqual([]);
  });

  it.each<[string, Capabilities | null, string, number[]]>([
    ["the chosen resolution's rates, descending", profiles, "1280x720", [30, 15, 10]],
    ["the first profile's rates when the choice is not offered", profiles, "800x600", [60, 30]],
    ["the first profile's rates with no choice", profiles, "", [60, 30]],
    ["the source's own rates without profiles", caps({ fpsOptions: [15, 30, 25] }), "", [30, 25, 15]],
    ["none without capabilities", null, "", []],
  ])("%s", (_label, capabilities, selected, expected) => {
    expect(fpsOptionsForSelection(capabilities, selected)).toEqual(expected);
  });
});

describe("the output card's note and selects", () => {
  const input = (patch: Partial<OutputCardInput>): OutputCardInput => ({
    hasCurrentSource: true,
    sourceType: "uvc",
    capabilities: null,
    previewState: "idle",
    ...patch,
  });
  const withProfiles = caps({ streamProfiles: [{ resolution: "1280x720", fpsOptions: [30] }] });

  it.each<[string, Partial<OutputCardInput>, string | null]>([
    ["no current source", { hasCurrentSource: false }, "noSource"],
    ["a closed camera whose capabilities are being read", { capabilitiesLoading: true }, "loading"],
    ["a closed camera whose read failed or never ran", {}, "noProfiles"],
    ["a closed RTSP source, which has none until connected", { sourceType: "rtsp" }, "noProfiles"],
    ["an RTSP source connecting", { sourceType: "rtsp", previewState: "connecting" }, "loading"],
    ["a failed camera without capabilities", { previewState: "failed" as PreviewState }, "noProfiles"],
    ["capabilities without profiles", { capabilities: caps({ fpsOptions: [30] }), previewState: "ready" }, "noProfiles"],
    ["a camera with profiles", { capabilities: withProfiles, previewState: "ready" }, null],
    ["another kind of source", { sourceType: "ndi" as never, capabilities: withProfiles }, "unsupported"],
  ])("%s", (_label, patch, note) => {
    expect(outputNote(input(patch))).toBe(note);
  });

  it("disables a select without options or for a source of another kind", () => {
    expect(selectDisabled([], "uvc")).toBe(true);
    expect(selectDisabled(["1280x720"], null)).toBe(true);
    expect(selectDisabled(["1280x720"], "rtsp")).toBe(false);
  });
});

describe("arrow keys", () => {
  const list = [60, 30, 15];
  it.each<[number, string, number | null]>([
    [30, "ArrowLeft", 60],
    [30, "ArrowDown", 60],
    [30, "ArrowRight", 15],
    [30, "ArrowUp", 15],
    // Clamped at the ends, and still answered.
    [60, "ArrowLeft", 60],
    [15, "ArrowUp", 15],
    // A value that is not offered counts as the first option.
    [25, "ArrowRight", 30],
    [25, "ArrowLeft", 60],
    [30, "Enter", null],
  ])("on a select at %s, %s chooses %s", (current, key, expected) => {
    expect(selectArrowTarget(list, current, key)).toBe(expected);
  });

  it("do nothing on an empty select", () => {
    expect(selectArrowTarget([], "", "ArrowUp")).toBeNull();
  });

  it.each<[number, string, number | null]>([
    [50, "ArrowLeft", 49],
    [50, "ArrowDown", 49],
    [50, "ArrowRight", 51],
    [50, "ArrowUp", 51],
    [100, "ArrowRight", 100],
    [0, "ArrowDown", 0],
    [50, "PageUp", null],
  ])("on a slider at %s, %s gives %s", (value, key, expected) => {
    expect(sliderArrowValue(value, key)).toBe(expected);
  });
});
