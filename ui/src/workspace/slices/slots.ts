import type { RtspHistoryEntry } from "../../bridge/types";
import type { OutputProfile } from "../../media/preview";
import { emptySlotIds } from "../../stores/constants";

export type LayoutMode = 1 | 2 | 3 | 4;

// What the slots hold, the layout, the output profiles, full screen and the one toast.
export interface SlotsSlice {
  slotSourceIds: (string | null)[];
  activeSlotIndex: number;
  layoutMode: LayoutMode;
  savedSources: RtspHistoryEntry[];
  outputProfiles: Record<string, OutputProfile>;
  selectedResolution: string;
  selectedFps: number | "";
  isWorkspaceFullscreen: boolean;
  fullscreenSlotIndex: number | null;
  toast: string | null;
}

export function initialSlots(): SlotsSlice {
  return {
    slotSourceIds: [...emptySlotIds],
    activeSlotIndex: 0,
    layoutMode: 1,
    savedSources: [],
    outputProfiles: {},
    selectedResolution: "",
    selectedFps: "",
    isWorkspaceFullscreen: false,
    fullscreenSlotIndex: null,
    toast: null,
  };
}
