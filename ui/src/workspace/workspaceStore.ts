import { create } from "zustand";
import { createDialogsSlice, initialDialogs, type DialogsFields, type DialogsSlice } from "./slices/dialogs";
import { createPresetsSlice, initialPresets, type PresetsFields, type PresetsSlice } from "./slices/presets";
import { createRecordingSlice, initialRecording, type RecordingFields, type RecordingSlice } from "./slices/recording";
import { createSlotsSlice, initialSlots, type SlotsFields, type SlotsSlice } from "./slices/slots";

// The workspace controller's state, one store made of four slices: the slots (what they
// hold, the layout, the output profiles, full screen, the toast), the dialogs, the
// presets and the recording runtime. Their fields sit flat on the one state. Each slice's
// file holds its fields and the named operations that change them, and those are the
// only writers: every change of a field is found in its slice's file. No write spans two
// slices. The controller modules beside this one decide when to call them.

export type { DialogsSlice, RtspDraft } from "./slices/dialogs";
export type { PresetsSlice } from "./slices/presets";
export type { RecordingRuntime, RecordingSlice, UnsavedRecording } from "./slices/recording";
export type { LayoutMode, SlotsSlice } from "./slices/slots";

export type WorkspaceState = SlotsSlice & DialogsSlice & PresetsSlice & RecordingSlice;
// The fields alone, without the operations.
export type WorkspaceFields = SlotsFields & DialogsFields & PresetsFields & RecordingFields;

export function initialWorkspaceState(): WorkspaceFields {
  return { ...initialSlots(), ...initialDialogs(), ...initialPresets(), ...initialRecording() };
}

export const useWorkspaceStore = create<WorkspaceState>()((set) => ({
  ...createSlotsSlice(set),
  ...createDialogsSlice(set),
  ...createPresetsSlice(set),
  ...createRecordingSlice(set),
}));

export function workspace(): WorkspaceState {
  return useWorkspaceStore.getState();
}
