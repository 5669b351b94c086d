import type { BrowserRecordingCapture, RecordingHandle } from "../../bridge/types";
import type { BrowserRecorder } from "../../media/recorder";
import { changes } from "../../stores/merge";
import type { SliceSet } from "./sliceSet";

export interface RecordingRuntime {
  sessionId: string;
  overallStartedAt: number;
  maxDurationSec: number;
  autoStopTimerId: ReturnType<typeof setTimeout> | null;
  plannedStopTimerId: ReturnType<typeof setTimeout> | null;
  finalizing: boolean;
}

// A finished recording whose stop_recording failed: kept so that the next toggle
// hands the same bytes to the core under the same recording id.
export interface UnsavedRecording {
  recordingHandle: RecordingHandle;
  capture: BrowserRecordingCapture | null;
}

// The recording runtime: the one recording the page runs at a time.
export interface RecordingFields {
  recordingRuntime: RecordingRuntime | null;
  browserRecorder: BrowserRecorder | null;
  scheduledStartTimerId: ReturnType<typeof setTimeout> | null;
  unsavedRecording: UnsavedRecording | null;
}

export interface RecordingSlice extends RecordingFields {
  setRecordingRuntime(runtime: RecordingRuntime): void;
  setBrowserRecorder(recorder: BrowserRecorder): void;
  setScheduledStart(timer: ReturnType<typeof setTimeout> | null): void;
  // No recording runs, starts or waits to start; an unsaved one stays.
  clearRecordingRuntime(): void;
  setUnsavedRecording(unsaved: UnsavedRecording | null): void;
}

export function initialRecording(): RecordingFields {
  return { recordingRuntime: null, browserRecorder: null, scheduledStartTimerId: null, unsavedRecording: null };
}

// Each write is heard only when some field really changed.
export function createRecordingSlice(set: SliceSet<RecordingSlice>): RecordingSlice {
  return {
    ...initialRecording(),
    setRecordingRuntime: (recordingRuntime) => set((s) => changes(s, { recordingRuntime })),
    setBrowserRecorder: (browserRecorder) => set((s) => changes(s, { browserRecorder })),
    setScheduledStart: (scheduledStartTimerId) => set((s) => changes(s, { scheduledStartTimerId })),
    clearRecordingRuntime: () =>
      set((s) => changes(s, { recordingRuntime: null, browserRecorder: null, scheduledStartTimerId: null })),
    setUnsavedRecording: (unsavedRecording) => set((s) => changes(s, { unsavedRecording })),
  };
}
