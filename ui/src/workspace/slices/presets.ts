import type { WorkspacePreset } from "../../bridge/types";

// The saved workspace presets and the one chosen in the settings.
export interface PresetsSlice {
  workspacePresets: WorkspacePreset[];
  selectedPresetId: string;
}

export function initialPresets(): PresetsSlice {
  return { workspacePresets: [], selectedPresetId: "" };
}
