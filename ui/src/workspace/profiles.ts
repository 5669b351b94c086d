import type { Capabilities, StreamProfile } from "../bridge/types";
import type { OutputProfile } from "../media/preview";

// Output profile (resolution and frame rate) of a source: pure rules.

export type OutputProfiles = Readonly<Record<string, OutputProfile>>;

// Width and height of "1280x720"; a part that is not a number counts as 0.
export function resolutionSize(resolution: string): [number, number] {
  const [width, height] = resolution.split("x").map((part) => Number(part));
  return [Number.isFinite(width) ? width : 0, Number.isFinite(height) ? height : 0];
}

export function compareResolutions(a: string, b: string): number {
  const [aw, ah] = resolutionSize(a);
  const [bw, bh] = resolutionSize(b);
  return bw * bh - aw * ah || bw - aw || bh - ah;
}

export function sortedStreamProfiles(capabilities: Capabilities | null | undefined): StreamProfile[] {
  return [...(capabilities?.streamProfiles ?? [])].sort((a, b) => compareResolutions(a.resolution, b.resolution));
}

const descending = (a: number, b: number) => b - a;

// Frame rates offered at a resolution, highest first; empty for none.
export function fpsOptionsFor(resolution: string, capabilities: Capabilities | null | undefined): number[] {
  const profile = sortedStreamProfiles(capabilities).find((item) => item.resolution === resolution);
  if (profile && profile.fpsOptions.length > 0) return [...profile.fpsOptions].sort(descending);
  return [...(capabilities?.fpsOptions ?? [])].sort(descending);
}

export function emptyProfile(): OutputProfile {
  return { resolution: "", fps: "" };
}

export function profileFps(profile: OutputProfile | null | undefined): number | null {
  const fps = profile?.fps;
  return typeof fps === "number" && Number.isFinite(fps) ? fps : null;
}

// The remembered profile where the capabilities still offer it, else the largest
// resolution at its highest frame rate.
export function chooseOutputProfile(
  sourceId: string | null | undefined,
  capabilities: Capabilities | null | undefined,
  profiles: OutputProfiles,
): OutputProfile {
  const sorted = sortedStreamProfiles(capabilities);
  if (!sourceId || !capabilities || sorted.length === 0) return emptyProfile();
  const remembered = profiles[sourceId];
  const resolution = sorted.some((item) => item.resolution === remembered?.resolution)
    ? remembered.resolution
    : sorted[0].resolution;
  const options = fpsOptionsFor(resolution, capabilities);
  const rememberedFps = profileFps(remembered);
  const fps = rememberedFps !== null && options.includes(rememberedFps) ? rememberedFps : (options[0] ?? "");
  return { resolution, fps };
}

export function sameProfile(a: OutputProfile | null | undefined, b: OutputProfile | null | undefined): boolean {
  return (a?.resolution ?? "") === (b?.resolution ?? "") && (profileFps(a) ?? "") === (profileFps(b) ?? "");
}

// The same map when the profile is already the stored one, so nobody hears of it.
export function rememberOutputProfile(profiles: OutputProfiles, sourceId: string, profile: OutputProfile): OutputProfiles {
  if (sameProfile(profiles[sourceId], profile)) return profiles;
  return { ...profiles, [sourceId]: { resolution: profile.resolution, fps: profileFps(profile) ?? "" } };
}

// What the camera actually delivers, falling back to what was asked for.
export function profileFromStream(stream: MediaStream, requested: OutputProfile): OutputProfile {
  const settings = stream.getVideoTracks()[0]?.getSettings() ?? {};
  const width = settings.width ?? 0;
  const height = settings.height ?? 0;
  const frameRate = settings.frameRate;
  return {
    resolution: width > 0 && height > 0 ? `${width}x${height}` : requested.resolution,
    fps: typeof frameRate === "number" && Number.isFinite(frameRate) && frameRate > 0 ? Math.round(frameRate) : requested.fps,
  };
}
