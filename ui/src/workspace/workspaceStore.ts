import { create } from "zustand";
import { changes } from "../stores/merge";
import { initialDialogs, type DialogsSlice } from "./slices/dialogs";
import { initialPresets, type PresetsSlice } from "./slices/presets";
import { initialRecording, type RecordingSlice } from "./slices/recording";
import { initialSlots, type SlotsSlice } from "./slices/slots";

// The workspace controller's state, one store made of four slices: the slots (what they
// hold, the layout, the output profiles, full screen, the toast), the dialogs, the
// presets and the recording runtime. Their fields sit flat on the one state. Data only:
// the operations that change it live in the controller modules beside this one.

export type { DialogsSlice, RtspDraft } from "./slices/dialogs";
export type { PresetsSlice } from "./slices/presets";
export type { RecordingRuntime, RecordingSlice, UnsavedRecording } from "./slices/recording";
export type { LayoutMode, SlotsSlice } from "./slices/slots";

export type WorkspaceState = SlotsSlice & DialogsSlice & PresetsSlice & RecordingSlice;

export function initialWorkspaceState(): WorkspaceState {
  return { ...initialSlots(), ...initialDialogs(), ...initialPresets(), ...initialRecording() };
}

export const useWorkspaceStore = create<WorkspaceState>()(initialWorkspaceState);

// Writes a patch; listeners hear of it only when some field really changed.
export function patchWorkspace(patch: Partial<WorkspaceState>): void {
  useWorkspaceStore.setState((state) => changes(state, patch));
}

export function workspace(): WorkspaceState {
  return useWorkspaceStore.getState();
}
