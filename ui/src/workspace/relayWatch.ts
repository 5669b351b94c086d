// Whether an RTSP source's relay stream really shows its camera. The core starts the
// relay without waiting for the camera, so a closed port, a wrong password or a camera
// that dies while it is watched shows only as a stream that ends or never brings a
// picture. The viewer reports what it sees (a frame, the end of the stream, its own
// coming and going); these rules decide what that means for the source, and ask the
// core why through a single-frame capture, whose failure the core classifies from
// ffmpeg's own words (authentication, connection, time-out).
import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { AppError, PreviewHandle, SourceSession } from "../bridge/types";
import { finishRecording, recordingSessionId, systemClock, type RecordingClock, type TimerId } from "../capture/recording";
import { flag, trackEvent } from "../telemetry/analytics";
import { isCurrentSource, patchConnection, patchPreview, preview, recording, sources, withoutSession } from "./connections";
import { failureMessage, logLine } from "./debugLog";
import { profileFps } from "./profiles";
import { workspace } from "./workspaceStore";

// A viewer that has had no picture this long after it began to watch gives up. A camera
// that fails is told long before by the core's capture (10 s at most); this bound is
// for a relay that brings nothing while the camera answers, on a machine that may be
// busy.
export const relayFirstFrameDeadlineMs = 20_000;

export const relayNoFrameError: AppError = {
  code: "RTSP_TIMEOUT",
  message: "The RTSP stream did not deliver a frame in time.",
  retryable: true,
};

type WatchClock = Pick<RecordingClock, "setTimeout" | "clearTimeout">;
let clock: WatchClock = systemClock;

export function configureRelayWatch(next: { clock: WatchClock }): void {
  clock = next.clock;
}

interface Watch {
  sourceId: string;
  session: SourceSession;
  streamUrl: string;
  sawFrame: boolean;
  // A connect is still deciding about this stream: a loss meanwhile waits for it.
  verifying: boolean;
  lostWhileVerifying: boolean;
  handlingLoss: boolean;
  // Restarts in a row of a relay that showed no picture.
  restarts: number;
  deadline: TimerId | null;
  viewers: number;
  firstFrame: (() => void) | null;
  lostDuringCheck: (() => void) | null;
}

// By stream URL: each preview start has its own, so a late report of a stream that
// was replaced finds nothing.
const watches = new Map<string, Watch>();

function log(message: string): void {
  logLine("preview/relay", message);
}

function clearDeadline(watch: Watch): void {
  if (watch.deadline !== null) clock.clearTimeout(watch.deadline);
  watch.deadline = null;
}

// The connection still shows this very stream.
function stillShown(watch: Watch): boolean {
  const connection = sources().connections.get(watch.sourceId);
  return (
    connection?.session?.sessionId === watch.session.sessionId &&
    connection.previewHandle?.streamUrl === watch.streamUrl &&
    connection.previewState === "ready"
  );
}

function forget(watch: Watch): void {
  clearDeadline(watch);
  if (watches.get(watch.streamUrl) === watch) watches.delete(watch.streamUrl);
}

// Called whenever a source's connection gets a relay stream to show.
export function watchRelayStream(sourceId: string, session: SourceSession, handle: PreviewHandle, restarts = 0): void {
  const url = handle.streamUrl;
  if (handle.transport !== "mjpeg-stream" || !url) return;
  for (const watch of [...watches.values()]) if (watch.sourceId === sourceId) forget(watch);
  watches.set(url, {
    sourceId,
    session,
    streamUrl: url,
    sawFrame: false,
    verifying: false,
    lostWhileVerifying: false,
    handlingLoss: false,
    restarts,
    deadline: null,
    viewers: 0,
    firstFrame: null,
    lostDuringCheck: null,
  });
}

// ---- what the viewer reports ----------------------------------------------------------

// A viewer began to show the stream; the returned function is called when it stops.
export function relayViewerStarted(streamUrl: string): () => void {
  const watch = watches.get(streamUrl);
  if (!watch) return () => undefined;
  watch.viewers += 1;
  if (!watch.sawFrame && watch.deadline === null) {
    watch.deadline = clock.setTimeout(() => {
      watch.deadline = null;
      if (!watch.sawFrame) relayLost(watch, "no-frame");
    }, relayFirstFrameDeadlineMs);
  }
  return () => {
    watch.viewers -= 1;
    clearDeadline(watch);
  };
}

export function relayViewerFrame(streamUrl: string): void {
  const watch = watches.get(streamUrl);
  if (!watch || watch.sawFrame) return;
  watch.sawFrame = true;
  clearDeadline(watch);
  watch.firstFrame?.();
}

// The stream ended or failed: the relay closed it, or refused the viewer.
export function relayViewerEnded(streamUrl: string): void {
  const watch = watches.get(streamUrl);
  if (watch) relayLost(watch, "ended");
}

// ---- the connect's check --------------------------------------------------------------

