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
import { analyticsSourceType } from "../stores/constants";
import { flag, trackEvent } from "../telemetry/analytics";
import { isCurrentSource, patchConnection, patchPreview, preview, recording, sources, withoutSession } from "./connectionState";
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

// A stream that had shown pictures and broke off: the core's capture is given this long
// to say why (a refused port answers at once). A camera that stopped sending does not
// answer at all, and its slot must not go on counting as connected while the capture
// waits out its 10 s. The relay breaks a stream off only after several seconds without
// a picture: a camera's short pause (a second viewer joining, a Wi-Fi dip) is no loss.
export const relayLossAnswerMs = 1_000;

// A camera that stopped sending keeps its session, and a new relay is tried again and
// again until its pictures come back; attempts start at least this far apart.
export const relayRecoveryGapMs = 1_000;

export const relayStalledError: AppError = {
  code: "CAMERA_STREAM_STALLED",
  message: "The camera stopped sending pictures.",
  retryable: true,
};

type WatchClock = Pick<RecordingClock, "setTimeout" | "clearTimeout" | "now">;
let clock: WatchClock = systemClock;

export function configureRelayWatch(next: { clock: WatchClock }): void {
  clock = next.clock;
}

interface Watch {
  sourceId: string;
  session: SourceSession;
  streamUrl: string;
  sawFrame: boolean;
  // A viewer has taken the stream: the relay serves no other.
  taken: boolean;
  renewing: boolean;
  handlingLoss: boolean;
  // Restarts in a row of a relay that showed no picture.
  restarts: number;
  // A relay started to win back a camera that stopped sending: its first picture
  // makes the slot connected again, and its end without one tries again.
  recovering: boolean;
  startedAt: number;
  deadline: TimerId | null;
  viewers: number;
}

// A connect that is deciding whether its camera answers, by source: whichever of the
// source's streams brings the first picture settles it (a viewer mounted again meanwhile
// watches a new one), and a loss meanwhile waits for it.
interface Check {
  session: SourceSession;
  shown: boolean;
  lost: boolean;
  onShown: (() => void) | null;
  onLost: (() => void) | null;
}

// By stream URL: each preview start has its own, so a late report of a stream that
// was replaced finds nothing.
const watches = new Map<string, Watch>();
const checks = new Map<string, Check>();

function log(message: string): void {
  logLine("preview/relay", message);
}

function clearDeadline(watch: Watch): void {
  if (watch.deadline !== null) clock.clearTimeout(watch.deadline);
  watch.deadline = null;
}

// The connection still holds this very stream (connecting or ready).
function stillHeld(watch: Watch): boolean {
  const connection = sources().connections.get(watch.sourceId);
  return (
    connection?.session?.sessionId === watch.session.sessionId && connection.previewHandle?.streamUrl === watch.streamUrl
  );
}

// ... and shows it as connected.
function stillShown(watch: Watch): boolean {
  return stillHeld(watch) && sources().connections.get(watch.sourceId)?.previewState === "ready";
}

// ... and shows it as a camera that stopped sending.
function stillLost(watch: Watch): boolean {
  const connection = sources().connections.get(watch.sourceId);
  return stillHeld(watch) && connection?.previewState === "disconnected" && connection.lastError === relayStalledError;
}

function forget(watch: Watch): void {
  clearDeadline(watch);
  if (watches.get(watch.streamUrl) === watch) watches.delete(watch.streamUrl);
}

function watchOf(sourceId: string): Watch | undefined {
  for (const watch of watches.values()) if (watch.sourceId === sourceId) return watch;
  return undefined;
}

function checkOf(watch: Watch): Check | undefined {
  const check = checks.get(watch.sourceId);
  return check?.session.sessionId === watch.session.sessionId ? check : undefined;
}

// Called whenever a source's connection gets a relay stream to show.
export function watchRelayStream(
  sourceId: string,
  session: SourceSession,
  handle: PreviewHandle,
  restarts = 0,
  recovering = false,
): void {
  const url = handle.streamUrl;
  if (handle.transport !== "mjpeg-stream" || !url) return;
  for (const watch of [...watches.values()]) if (watch.sourceId === sourceId) forget(watch);
  watches.set(url, {
    sourceId,
    session,
    streamUrl: url,
    sawFrame: false,
    taken: false,
    renewing: false,
    handlingLoss: false,
    restarts,
    recovering,
    startedAt: clock.now(),
    deadline: null,
    viewers: 0,
  });
}

