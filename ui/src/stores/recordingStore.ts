import { create } from "zustand";
import type { AppError, RecordingHandle } from "../bridge/types";
import { changes } from "./merge";

export type RecordingState = "idle" | "starting" | "recording" | "stopping" | "failed";

interface RecordingFields {
  state: RecordingState;
  recordingHandle: RecordingHandle | null;
  durationSec: number;
  lastError: AppError | null;
}

export interface RecordingStore extends RecordingFields {
  setState(state: RecordingState): void;
  setRecordingHandle(handle: RecordingHandle | null): void;
  setDurationSec(seconds: number): void;
  setLastError(error: AppError | null): void;
  reset(): void;
}

const initialRecording = (): RecordingFields => ({
  state: "idle",
  recordingHandle: null,
  durationSec: 0,
  lastError: null,
});

export const useRecordingStore = create<RecordingStore>()((set) => ({
  ...initialRecording(),
  setState: (state) => set((s) => changes(s, { state })),
  setRecordingHandle: (recordingHandle) => set((s) => changes(s, { recordingHandle })),
  setDurationSec: (durationSec) => set((s) => changes(s, { durationSec })),
  setLastError: (lastError) => set((s) => changes(s, { lastError })),
  reset: () => set((s) => changes(s, initialRecording())),
}));
