import { BackendClient } from "../bridge/backendClient";
import { isPlatformError, makeAppError, normalizeAppError } from "../bridge/appError";
import type { AppError, BrowserRecordingCapture, RecordingHandle, RecordingResult, SourceInfo, SourceSession } from "../bridge/types";
import type { TranslationKey } from "../i18n/catalogue";
import { text } from "../i18n/text";
import { startBrowserRecorder, type BrowserRecorder } from "../media/recorder";
import { analyticsSourceType, clampRecordingLimitSec, recordingDurationBucket } from "../stores/constants";
import { usePreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { trackEvent } from "../telemetry/analytics";
import { logLine } from "../workspace/debugLog";
import { showToast } from "../workspace/toast";
import { captureFailureText, keptRecordingText } from "./writeFailure";
import { workspace, type RecordingRuntime } from "../workspace/workspaceStore";
import { refreshRecentMedia } from "./recentMedia";

// The page's one recording: start (at once or scheduled), the limit, the planned stop,
// the finish and the recording clock.

// "camera-lost": the core's recording lost its camera (its ffmpeg ended on its own).
export type FinishReason = "manual" | "auto-limit" | "disconnect" | "workflow-complete" | "camera-lost";

export type TimerId = ReturnType<typeof setTimeout>;

// Clock and timers of the recording runtime; its caller supplies them (tests a fake).
export interface RecordingClock {
  now(): number;
  setTimeout(action: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
  setInterval(action: () => void, ms: number): TimerId;
  clearInterval(id: TimerId): void;
}

// The globals, looked up at each call (so fake timers installed later are seen).
export const systemClock: RecordingClock = {
  now: () => Date.now(),
  setTimeout: (action, ms) => setTimeout(action, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (action, ms) => setInterval(action, ms),
  clearInterval: (id) => clearInterval(id),
};

// A page recording goes to the core while it records, so the page holds little of it.
// Where the core does not take it (its disk is full), the page keeps the data and the
// stop carries it as one Base64 text; the engine's longest string is about 512 M
// characters, so past about 400 MB held a recording could no longer be handed over at
// all. When the page holds this much it is finished and stored like one that reached
// its time limit.
export const recordingByteBudget = 256 * 1024 * 1024;

export interface RecordingRuntimeOptions {
  clock: RecordingClock;
  byteBudget: number;
}

let options: RecordingRuntimeOptions = { clock: systemClock, byteBudget: recordingByteBudget };

export function configureRecordingRuntime(next: Partial<RecordingRuntimeOptions>): void {
  options = { ...options, ...next };
}

// End-to-end tests set a smaller budget on the window (the fake camera would need a
// quarter of an hour to reach the real one).
function byteBudget(): number {
  const override = (globalThis as { __tarnivellRecordingByteBudget?: unknown }).__tarnivellRecordingByteBudget;
  return typeof override === "number" && Number.isFinite(override) && override > 0 ? override : options.byteBudget;
}

const recording = () => useRecordingStore.getState();
const log = (message: string) => logLine("recording/toggle", message);

function currentSourceType(): string {
  return analyticsSourceType(useSourceStore.getState().currentSource?.type ?? "uvc");
}

function clearLastErrors(): void {
  usePreviewStore.getState().setLastError(null);
  recording().setLastError(null);
}

// What a requested start acts on: the moment of the request, a scheduled start too.
interface StartContext {
  session: SourceSession;
  source: SourceInfo | null;
  stream: MediaStream | null;
  maxRecordingDurationSec: number;
  resolution: string;
  fps: number | "";
}

let scheduledSession: string | null = null;

// The session the page's recording (running, starting, scheduled or failed to store)
// belongs to, or none.
export function recordingSessionId(): string | null {
  return (
    workspace().recordingRuntime?.sessionId ??
    recording().recordingHandle?.sessionId ??
    (workspace().scheduledStartTimerId !== null ? scheduledSession : null)
  );
}

export function clearRecordingTimers(runtime: RecordingRuntime): void {
  const { clock } = options;
  if (runtime.autoStopTimerId !== null) clock.clearTimeout(runtime.autoStopTimerId);
  if (runtime.plannedStopTimerId !== null) clock.clearTimeout(runtime.plannedStopTimerId);
  runtime.autoStopTimerId = null;
  runtime.plannedStopTimerId = null;
}

export function resetRecordingRuntime(): void {
  const state = workspace();
  if (state.recordingRuntime) clearRecordingTimers(state.recordingRuntime);
  if (state.scheduledStartTimerId !== null) options.clock.clearTimeout(state.scheduledStartTimerId);
  scheduledSession = null;
  // A recorder dropped before its finish began would record on for ever: it is stopped.
  if (state.browserRecorder && !state.recordingRuntime?.finalizing) void state.browserRecorder.stop().catch(() => undefined);
  workspace().clearRecordingRuntime();
}

export function armAutoStop(runtime: RecordingRuntime, action: () => void): void {
  clearRecordingTimers(runtime);
  const left = runtime.maxDurationSec * 1000 - (options.clock.now() - runtime.overallStartedAt);
  if (left <= 0) {
    action();
    return;
  }
  runtime.autoStopTimerId = options.clock.setTimeout(action, left);
}

function finishInProgress(reason: FinishReason): () => void {
  return () => void finishRecording(reason);
}

function boundedSeconds(value: unknown, min: number, max: number, fallback: number): number {
  const number = typeof value === "number" && Number.isFinite(value) ? Math.round(value) : fallback;
  return Math.min(max, Math.max(min, number));
}

export async function handleToggleRecording(): Promise<void> {
  const state = recording().state;
  const previewState = usePreviewStore.getState().state;
  const session = useSourceStore.getState().currentSession;
  log(`requested state="${state}" preview="${previewState}" session="${session?.sessionId ?? ""}"`);

  // A finished recording the core did not take yet goes first, under its own id.
  if (workspace().unsavedRecording && (state === "idle" || state === "failed")) {
    await storeUnsavedRecording();
    return;
  }
  // A recording's own camera stops it whatever its picture shows: a network camera
  // whose preview stopped sending may still be recorded by the core's own connection.
  const ownSession = session !== null && session.sessionId === recordingSessionId();
  if (state === "recording" && (previewState === "ready" || ownSession)) {
    if (workspace().recordingRuntime?.finalizing) return;
    log("finalizing active recording from manual toggle");
    await finishRecording("manual");
    return;
  }
  if (!session || previewState !== "ready") {
    log("ignored because there is no active ready preview session");
    return;
  }
  if (state === "starting" && !recording().recordingHandle && workspace().scheduledStartTimerId !== null) {
    resetRecordingRuntime();
    recording().reset();
    showToast(text("toast.recordingScheduleCanceled"));
    log("canceling scheduled recording workflow");
    return;
  }
  if (state === "starting" || state === "stopping") {
    log(`ignored because recording transition is already in progress state="${state}"`);
    return;
  }
  const existing = workspace().recordingRuntime;
  if (existing) {
    log(`ignored because recording runtime already exists session="${existing.sessionId}"`);
    return;
  }

  const settings = useSettingsStore.getState();
  const context: StartContext = {
    session,
    source: useSourceStore.getState().currentSource,
    stream: usePreviewStore.getState().browserStream,
    maxRecordingDurationSec: settings.maxRecordingDurationSec,
    resolution: workspace().selectedResolution,
    fps: workspace().selectedFps,
  };
  const automation = settings.recordingAutomation;
  if (!automation.enabled) {
    await startRecording(context, null);
    return;
  }
  const limit = clampRecordingLimitSec(settings.maxRecordingDurationSec);
  const delaySec = boundedSeconds(automation.startDelaySec, 0, limit, 0);
  const plannedSec = boundedSeconds(automation.plannedDurationSec, 5, limit, 300);
  if (delaySec <= 0) {
    await startRecording(context, plannedSec);
    return;
  }
  clearLastErrors();
  recording().setRecordingHandle(null);
  recording().setDurationSec(0);
  recording().setState("starting");
  scheduledSession = session.sessionId;
  const timer = options.clock.setTimeout(() => {
    workspace().setScheduledStart(null);
    scheduledSession = null;
    void startRecording(context, plannedSec);
  }, delaySec * 1000);
  workspace().setScheduledStart(timer);
  showToast(text("toast.recordingScheduled", { seconds: delaySec }));
}

async function startRecording(context: StartContext, plannedSec: number | null): Promise<void> {
  clearLastErrors();
  recording().setState("starting");
  let recorder: BrowserRecorder | null = null;
  let runtime: RecordingRuntime | null = null;
  try {
    if (context.source?.type === "uvc" && !context.stream) {
      throw makeAppError("RECORDING_START_FAILED", "Recording requires the active browser-media preview stream.");
    }
    runtime = {
      sessionId: context.session.sessionId,
      overallStartedAt: options.clock.now(),
      maxDurationSec: clampRecordingLimitSec(context.maxRecordingDurationSec),
      autoStopTimerId: null,
      plannedStopTimerId: null,
      finalizing: false,
    };
    workspace().setRecordingRuntime(runtime);
    if (context.stream) {
      const owner = runtime;
      recorder = startBrowserRecorder(context.stream, {
        byteBudget: byteBudget(),
        onBudgetReached: () => {
          if (workspace().recordingRuntime === owner) void finishRecording("auto-limit");
        },
      });
      workspace().setBrowserRecorder(recorder);
    }
    const handle = await BackendClient.startRecording(context.session.sessionId);
    if (workspace().recordingRuntime !== runtime) {
      // Reset while the core was starting it (the source went away): the core's
      // recording is stopped with whatever the page has, and nothing is shown.
      await abandonStart(handle, recorder);
      return;
    }
    if (recorder) {
      const owner = recorder;
      owner.handOver((piece, offset) =>
        BackendClient.appendRecordingData(handle.recordingId, offset, owner.mimeType, piece),
      );
    }
    recording().setRecordingHandle(handle);
    recording().setDurationSec(0);
    recording().setState("recording");
    armAutoStop(runtime, finishInProgress("auto-limit"));
    if (plannedSec !== null) {
      const planned = boundedSeconds(plannedSec, 5, runtime.maxDurationSec, 300);
      runtime.plannedStopTimerId = options.clock.setTimeout(finishInProgress("workflow-complete"), planned * 1000);
    }
    showToast(text("toast.recordingStarted"));
    trackEvent("recording_started", {
      source_type: analyticsSourceType(context.source?.type ?? "uvc"),
      resolution: context.resolution || "default",
      fps: context.fps === "" ? "" : String(context.fps),
    });
    log(`recording started recordingId="${handle.recordingId}" autoStopAtSec="${runtime.maxDurationSec}"`);
  } catch (error) {
    if (recorder) void recorder.stop().catch(() => undefined);
    if (runtime === null || workspace().recordingRuntime === runtime) resetRecordingRuntime();
    const appError = normalizeAppError(error, "RECORDING_START_FAILED", "Unable to begin recording from the active preview.");
    recording().setRecordingHandle(null);
    recording().setState("failed");
    recording().setLastError(appError);
    trackEvent("recording_failed", { source_type: currentSourceType(), error_code: appError.code });
    log(`recording start failed="${isPlatformError(error) ? error.message : JSON.stringify(error)}"`);
    showToast(captureFailureText(appError, "toast.recordingStartWriteFailed"));
  }
}

async function abandonStart(handle: RecordingHandle, recorder: BrowserRecorder | null): Promise<void> {
  let capture: BrowserRecordingCapture | null = null;
  try {
    if (recorder) capture = await recorder.stop();
    await BackendClient.stopRecording(handle.recordingId, capture);
    await refreshRecentMedia();
  } catch {
    // nothing was shown as recording; a start that came to nothing is dropped
  }
}

const reasonToasts: Record<FinishReason, TranslationKey> = {
  manual: "toast.recordingStopped",
  disconnect: "toast.recordingStopped",
  "auto-limit": "toast.recordingAutoStopped",
  "workflow-complete": "toast.recordingWorkflowCompleted",
  "camera-lost": "toast.recordingStoppedCameraLost",
};

async function recordingStored(result: RecordingResult, reason: FinishReason): Promise<void> {
  // The file is stored: a failed refresh of the list does not make it a failure.
  await refreshRecentMedia();
  trackEvent("recording_stopped", {
    source_type: currentSourceType(),
    duration_bucket: recordingDurationBucket(result.durationSec),
  });
  recording().reset();
  showToast(text(reasonToasts[reason]));
}

function finishFailed(error: unknown): AppError {
  const appError = normalizeAppError(error, "RECORDING_WRITE_FAILED", "Unable to finalize the current recording.");
  trackEvent("recording_failed", { source_type: currentSourceType(), error_code: appError.code });
  recording().setState("failed");
  recording().setLastError(appError);
  showToast(workspace().unsavedRecording ? keptRecordingText(appError) : captureFailureText(appError, "toast.recordingNotStored"));
  return appError;
}

export async function finishRecording(reason: FinishReason): Promise<void> {
  const handle = recording().recordingHandle;
  if (!handle) {
    recording().reset();
    resetRecordingRuntime();
    return;
  }
  const runtime = workspace().recordingRuntime;
  if (runtime?.finalizing) return;
  recording().setState("stopping");
  if (runtime) {
    clearRecordingTimers(runtime);
    runtime.finalizing = true;
  }
  const recorder = workspace().browserRecorder;
  try {
    let capture: BrowserRecordingCapture | null = null;
    try {
      if (recorder) capture = await recorder.stop();
    } catch (error) {
      finishFailed(error);
      return;
    }
    let result: RecordingResult;
    try {
      result = await BackendClient.stopRecording(handle.recordingId, capture);
    } catch (error) {
      // The bytes stay with the page: the next toggle hands them over again. A camera
      // that sent no picture before the stop left nothing to hand over.
      if (normalizeAppError(error, "RECORDING_WRITE_FAILED", "").code !== "RECORDING_NO_PICTURE") {
        workspace().setUnsavedRecording({ recordingHandle: handle, capture });
      }
      finishFailed(error);
      return;
    }
    await recordingStored(result, reason);
  } finally {
    if (workspace().recordingRuntime === runtime) resetRecordingRuntime();
  }
}

// Before the window closes (a quit, a signal to end, the window manager's close) the shell
// asks for this and waits, for a bounded time, until it is done: a recording in progress
// is stopped and stored as its stop key does, and a stop on its way is waited for. On a
// slow machine the page still holds seconds of the recording (the hand-over runs behind),
// which would otherwise end with the window.
export async function finishBeforeQuit(): Promise<void> {
  const runtime = workspace().recordingRuntime;
  if (runtime && !runtime.finalizing && recording().recordingHandle) await finishRecording("manual");
  while (workspace().recordingRuntime?.finalizing) await new Promise((resolve) => setTimeout(resolve, 50));
}

// Hands a recording that the core refused before to it again, under the same id; the
// core stores it also when its session has been closed since.
async function storeUnsavedRecording(): Promise<void> {
  const unsaved = workspace().unsavedRecording;
  if (!unsaved) return;
  clearLastErrors();
  recording().setRecordingHandle(unsaved.recordingHandle);
  recording().setState("stopping");
  log(`storing the recording kept after a failed stop recordingId="${unsaved.recordingHandle.recordingId}"`);
  let result: RecordingResult;
  try {
    result = await BackendClient.stopRecording(unsaved.recordingHandle.recordingId, unsaved.capture);
  } catch (error) {
    finishFailed(error);
    return;
  }
  workspace().setUnsavedRecording(null);
  await recordingStored(result, "manual");
}

// While recording, the clock shows the whole seconds since the overall start (at
// least 1), updated every second; 0 otherwise.
export function installRecordingClock(): () => void {
  let interval: TimerId | null = null;
  let clock = options.clock;
  const update = () => {
    const started = workspace().recordingRuntime?.overallStartedAt ?? clock.now();
    recording().setDurationSec(Math.max(1, Math.round((clock.now() - started) / 1000)));
  };
  const follow = (state: string) => {
    if (state === "recording") {
      if (interval !== null) return;
      clock = options.clock;
      update();
      interval = clock.setInterval(update, 1000);
    } else {
      if (interval !== null) clock.clearInterval(interval);
      interval = null;
      recording().setDurationSec(0);
    }
  };
  follow(recording().state);
  const unsubscribe = useRecordingStore.subscribe((state, previous) => {
    if (state.state !== previous.state) follow(state.state);
  });
  return () => {
    unsubscribe();
    if (interval !== null) clock.clearInterval(interval);
    interval = null;
  };
}
