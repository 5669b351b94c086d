// An RTSP source's connect, from the dialog or the picker: the stages from the address
// to a camera seen to answer, and what the dialog's Cancel and a failure give back.
import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import type {
  AppError,
  AuthCredentials,
  Capabilities,
  PreviewHandle,
  RtspHistoryEntry,
  SourceInfo,
  SourceSession,
} from "../bridge/types";
import { finishRecording, recordingSessionId } from "../capture/recording";
import { errorText, text } from "../i18n/text";
import { stopMediaStream } from "../media/preview";
import { maxConnectedSources, startupTimeBucket } from "../stores/constants";
import type { SourceConnection } from "../stores/sourceStore";
import { flag, trackEvent } from "../telemetry/analytics";
import {
  connectedCountLabel,
  isCurrentSource,
  patchConnection,
  patchPreview,
  pickerRecord,
  preview,
  recording,
  sources,
  syncPreviewStore,
  withoutSession,
} from "./connectionState";
import { logLine } from "./debugLog";
import {
  beginConnect,
  ConnectCancelled,
  endConnect,
  isConnecting,
  stopIfCancelled,
  type PendingConnect,
} from "./pendingConnects";
import { isVisibleSlot, placeArrival, restoreAfterAttempt } from "./placement";
import { chooseOutputProfile, profileFps } from "./profiles";
import { verifyRelayStream, watchRelayStream } from "./relayWatch";
import { parseRtspAddress, rtspDisplayName, splitRtspAddress } from "./rtspAddress";
import { loadSessionCapabilities } from "./sourceCapabilities";
import { showToast } from "./toast";
import { workspace, type RtspDraft } from "./workspaceStore";

function ignore(): void {}

export interface RtspConnectRequest {
  url: string;
  displayName?: string | null;
  auth?: AuthCredentials | null;
  sourceId?: string | null;
}

export function openRtspDialog(draft?: RtspDraft | null): void {
  workspace().openRtspDialog(draft ?? null);
}

function closeRtspDialogAfterConnect(): void {
  workspace().closeRtspDialog();
}

function hasCredentials(auth: AuthCredentials | null | undefined): boolean {
  return Boolean(auth?.username || auth?.password);
}

// A source that a failed connect placed and that was never saved stands for nothing
// the user can come back to: it leaves the picker and its slot when the RTSP dialog
// closes, or when the dialog connects again (the new try takes its slot).
export function dropRtspPlaceholders(keep?: string): void {
  const saved = new Set(workspace().savedSources.map((entry) => entry.sourceId));
  const store = sources();
  const dropped = store.sources.filter((source) => {
    const connection = store.connections.get(source.id);
    return (
      source.type === "rtsp" &&
      source.id !== keep &&
      !saved.has(source.id) &&
      !isConnecting(source.id) &&
      !connection?.session &&
      (connection === undefined || connection.previewState === "failed")
    );
  });
  if (dropped.length === 0) return;
  const ids = new Set(dropped.map((source) => source.id));
  for (const id of ids) store.removeSource(id);
  workspace().clearSlotsOf(ids);
  // The current source follows the active slot at once (a connect that follows reads it).
  const state = workspace();
  sources().setCurrentSource(pickerRecord(state.slotSourceIds[state.activeSlotIndex]));
}

// The connect the RTSP dialog is waiting for: its Cancel ends it (see cancelRtspConnect),
// and what it took is given back from what stood before it.
interface DialogConnect {
  sourceId: string;
  pending: PendingConnect;
  before: { slotSourceIds: (string | null)[]; activeSlotIndex: number };
  slot: number;
  activeDuringAttempt: number;
  // The core's session once opened: a cancel closes it at once.
  session?: SourceSession;
}
let dialogConnect: DialogConnect | null = null;
// The connect that set isRtspSubmitting last, which alone clears it.
let submittingConnect: PendingConnect | null = null;

// Puts back what an attempt that did not connect took: the slot it stood in and the active
// slot, with the current source following it. A working source it stood over is never
// left out of sight.
function giveBackSlot(
  sourceId: string,
  before: DialogConnect["before"],
  slot: number,
  activeDuringAttempt: number,
): boolean {
  const restored = restoreAfterAttempt(before, workspace(), sourceId, slot, activeDuringAttempt);
  if (!restored) return false;
  workspace().arrangeSlots(restored.slotSourceIds, restored.activeSlotIndex);
  const shownId = restored.slotSourceIds[restored.activeSlotIndex] ?? null;
  sources().setCurrentSource(pickerRecord(shownId));
  syncPreviewStore(shownId);
  return true;
}

