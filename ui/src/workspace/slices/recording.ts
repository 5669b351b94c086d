import type { BrowserRecordingCapture, RecordingHandle } from "../../bridge/types";
import type { BrowserRecorder } from "../../media/recorder";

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
export interface RecordingSlice {
  recordingRuntime: RecordingRuntime | null;
  browserRecorder: BrowserRecorder | null;
  scheduledStartTimerId: ReturnType<typeof setTimeout> | null;
  unsavedRecording: UnsavedRecording | null;
}

export function initialRecording(): RecordingSlice {
  return { recordingRuntime: null, browserRecorder: null, scheduledStartTimerId: null, unsavedRecording: null };
}
