// Whether the core's recording of a network camera still records. The core records an
// RTSP camera through an ffmpeg of its own, with its own connection to the camera, so
// the preview's picture says nothing about it: a preview may stall while the recording
// goes on. When that connection is lost (ffmpeg's own read time-out, or the camera
// closing it) ffmpeg ends by itself and the core's status of the recording turns
// "failed". The page then stops it as every stop does, so what was recorded is stored
// and listed, and the toast says it was stored because the camera stopped.
import { BackendClient } from "../bridge/backendClient";
import { useRecordingStore } from "../stores/recordingStore";
import { logLine } from "../workspace/debugLog";
import { workspace } from "../workspace/workspaceStore";
import { finishRecording, systemClock, type RecordingClock, type TimerId } from "./recording";

export const recordingStatusEveryMs = 1_000;

type WatchClock = Pick<RecordingClock, "setInterval" | "clearInterval">;

const recording = () => useRecordingStore.getState();

// A session id names its source type first: only the core's recordings can end by themselves.
function recordsInTheCore(sessionId: string): boolean {
  return sessionId.startsWith("rtsp-");
}

function stillRunning(recordingId: string): boolean {
  const state = recording();
  return (
    state.state === "recording" &&
    state.recordingHandle?.recordingId === recordingId &&
    !workspace().recordingRuntime?.finalizing
  );
}

export function installRecordingWatch(clock: WatchClock = systemClock): () => void {
  let watched: string | null = null;
  let timer: TimerId | null = null;
  let asking = false;

  const stop = () => {
    if (timer !== null) clock.clearInterval(timer);
    timer = null;
    watched = null;
  };
  const ask = async (recordingId: string) => {
    if (asking) return;
    asking = true;
    try {
      const status = await BackendClient.getRecordingStatus(recordingId).catch(() => null);
      if (status !== "failed" || !stillRunning(recordingId)) return;
      logLine("recording/watch", `recordingId="${recordingId}" ended="camera-lost"`);
      await finishRecording("camera-lost");
    } finally {
      asking = false;
    }
  };
  const follow = () => {
    const state = recording();
    const handle = state.state === "recording" ? state.recordingHandle : null;
    const id = handle && recordsInTheCore(handle.sessionId) ? handle.recordingId : null;
    if (id === watched) return;
    stop();
    if (id === null) return;
    watched = id;
    timer = clock.setInterval(() => void ask(id), recordingStatusEveryMs);
  };
  follow();
  const unsubscribe = useRecordingStore.subscribe(follow);
  return () => {
    unsubscribe();
    stop();
  };
}