// Cancel of the RTSP dialog while its connect waits (a silent camera can hold the core for
// many seconds): the attempt ends here, the slots go back as they were, and the session the
// core opens late is closed by the connect when its answer comes.
export function cancelRtspConnect(): boolean {
  const attempt = dialogConnect;
  if (!attempt || attempt.pending.cancelled) return false;
  dialogConnect = null;
  attempt.pending.cancelled = true;
  endConnect(attempt.sourceId, attempt.pending);
  if (submittingConnect === attempt.pending) {
    submittingConnect = null;
    workspace().endRtspSubmit();
  }
  const opened = attempt.session;
  if (opened) {
    void BackendClient.stopPreview(opened.sessionId)
      .catch(ignore)
      .then(() => BackendClient.closeSource(opened.sessionId))
      .catch(ignore);
  }
  const connection = sources().connections.get(attempt.sourceId);
  if (connection) {
    stopMediaStream(connection.browserStream);
    sources().removeConnection(attempt.sourceId);
  }
  if (!giveBackSlot(attempt.sourceId, attempt.before, attempt.slot, attempt.activeDuringAttempt)) {
    if (isCurrentSource(attempt.sourceId)) syncPreviewStore(attempt.sourceId);
  }
  logLine("preview/connect", `source="${attempt.sourceId}" cancelled="true"`);
  return true;
}

// One RTSP connect from the moment it is let in: what it connects, where it lands, and
// what stood before it, so a failure or a cancel can give that back.
interface RtspAttempt {
  sourceId: string;
  url: string;
  auth: AuthCredentials | null;
  entry: RtspHistoryEntry | undefined;
  pending: PendingConnect;
  fromDialog: boolean;
  record: SourceInfo;
  existing: SourceConnection | undefined;
  previousCurrentId: string | null;
  before: DialogConnect["before"];
  slot: number;
  becomesCurrent: boolean;
  startedAt: number;
  hadSession: boolean;
}

// The core's session of an attempt, and whether its preview was started: what a failure
// after the open has to close.
interface OpenedRtspSession {
  session: SourceSession;
  previewStarted: boolean;
}

export async function connectRtspSource(request: RtspConnectRequest): Promise<void> {
  const attempt = beginRtspAttempt(request);
  if (!attempt) return;
  try {
    if (!attempt.hadSession && sources().sessionSourceIds().length >= maxConnectedSources) {
      showToast(text("toast.sourceLimitReached"));
      return;
    }
    const activeDuringAttempt = placeRtspAttempt(attempt);
    await connectPlacedRtspAttempt(attempt, activeDuringAttempt);
  } finally {
    endRtspAttempt(attempt);
  }
}

// Lets a connect in, or not: an address the dialog cannot use, or a connect of the same
// source already running, ends it here with nothing opened or placed.
function beginRtspAttempt(request: RtspConnectRequest): RtspAttempt | null {
  // Credentials written into the address travel beside it, never inside it: the core,
  // the history and the presets see the address without them.
  const { url, auth } = splitRtspAddress(request.url, request.auth ?? null);
  // The core's refusal of another scheme reads as a time-out: an address typed into the
  // dialog that is not an RTSP one is told as such there, before anything is opened or
  // placed.
  if (workspace().isRtspModalOpen && !parseRtspAddress(url)) {
    workspace().setRtspError(text("rtspModal.requiredUrl"));
    return null;
  }
  const entry = savedRtspEntry(request, url);
  const sourceId = entry?.sourceId ?? request.sourceId ?? `manual-rtsp-${Date.now()}`;
  const pending = beginConnect(sourceId);
  if (!pending) return null;
  const fromDialog = workspace().isRtspModalOpen;
  if (fromDialog) dropRtspPlaceholders(sourceId);

  submittingConnect = pending;
  workspace().startRtspSubmit();
  recording().setLastError(null);
  const record: SourceInfo = {
    id: sourceId,
    type: "rtsp",
    name: rtspDisplayName(url, request.displayName ?? entry?.displayName, text("topbar.sourceTypeRtsp")),
    connected: true,
    supportsPreview: true,
    supportsSnapshot: true,
    supportsRecording: true,
  };

  const existing = sources().connections.get(sourceId);
  const previousCurrentId = sources().currentSource?.id ?? null;
  const before = { slotSourceIds: [...workspace().slotSourceIds], activeSlotIndex: workspace().activeSlotIndex };
  const arrival = placeArrival(workspace(), sourceId);
  return {
    sourceId,
    url,
    auth,
    entry,
    pending,
    fromDialog,
    record,
    existing,
    previousCurrentId,
    before,
    slot: arrival.slotIndex,
    // A source placed out of sight (the visible slots are full) never becomes current:
    // the controls stay on the source shown.
    becomesCurrent: arrival.shown && (previousCurrentId === null || previousCurrentId === sourceId),
    startedAt: Date.now(),
    hadSession: Boolean(existing?.session),
  };
}

