import type { RtspHistoryEntry } from "../../bridge/types";
import type { OutputProfile } from "../../media/preview";
import { emptySlotIds } from "../../stores/constants";
import { changes } from "../../stores/merge";
import { rememberOutputProfile } from "../profiles";
import { placeInSlot } from "../slots";
import type { SliceSet } from "./sliceSet";

export type LayoutMode = 1 | 2 | 3 | 4;

// What the slots hold, the layout, the output profiles, full screen and the one toast.
export interface SlotsFields {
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

export interface SlotsSlice extends SlotsFields {
  // The source stands in slot `index` only; a null source empties the slot.
  placeSource(index: number, sourceId: string | null): void;
  setActiveSlot(index: number): void;
  // What the slots hold and the active one, as one change.
  arrangeSlots(slotSourceIds: (string | null)[], activeSlotIndex: number): void;
  // The layout with what its slots hold and the active one, as one change.
  setLayout(layoutMode: LayoutMode, slotSourceIds: (string | null)[], activeSlotIndex: number): void;
  // Every slot that holds one of these sources is emptied.
  clearSlotsOf(sourceIds: ReadonlySet<string>): void;

  setSavedSources(list: RtspHistoryEntry[]): void;
  forgetSavedSource(sourceId: string): void;

  rememberProfile(sourceId: string, profile: OutputProfile): void;
  setOutputProfiles(profiles: Record<string, OutputProfile>): void;
  // The resolution and frame rate the controls show.
  selectOutput(resolution: string, fps: number | ""): void;

  setWorkspaceFullscreen(on: boolean): void;
  setFullscreenSlot(index: number | null): void;
  // The window left full screen by itself: neither the workspace nor a slot is.
  leaveFullscreen(): void;

  setToast(toast: string | null): void;
}

export function initialSlots(): SlotsFields {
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

// Each write is heard only when some field really changed.
export function createSlotsSlice(set: SliceSet<SlotsSlice>): SlotsSlice {
  return {
    ...initialSlots(),
    placeSource: (index, sourceId) =>
      set((s) => changes(s, { slotSourceIds: placeInSlot(index, sourceId, s.slotSourceIds) })),
    setActiveSlot: (activeSlotIndex) => set((s) => changes(s, { activeSlotIndex })),
    arrangeSlots: (slotSourceIds, activeSlotIndex) => set((s) => changes(s, { slotSourceIds, activeSlotIndex })),
    setLayout: (layoutMode, slotSourceIds, activeSlotIndex) =>
      set((s) => changes(s, { layoutMode, slotSourceIds, activeSlotIndex })),
    clearSlotsOf: (sourceIds) =>
      set((s) =>
        changes(s, { slotSourceIds: s.slotSourceIds.map((id) => (id !== null && sourceIds.has(id) ? null : id)) }),
      ),

    setSavedSources: (savedSources) => set((s) => changes(s, { savedSources })),
    forgetSavedSource: (sourceId) =>
      set((s) => changes(s, { savedSources: s.savedSources.filter((entry) => entry.sourceId !== sourceId) })),

    rememberProfile: (sourceId, profile) =>
      set((s) => changes(s, { outputProfiles: rememberOutputProfile(s.outputProfiles, sourceId, profile) })),
    setOutputProfiles: (outputProfiles) => set((s) => changes(s, { outputProfiles })),
    selectOutput: (selectedResolution, selectedFps) => set((s) => changes(s, { selectedResolution, selectedFps })),

    setWorkspaceFullscreen: (isWorkspaceFullscreen) => set((s) => changes(s, { isWorkspaceFullscreen })),
    setFullscreenSlot: (fullscreenSlotIndex) => set((s) => changes(s, { fullscreenSlotIndex })),
    leaveFullscreen: () => set((s) => changes(s, { isWorkspaceFullscreen: false, fullscreenSlotIndex: null })),

    setToast: (toast) => set((s) => changes(s, { toast })),
  };
}
