import { describe, expect, it } from "vitest";
import type { Capabilities } from "../bridge/types";
import type { OutputProfile } from "../media/preview";
import {
  chooseOutputProfile,
  fpsOptionsFor,
  profileFromStream,
  rememberOutputProfile,
  sortedStreamProfiles,
} from "./profiles";

function capabilities(streamProfiles: [string, number[]][], fpsOptions: number[] = []): Capabilities {
  return {
    resolutions: streamProfiles.map(([resolution]) => resolution),
    fpsOptions,
    streamProfiles: streamProfiles.map(([resolution, fps]) => ({ resolution, fpsOptions: fps })),
    originalPreviewResolution: null,
    originalPreviewFps: null,
    canMirror: true,
    adjustableParams: [],
  };
}

const camera = capabilities(
  [
    ["640x480", [30, 15]],
    ["1920x1080", [30, 60]],
    ["1080x1920", [30]],
    ["wide", [5]],
    ["1280x720", [60, 30]],
  ],
  [24],
);

describe("stream profiles", () => {
  it("sorts by pixel count, then width, then height, unreadable parts counting as 0", () => {
    expect(sortedStreamProfiles(camera).map((p) => p.resolution)).toEqual([
      "1920x1080",
      "1080x1920",
      "1280x720",
      "640x480",
      "wide",
    ]);
    expect(sortedStreamProfiles(null)).toEqual([]);
  });

  it.each<[string, Capabilities | null, number[]]>([
    ["1920x1080", camera, [60, 30]],
    ["800x600", camera, [24]],
    ["800x600", capabilities([["640x480", [30]]]), []],
    ["1280x720", null, []],
  ])("fpsOptionsFor(%s)", (resolution, caps, expected) => {
    expect(fpsOptionsFor(resolution, caps)).toEqual(expected);
  });

  it.each<[string, string | null, Capabilities | null, OutputProfile | undefined, OutputProfile]>([
    ["no source", null, camera, undefined, { resolution: "", fps: "" }],
    ["no capabilities", "s", null, undefined, { resolution: "", fps: "" }],
    ["no stream profiles", "s", capabilities([], [30]), undefined, { resolution: "", fps: "" }],
    ["nothing remembered: the largest at its highest rate", "s", camera, undefined, { resolution: "1920x1080", fps: 60 }],
    ["the remembered profile", "s", camera, { resolution: "1280x720", fps: 30 }, { resolution: "1280x720", fps: 30 }],
    ["a remembered rate the resolution lacks", "s", camera, { resolution: "640x480", fps: 60 }, { resolution: "640x480", fps: 30 }],
    ["a remembered resolution the camera lacks", "s", camera, { resolution: "800x600", fps: 30 }, { resolution: "1920x1080", fps: 30 }],
    ["a profile without rates falls back to the capabilities' rates", "s", capabilities([["640x480", []]], [25]), undefined, { resolution: "640x480", fps: 25 }],
    ["no rate anywhere", "s", capabilities([["640x480", []]]), { resolution: "640x480", fps: "" }, { resolution: "640x480", fps: "" }],
  ])("chooseOutputProfile: %s", (_label, id, caps, remembered, expected) => {
    expect(chooseOutputProfile(id, caps, remembered ? { s: remembered } : {})).toEqual(expected);
  });

  it("remembers a profile only when it differs", () => {
    const profiles = { s: { resolution: "1280x720", fps: 30 } };
    expect(rememberOutputProfile(profiles, "s", { resolution: "1280x720", fps: 30 })).toBe(profiles);
    expect(rememberOutputProfile(profiles, "s", { resolution: "1280x720", fps: 15 })).toEqual({ s: { resolution: "1280x720", fps: 15 } });
    expect(rememberOutputProfile(profiles, "t", { resolution: "640x480", fps: null })).toEqual({
      ...profiles,
      t: { resolution: "640x480", fps: "" },
    });
  });

  it.each<[string, MediaTrackSettings | null, OutputProfile, OutputProfile]>([
    ["the track's actual settings", { width: 1280, height: 720, frameRate: 29.97 }, { resolution: "1920x1080", fps: 60 }, { resolution: "1280x720", fps: 30 }],
    ["no size and no rate: the requested ones", { width: 0, frameRate: Number.NaN }, { resolution: "1920x1080", fps: 60 }, { resolution: "1920x1080", fps: 60 }],
    ["no video track", null, { resolution: "640x480", fps: "" }, { resolution: "640x480", fps: "" }],
  ])("profileFromStream: %s", (_label, settings, requested, expected) => {
    const stream = {
      getVideoTracks: () => (settings ? [{ getSettings: () => settings }] : []),
    } as unknown as MediaStream;
    expect(profileFromStream(stream, requested)).toEqual(expected);
  });
});