// The saved source asked for by id, else the one saved at this address.
function savedRtspEntry(request: RtspConnectRequest, url: string): RtspHistoryEntry | undefined {
  const saved = workspace().savedSources;
  return (
    (request.sourceId ? saved.find((item) => item.sourceId === request.sourceId) : undefined) ??
    saved.find((item) => item.url === url)
  );
}

// Puts the source in its slot as connecting; returns the active slot then, which a
// failed attempt gives back from.
function placeRtspAttempt(attempt: RtspAttempt): number {
  const { sourceId, record, slot } = attempt;
  sources().upsertSource(record);
  workspace().placeSource(slot, sourceId);
  if (attempt.becomesCurrent) {
    // The slot it lands in is the active one at once, so the current source (which
    // follows the active slot) stays this one while it connects.
    workspace().setActiveSlot(slot);
    sources().setCurrentSource(record);
    patchPreview({ lastError: null, state: "connecting" });
  }
  patchConnection(sourceId, { previewState: "connecting", lastError: null });
  const activeDuringAttempt = workspace().activeSlotIndex;
  if (attempt.fromDialog) {
    dialogConnect = { sourceId, pending: attempt.pending, before: attempt.before, slot, activeDuringAttempt };
  }
  return activeDuringAttempt;
}

async function connectPlacedRtspAttempt(attempt: RtspAttempt, activeDuringAttempt: number): Promise<void> {
  try {
    trackEvent("rtsp_connect_started", { has_auth: flag(hasCredentials(attempt.auth)) });
    if (attempt.entry) trackEvent("history_source_used", { source_type: "rtsp" });
    await closeReplacedSession(attempt);
    const opened = await openRtspSession(attempt);
    await bringUpRtspSession(attempt, opened);
  } catch (error) {
    // A disconnect meanwhile: what was opened is closed already, nothing is written.
    if (error instanceof ConnectCancelled || attempt.pending.cancelled) return;
    failRtspConnect(attempt, error, activeDuringAttempt);
  }
}

// A connect of a source that holds a session already starts it afresh.
async function closeReplacedSession({ existing, sourceId }: RtspAttempt): Promise<void> {
  if (!existing?.session) return;
  // The recording that runs on the session it replaces is finished and stored first.
  if (recording().state === "recording" && recordingSessionId() === existing.session.sessionId) {
    await finishRecording("manual");
  }
  if (existing.previewHandle?.transport !== "browser-media") {
    await BackendClient.stopPreview(existing.session.sessionId).catch(ignore);
  }
  await BackendClient.closeSource(existing.session.sessionId).catch(ignore);
  stopMediaStream(existing.browserStream);
  sources().removeConnection(sourceId);
}

async function openRtspSession(attempt: RtspAttempt): Promise<OpenedRtspSession> {
  const session = await BackendClient.openRtspSource(attempt.url, attempt.auth, attempt.sourceId, attempt.record.name);
  if (dialogConnect?.pending === attempt.pending) dialogConnect.session = session;
  return { session, previewStarted: false };
}

// From an open session to a connected source; a failure on the way closes the session.
async function bringUpRtspSession(attempt: RtspAttempt, opened: OpenedRtspSession): Promise<void> {
  try {
    const started = await startRtspPreview(attempt, opened);
    await awaitCameraAnswer(attempt, opened.session, started);
    await saveConnectedRtspSource(attempt);
    takeControlsAfterConnect(attempt);
    closeRtspDialogAfterConnect();
  } catch (error) {
    // What was opened is closed first; should that fail too, its failure is told.
    if (opened.previewStarted) await BackendClient.stopPreview(opened.session.sessionId).catch(ignore);
    await BackendClient.closeSource(opened.session.sessionId);
    throw error;
  }
}

