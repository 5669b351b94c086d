import type { Capabilities, SourceType } from "../bridge/types";
import type { PreviewState } from "../stores/previewStore";
import { sortedStreamProfiles } from "./profiles";

// The side panel's output card: which resolutions and frame rates it offers, its note,
// and the arrow-key moves of its selects and sliders.

export function resolutionOptions(capabilities: Capabilities | null): string[] {
  return sortedStreamProfiles(capabilities).map((profile) => profile.resolution);
}

// The chosen resolution's rates (else the first profile's), else the source's own list.
export function fpsOptionsForSelection(capabilities: Capabilities | null, selectedResolution: string): number[] {
  const profiles = sortedStreamProfiles(capabilities);
  const profile = profiles.find((item) => item.resolution === selectedResolution) ?? profiles[0];
  const list = profile?.fpsOptions ?? capabilities?.fpsOptions ?? [];
  return [...list].sort((a, b) => b - a);
}

export type OutputNote = "noSource" | "loading" | "noProfiles" | "unsupported" | null;

export interface OutputCardInput {
  hasCurrentSource: boolean;
  sourceType: SourceType | string | null;
  capabilities: Capabilities | null;
  previewState: PreviewState;
  // A read of the current source's capabilities is running.
  capabilitiesLoading?: boolean;
}

const selectableType = (type: OutputCardInput["sourceType"]) => type === "uvc" || type === "rtsp";

// A closed source whose read failed or never ran is not loading: only a connect or a
// read in progress is.
export function isOutputLoading(input: OutputCardInput): boolean {
  const { hasCurrentSource, sourceType, capabilities, previewState } = input;
  return (
    hasCurrentSource &&
    selectableType(sourceType) &&
    capabilities === null &&
    (previewState === "connecting" || (previewState === "idle" && input.capabilitiesLoading === true))
  );
}

export function outputNote(input: OutputCardInput): OutputNote {
  if (!input.hasCurrentSource) return "noSource";
  if (isOutputLoading(input)) return "loading";
  if (!selectableType(input.sourceType)) return "unsupported";
  return (input.capabilities?.streamProfiles.length ?? 0) > 0 ? null : "noProfiles";
}

export function selectDisabled(options: readonly unknown[], sourceType: OutputCardInput["sourceType"]): boolean {
  return options.length === 0 || !selectableType(sourceType);
}

// The lists run from the largest value down: Left/Down step towards larger values
// (the option before), Right/Up towards smaller ones, clamped at the ends. A current
// value missing from the list counts as the first option. Null for any other key.
function arrowStep(key: string): -1 | 0 | 1 {
  if (key === "ArrowLeft" || key === "ArrowDown") return -1;
  if (key === "ArrowRight" || key === "ArrowUp") return 1;
  return 0;
}

export function selectArrowTarget<T>(options: readonly T[], current: T, key: string): T | null {
  const step = arrowStep(key);
  if (options.length === 0 || step === 0) return null;
  const at = Math.max(0, options.indexOf(current));
  return options[Math.min(options.length - 1, Math.max(0, at + step))];
}

export function sliderArrowValue(value: number, key: string): number | null {
  const step = arrowStep(key);
  if (step === 0) return null;
  return Math.min(100, Math.max(0, value + step));
}
