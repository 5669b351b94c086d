import type { WorkspacePreset } from "../../bridge/types";
import { changes } from "../../stores/merge";
import type { SliceSet } from "./sliceSet";

// The saved workspace presets and the one chosen in the settings.
export interface PresetsFields {
  workspacePresets: WorkspacePreset[];
  selectedPresetId: string;
}

export interface PresetsSlice extends PresetsFields {
  // The whole list the core answers, with the preset to choose (the chosen one when
  // none is named); a choice the list does not hold becomes none.
  setPresets(list: WorkspacePreset[], selectedPresetId?: string): void;
  selectPreset(id: string): void;
}

export function initialPresets(): PresetsFields {
  return { workspacePresets: [], selectedPresetId: "" };
}

// Each write is heard only when some field really changed.
export function createPresetsSlice(set: SliceSet<PresetsSlice>): PresetsSlice {
  return {
    ...initialPresets(),
    setPresets: (list, chosen) =>
      set((s) => {
        const wanted = chosen === undefined ? s.selectedPresetId : chosen;
        const selectedPresetId = list.some((preset) => preset.id === wanted) ? wanted : "";
        return changes(s, { workspacePresets: list, selectedPresetId });
      }),
    selectPreset: (selectedPresetId) => set((s) => changes(s, { selectedPresetId })),
  };
}