// ---- what the viewer reports ----------------------------------------------------------

export interface RelayViewing {
  // Whether the viewer may load the stream's address; when not, a new stream is on its
  // way to the source's connection.
  load: boolean;
  stop(): void;
}

// A viewer began to show the stream; it calls `stop` when it stops. The relay serves
// one viewer, so a viewer that mounts again (after a layout change, full screen, any
// remount) asks for the stream afresh and is watched like the first: until its picture
// comes, for as long as the first one is.
export function relayViewerStarted(streamUrl: string): RelayViewing {
  const watch = watches.get(streamUrl);
  if (!watch) return { load: true, stop: () => undefined };
  if (watch.taken) {
    renewRelay(watch);
    return { load: false, stop: () => undefined };
  }
  watch.taken = true;
  watch.viewers += 1;
  if (!watch.sawFrame && watch.deadline === null) {
    watch.deadline = clock.setTimeout(() => {
      watch.deadline = null;
      if (!watch.sawFrame) relayLost(watch, "no-frame");
    }, relayFirstFrameDeadlineMs);
  }
  return {
    load: true,
    stop: () => {
      watch.viewers -= 1;
      clearDeadline(watch);
    },
  };
}

export function relayViewerFrame(streamUrl: string): void {
  const watch = watches.get(streamUrl);
  if (!watch || watch.sawFrame) return;
  watch.sawFrame = true;
  clearDeadline(watch);
  if (watch.recovering) {
    watch.recovering = false;
    if (stillLost(watch)) {
      log(`source="${watch.sourceId}" session="${watch.session.sessionId}" recovered="true"`);
      patchConnection(watch.sourceId, { previewState: "ready", lastError: null });
    }
    return;
  }
  const check = checkOf(watch);
  if (check && !check.shown) {
    check.shown = true;
    check.onShown?.();
  }
}

// The stream ended or failed: the relay closed it, or refused the viewer.
export function relayViewerEnded(streamUrl: string): void {
  const watch = watches.get(streamUrl);
  if (watch) relayLost(watch, "ended");
}

// ---- the connect's check --------------------------------------------------------------

// Settles once the camera is seen to answer (a viewer's first picture, or the core's
// single frame): `answered` runs at that moment, so the slot turns ready with its
// picture, and the result is none. A failure of the core's capture before any picture
// was shown is the result instead.
export async function verifyRelayStream(
  sourceId: string,
  session: SourceSession,
  handle: PreviewHandle,
  answered: () => void,
): Promise<AppError | null> {
  const first = handle.streamUrl ? watches.get(handle.streamUrl) : undefined;
  if (!first || first.sourceId !== sourceId) {
    answered();
    return null;
  }
  const check: Check = { session, shown: first.sawFrame, lost: false, onShown: null, onLost: null };
  checks.set(sourceId, check);
  const shown = new Promise<null>((resolve) => {
    check.onShown = () => resolve(null);
    if (check.shown) resolve(null);
  });
  const probed = BackendClient.capturePreviewFrame(session.sessionId).then(
    () => null,
    (error: unknown) => normalizeAppError(error, "RTSP_TIMEOUT", "Unable to connect the RTSP source."),
  );
  let verdict = await Promise.race([shown, probed]);
  // A machine busy with other work can outlast the core's 10 s wait while the relay is
  // still coming up: a viewer that watches the stream then decides, by its picture or
  // by the stream's end (its own wait bounds this).
  const watched = () => {
    const watch = watchOf(sourceId);
    return watch !== undefined && (watch.viewers > 0 || watch.renewing);
  };
  if (verdict?.code === "RTSP_TIMEOUT" && !check.shown && !check.lost && watched()) {
    const timedOut = verdict;
    const lost = new Promise<AppError>((resolve) => (check.onLost = () => resolve(timedOut)));
    verdict = await Promise.race([shown, lost]);
  }
  if (checks.get(sourceId) === check) checks.delete(sourceId);
  check.onShown = null;
  check.onLost = null;
  if (verdict && !check.shown) {
    const watch = watchOf(sourceId);
    if (watch) forget(watch);
    return verdict;
  }
  answered();
  // A stream lost while the connect decided is handled now that the slot shows it.
  const watch = watchOf(sourceId);
  if (check.lost && watch) relayLost(watch, "ended");
  return null;
}