async function startRtspPreview(
  { sourceId, pending }: RtspAttempt,
  opened: OpenedRtspSession,
): Promise<{ capabilities: Capabilities | null; handle: PreviewHandle }> {
  stopIfCancelled(pending);
  const capabilities = await loadSessionCapabilities(opened.session.sessionId, sourceId);
  stopIfCancelled(pending);
  const profile = chooseOutputProfile(sourceId, capabilities, workspace().outputProfiles);
  if (profile.resolution) workspace().rememberProfile(sourceId, profile);
  const handle = await BackendClient.startPreview(opened.session.sessionId, {
    mode: preview().mode,
    resolution: profile.resolution || null,
    fps: profileFps(profile),
  });
  opened.previewStarted = true;
  stopIfCancelled(pending);
  return { capabilities, handle };
}

// The slot loads the stream while it still shows the connecting card; the source counts
// as connected, and its slot turns ready, once the camera is seen to answer (its first
// picture, or the core's single frame). A silent camera, a closed port or a wrong
// password fails the connect here, never shown as connected, with the dialog still open.
async function awaitCameraAnswer(
  { sourceId, pending }: RtspAttempt,
  session: SourceSession,
  { capabilities, handle }: { capabilities: Capabilities | null; handle: PreviewHandle },
): Promise<void> {
  watchRelayStream(sourceId, session, handle);
  patchConnection(sourceId, {
    session,
    capabilities,
    previewState: "connecting",
    previewHandle: handle,
    browserStream: null,
    lastError: null,
  });
  const failure = await verifyRelayStream(sourceId, session, handle, () => {
    const still = sources().connections.get(sourceId)?.session?.sessionId === session.sessionId;
    if (!pending.cancelled && still) patchConnection(sourceId, { previewState: "ready", lastError: null });
  });
  stopIfCancelled(pending);
  if (failure) throw failure;
}

async function saveConnectedRtspSource(attempt: RtspAttempt): Promise<void> {
  const history = await BackendClient.upsertRtspHistory({
    sourceId: attempt.sourceId,
    url: attempt.url,
    auth: attempt.auth,
    displayName: attempt.record.name,
    lastConnectedAt: new Date().toISOString(),
  });
  workspace().setSavedSources(history);
  trackEvent("rtsp_connect_succeeded", { startup_time_bucket: startupTimeBucket(Date.now() - attempt.startedAt) });
  trackEvent("camera_connected", {
    source_type: "rtsp",
    connection_count: connectedCountLabel(),
    is_reconnect: flag(attempt.hadSession),
  });
}

// It takes the controls only where the user has not moved on meanwhile: a slot chosen
// while it connected, an empty one included, stays chosen.
function takeControlsAfterConnect({ sourceId, record, becomesCurrent }: RtspAttempt): void {
  const at = workspace().slotSourceIds.indexOf(sourceId);
  if (
    becomesCurrent &&
    isVisibleSlot(at, workspace().layoutMode) &&
    (isCurrentSource(sourceId) || (sources().currentSource === null && workspace().activeSlotIndex === at))
  ) {
    workspace().setActiveSlot(at);
    sources().setCurrentSource(record);
    syncPreviewStore(sourceId);
  }
}

function failRtspConnect(attempt: RtspAttempt, error: unknown, activeDuringAttempt: number): void {
  const { sourceId, before, slot } = attempt;
  const appError: AppError = normalizeAppError(error, "RTSP_TIMEOUT", "Unable to connect the RTSP source.");
  patchConnection(sourceId, withoutSession("failed", appError));
  if (attempt.becomesCurrent) {
    if (isCurrentSource(sourceId)) patchPreview({ state: "failed", lastError: appError });
  } else {
    syncPreviewStore(attempt.previousCurrentId);
  }
  trackEvent("rtsp_connect_failed", { error_code: appError.code });
  trackEvent("camera_connect_failed", { source_type: "rtsp", error_code: appError.code });
  workspace().setRtspError(errorText(appError));
  // The failed attempt's card stays while the dialog shows why, unless it stood over
  // another source: that one comes back at once.
  const displaced = before.slotSourceIds[slot];
  if (displaced && displaced !== sourceId) giveBackSlot(sourceId, before, slot, activeDuringAttempt);
}

function endRtspAttempt({ sourceId, pending }: RtspAttempt): void {
  endConnect(sourceId, pending);
  if (dialogConnect?.pending === pending) dialogConnect = null;
  if (submittingConnect === pending) {
    submittingConnect = null;
    workspace().endRtspSubmit();
  }
}