// Settles once the camera is seen to answer (the viewer's first picture, or the core's
// single frame), with none; or with the classified failure when the core's capture
// fails before any picture was shown.
export async function verifyRelayStream(sourceId: string, session: SourceSession, handle: PreviewHandle): Promise<AppError | null> {
  const watch = handle.streamUrl ? watches.get(handle.streamUrl) : undefined;
  if (!watch || watch.sourceId !== sourceId) return null;
  watch.verifying = true;
  const shown = new Promise<null>((resolve) => {
    watch.firstFrame = () => resolve(null);
    if (watch.sawFrame) resolve(null);
  });
  const probed = BackendClient.capturePreviewFrame(session.sessionId).then(
    () => null,
    (error: unknown) => normalizeAppError(error, "RTSP_TIMEOUT", "Unable to connect the RTSP source."),
  );
  let verdict = await Promise.race([shown, probed]);
  // A machine busy with other work can outlast the core's 10 s wait while the relay is
  // still coming up: a viewer that watches the stream then decides, by its picture or
  // by the stream's end (its own wait bounds this).
  if (verdict?.code === "RTSP_TIMEOUT" && !watch.sawFrame && watch.viewers > 0 && !watch.lostWhileVerifying) {
    const timedOut = verdict;
    const lost = new Promise<AppError>((resolve) => (watch.lostDuringCheck = () => resolve(timedOut)));
    verdict = await Promise.race([shown, lost]);
  }
  watch.verifying = false;
  watch.firstFrame = null;
  watch.lostDuringCheck = null;
  if (verdict && !watch.sawFrame) {
    forget(watch);
    return verdict;
  }
  if (watch.lostWhileVerifying) queueMicrotask(() => relayLost(watch, "ended"));
  return null;
}

// ---- a stream that was lost -----------------------------------------------------------

function relayLost(watch: Watch, reason: "ended" | "no-frame"): void {
  if (watch.verifying) {
    watch.lostWhileVerifying = true;
    watch.lostDuringCheck?.();
    return;
  }
  if (watch.handlingLoss || !stillShown(watch)) return;
  watch.handlingLoss = true;
  clearDeadline(watch);
  void handleLoss(watch, reason);
}

// Asks the core why the picture went: its single-frame capture fails with the
// camera's own reason. A camera that answers had only its relay stream end (a viewer
// that came back after the relay had served its one viewer, a relay slow to start):
// the relay is started afresh, once more only when the restarted one showed a picture,
// and a relay that again shows none is reported as such.
async function handleLoss(watch: Watch, reason: "ended" | "no-frame"): Promise<void> {
  const { sourceId, session } = watch;
  log(`source="${sourceId}" session="${session.sessionId}" lost="${reason}" frames=${flag(watch.sawFrame)}`);
  let failure: AppError | null = null;
  try {
    await BackendClient.capturePreviewFrame(session.sessionId);
  } catch (error) {
    failure = normalizeAppError(error, relayNoFrameError.code, relayNoFrameError.message);
  }
  if (!stillShown(watch)) return forget(watch);
  if (!failure && (watch.sawFrame || watch.restarts === 0)) {
    forget(watch);
    await restartRelay(sourceId, session, watch.sawFrame ? 0 : watch.restarts + 1);
    return;
  }
  forget(watch);
  await endFailedSession(sourceId, session, failure ?? relayNoFrameError);
}

async function restartRelay(sourceId: string, session: SourceSession, restarts: number): Promise<void> {
  const profile = workspace().outputProfiles[sourceId];
  try {
    const handle = await BackendClient.startPreview(session.sessionId, {
      mode: preview().mode,
      resolution: profile?.resolution || null,
      fps: profile ? profileFps(profile) : null,
    });
    const connection = sources().connections.get(sourceId);
    if (connection?.session?.sessionId !== session.sessionId) {
      await BackendClient.stopPreview(session.sessionId).catch(() => undefined);
      return;
    }
    watchRelayStream(sourceId, session, handle, restarts);
    patchConnection(sourceId, { previewHandle: handle, previewState: "ready", lastError: null });
    log(`source="${sourceId}" session="${session.sessionId}" restarted="true"`);
  } catch (error) {
    log(`source="${sourceId}" session="${session.sessionId}" restarted="false" failed="${failureMessage(error)}"`);
    await endFailedSession(sourceId, session, normalizeAppError(error, relayNoFrameError.code, relayNoFrameError.message));
  }
}

// A source whose picture is gone for good: its card says why at once, and its session
// ends (a recording on it is stored first), so it no longer counts as connected and
// Retry or the picker connect it afresh.
export async function endFailedSession(sourceId: string, session: SourceSession, error: AppError): Promise<void> {
  if (sources().connections.get(sourceId)?.session?.sessionId !== session.sessionId) return;
  const duringRecording = recording().state === "recording" && recordingSessionId() === session.sessionId;
  patchConnection(sourceId, withoutSession("failed", error));
  if (isCurrentSource(sourceId)) patchPreview({ state: "failed", lastError: error });
  if (duringRecording) await finishRecording("disconnect");
  await BackendClient.stopPreview(session.sessionId).catch(() => undefined);
  await BackendClient.closeSource(session.sessionId).catch(() => undefined);
  trackEvent("camera_disconnected", { source_type: "rtsp", during_recording: flag(duringRecording) });
}

// Tests start from nothing watched.
export function resetRelayWatches(): void {
  for (const watch of [...watches.values()]) forget(watch);
}