// ---- a stream that was lost -----------------------------------------------------------

function relayLost(watch: Watch, reason: "ended" | "no-frame"): void {
  const check = checkOf(watch);
  if (check) {
    check.lost = true;
    check.onLost?.();
    return;
  }
  if (watch.handlingLoss || watch.renewing) return;
  if (watch.recovering) {
    if (!stillLost(watch)) return;
    watch.handlingLoss = true;
    clearDeadline(watch);
    void tryAgain(watch);
    return;
  }
  if (!stillShown(watch)) return;
  watch.handlingLoss = true;
  clearDeadline(watch);
  void handleLoss(watch, reason);
}

// A viewer mounted again: the relay has served its one viewer, so a new one is started
// on the same session. The camera is not asked first: a stream that brings no picture
// is watched as any other.
function renewRelay(watch: Watch): void {
  if (watch.renewing || watch.handlingLoss || !stillHeld(watch)) return;
  watch.renewing = true;
  clearDeadline(watch);
  log(`source="${watch.sourceId}" session="${watch.session.sessionId}" renew="viewer"`);
  void restartRelay(watch.sourceId, watch.session, watch.sawFrame ? 0 : watch.restarts, watch.recovering);
}

// Asks the core why the picture went: its single-frame capture fails with the
// camera's own reason. A camera that answers had only its relay stream end (a relay
// slow to start, a viewer refused): the relay is started afresh, once more only when the restarted one showed a picture,
// and a relay that again shows none is reported as such.
async function handleLoss(watch: Watch, reason: "ended" | "no-frame"): Promise<void> {
  const { sourceId, session } = watch;
  log(`source="${sourceId}" session="${session.sessionId}" lost="${reason}" frames=${flag(watch.sawFrame)}`);
  const probe = BackendClient.capturePreviewFrame(session.sessionId).then(
    () => null,
    (error: unknown) => normalizeAppError(error, relayNoFrameError.code, relayNoFrameError.message),
  );
  if (watch.sawFrame) {
    let timer: TimerId | null = null;
    const silent = new Promise<"silent">((resolve) => (timer = clock.setTimeout(() => resolve("silent"), relayLossAnswerMs)));
    const first = await Promise.race([probe, silent]);
    if (timer !== null) clock.clearTimeout(timer);
    if (first === "silent") {
      if (!stillShown(watch)) return forget(watch);
      forget(watch);
      log(`source="${sourceId}" session="${session.sessionId}" stalled="true"`);
      cameraStalled(sourceId, session);
      // The capture's late answer, when it names a reason, is the better one: a camera
      // that refuses or turns the user away does not come back by itself.
      const late = await probe;
      if (late && namesReason(late) && sources().connections.get(sourceId)?.lastError === relayStalledError) {
        await endFailedSession(sourceId, session, late);
      }
      return;
    }
  }
  const failure = await probe;
  if (!stillShown(watch)) return forget(watch);
  if (!failure && (watch.sawFrame || watch.restarts === 0)) {
    forget(watch);
    await restartRelay(sourceId, session, watch.sawFrame ? 0 : watch.restarts + 1);
    return;
  }
  forget(watch);
  await endFailedSession(sourceId, session, failure ?? relayNoFrameError);
}

// A failure that says more than "no picture came in time".
function namesReason(error: AppError): boolean {
  return error.code !== relayNoFrameError.code && error.code !== relayStalledError.code;
}

// The camera stopped sending while its picture was shown: the slot says so and leaves
// the connected count, but keeps its session, so a recording on it goes on (its own
// ffmpeg decides whether the camera is gone), and the picture comes back by itself once
// the camera sends again.
function cameraStalled(sourceId: string, session: SourceSession): void {
  const duringRecording = recording().state === "recording" && recordingSessionId() === session.sessionId;
  patchConnection(sourceId, { previewState: "disconnected", lastError: relayStalledError });
  trackEvent("camera_disconnected", {
    source_type: analyticsSourceType(session.sourceType),
    during_recording: flag(duringRecording),
  });
  void restartRelay(sourceId, session, 0, true);
}

// A relay tried for a lost camera ended without a picture. The core's capture says
// whether the camera now refuses (the slot then fails with that reason, as any lost
// camera does) or still says nothing; then the next relay is tried.
async function tryAgain(watch: Watch): Promise<void> {
  const { sourceId, session } = watch;
  const failure = await BackendClient.capturePreviewFrame(session.sessionId).then(
    () => null,
    (error: unknown) => normalizeAppError(error, relayNoFrameError.code, relayNoFrameError.message),
  );
  if (!stillLost(watch)) return forget(watch);
  forget(watch);
  if (failure && namesReason(failure)) {
    await endFailedSession(sourceId, session, failure);
    return;
  }
  const wait = relayRecoveryGapMs - (clock.now() - watch.startedAt);
  if (wait > 0) await new Promise<void>((resolve) => clock.setTimeout(resolve, wait));
  const connection = sources().connections.get(sourceId);
  if (connection?.session?.sessionId !== session.sessionId || connection.lastError !== relayStalledError) return;
  await restartRelay(sourceId, session, 0, true);
}

// A lost camera's Reconnect: the relay is tried again at once.
export function retryStalledRelay(sourceId: string): boolean {
  const connection = sources().connections.get(sourceId);
  if (!connection?.session || connection.previewState !== "disconnected" || connection.lastError !== relayStalledError) {
    return false;
  }
  const watch = watchOf(sourceId);
  // A try that is asking the camera starts the next one as soon as it has its answer.
  if (watch?.handlingLoss) return true;
  if (watch) forget(watch);
  log(`source="${sourceId}" session="${connection.session.sessionId}" renew="reconnect"`);
  void restartRelay(sourceId, connection.session, 0, true);
  return true;
}

async function restartRelay(sourceId: string, session: SourceSession, restarts: number, recovering = false): Promise<void> {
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
    watchRelayStream(sourceId, session, handle, restarts, recovering);
    // The state stays: a connect still deciding keeps its slot connecting, a lost
    // camera stays lost until the new stream's first picture.
    patchConnection(sourceId, { previewHandle: handle });
    log(`source="${sourceId}" session="${session.sessionId}" restarted="true"${recovering ? ' recovering="true"' : ""}`);
  } catch (error) {
    log(`source="${sourceId}" session="${session.sessionId}" restarted="false" failed="${failureMessage(error)}"`);
    await endFailedSession(sourceId, session, normalizeAppError(error, relayNoFrameError.code, relayNoFrameError.message));
  }
}

// A source whose picture is gone for good: its card says why at once, and its session
// ends, so it no longer counts as connected and Retry or the picker connect it afresh.
// A network camera's recording is not the preview's to end: the core's recording holds
// its own connection to the camera, and is stopped by its user, its limit, or the loss
// of that connection (the recording watch). A page recording is made from the picture
// that ends here, so it is stored first.
export async function endFailedSession(sourceId: string, session: SourceSession, error: AppError): Promise<void> {
  const connection = sources().connections.get(sourceId);
  if (connection?.session?.sessionId !== session.sessionId) return;
  // A stalled camera was told as lost when it stalled.
  const told = connection.previewState === "disconnected";
  const duringRecording = recording().state === "recording" && recordingSessionId() === session.sessionId;
  const watch = watchOf(sourceId);
  if (watch) forget(watch);
  patchConnection(sourceId, withoutSession("failed", error));
  if (isCurrentSource(sourceId)) patchPreview({ state: "failed", lastError: error });
  if (duringRecording && session.sourceType !== "rtsp") await finishRecording("disconnect");
  await BackendClient.stopPreview(session.sessionId).catch(() => undefined);
  await BackendClient.closeSource(session.sessionId).catch(() => undefined);
  if (told) return;
  trackEvent("camera_disconnected", {
    source_type: analyticsSourceType(session.sourceType),
    during_recording: flag(duringRecording),
  });
}

// Tests start from nothing watched.
export function resetRelayWatches(): void {
  for (const watch of [...watches.values()]) forget(watch);
  checks.clear();
}
