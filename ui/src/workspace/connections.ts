import { BackendClient } from "../bridge/backendClient";
import { makeAppError, normalizeAppError } from "../bridge/appError";
import type {
  AppError,
  AuthCredentials,
  Capabilities,
  PreviewHandle,
  RtspHistoryEntry,
  SourceInfo,
  SourceSession,
} from "../bridge/types";
import { finishRecording, recordingSessionId, resetRecordingRuntime } from "../capture/recording";
import { compareNames, errorText, text } from "../i18n/text";
import {
  openBrowserPreview,
  stopMediaStream,
  usesBrowserMedia,
  type OutputProfile,
} from "../media/preview";
import { analyticsSourceType, connectionCountLabel, maxConnectedSources, startupTimeBucket } from "../stores/constants";
import { changes } from "../stores/merge";
import { usePreviewStore, type PreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSourceStore, type SourceConnection } from "../stores/sourceStore";
import { trackEvent, flag } from "../telemetry/analytics";
import { failureMessage, logLine } from "./debugLog";
import { chooseOutputProfile, profileFps, rememberOutputProfile } from "./profiles";
import { watchRelayStream, verifyRelayStream } from "./relayWatch";
import { parseRtspAddress, rtspDisplayName, splitRtspAddress } from "./rtspAddress";
import { isVisibleSlot, placeArrival, restoreAfterAttempt } from "./placement";
import { placeInSlot, sourcePickerList } from "./slots";
import { showToast } from "./toast";
import { patchWorkspace, workspace, type RtspDraft } from "./workspaceStore";

export interface RtspConnectRequest {
  url: string;
  displayName?: string | null;
  auth?: AuthCredentials | null;
  sourceId?: string | null;
}

export const sources = () => useSourceStore.getState();
export const preview = () => usePreviewStore.getState();
export const recording = () => useRecordingStore.getState();

type PreviewFields = Pick<PreviewStore, "state" | "handle" | "browserStream" | "lastError">;

// One write, one notification.
export function patchPreview(patch: Partial<PreviewFields>): void {
  usePreviewStore.setState((state) => changes(state, patch) as PreviewStore);
}

export function isCurrentSource(sourceId: string): boolean {
  return sources().currentSource?.id === sourceId;
}

export function currentPickerList(): SourceInfo[] {
  return sourcePickerList(sources().sources, workspace().savedSources, compareNames);
}

export function pickerRecord(sourceId: string | null | undefined): SourceInfo | null {
  if (!sourceId) return null;
  return currentPickerList().find((source) => source.id === sourceId) ?? null;
}

export function assignSlot(index: number, sourceId: string | null): void {
  patchWorkspace({ slotSourceIds: placeInSlot(index, sourceId, workspace().slotSourceIds) });
}

export function rememberProfile(sourceId: string, profile: OutputProfile): void {
  patchWorkspace({ outputProfiles: rememberOutputProfile(workspace().outputProfiles, sourceId, profile) });
}

// A connect in progress per source: a second connect of the same source while the
// first runs does nothing (a double click opens one session). A disconnect meanwhile
// cancels it: the connect then closes what it opened and writes nothing.
interface PendingConnect {
  cancelled: boolean;
}
const pendingConnects = new Map<string, PendingConnect>();

export function isConnecting(sourceId: string): boolean {
  return pendingConnects.has(sourceId);
}

function beginConnect(sourceId: string): PendingConnect | null {
  if (pendingConnects.has(sourceId)) return null;
  const pending = { cancelled: false };
  pendingConnects.set(sourceId, pending);
  return pending;
}

function endConnect(sourceId: string, pending: PendingConnect): void {
  if (pendingConnects.get(sourceId) === pending) pendingConnects.delete(sourceId);
}

function cancelConnect(sourceId: string): void {
  const pending = pendingConnects.get(sourceId);
  if (!pending) return;
  pending.cancelled = true;
  pendingConnects.delete(sourceId);
}

class ConnectCancelled extends Error {}

function ignore(): void {}

// Copies a source's connection into the preview store. A connection without a session
// shows as "idle" there (its slot shows its own state), or "connecting" while it
// connects, so the status follows a connect in progress.
export function syncPreviewStore(sourceId: string | null): void {
  const connection = sourceId ? sources().connections.get(sourceId) : undefined;
  const store = sources();
  if (!connection?.session) {
    patchPreview({
      state: connection?.previewState === "connecting" ? "connecting" : "idle",
      handle: null,
      browserStream: null,
      lastError: null,
    });
    store.setCurrentSession(null);
    store.setCurrentCapabilities(null);
    return;
  }
  patchPreview({
    state: connection.previewState,
    handle: connection.previewHandle,
    browserStream: connection.browserStream,
    lastError: connection.lastError,
  });
  store.setCurrentSession(connection.session);
  store.setCurrentCapabilities(connection.capabilities);
}

// A connection that has no session any more (a failed connect, a lost camera).
export function withoutSession(previewState: "failed" | "disconnected", lastError: AppError): Partial<SourceConnection> {
  return { session: null, capabilities: null, previewHandle: null, browserStream: null, previewState, lastError };
}

export function patchConnection(sourceId: string, patch: Partial<SourceConnection>): void {
  sources().upsertConnection(sourceId, patch);
  if (isCurrentSource(sourceId)) syncPreviewStore(sourceId);
}

export function releaseBrowserStream(): void {
  stopMediaStream(preview().browserStream);
  patchPreview({ browserStream: null });
}

// Returns the current preview to rest, and the recording with it unless the recording
// runs on another session than the one given (it then goes on).
export function resetActivePreview(sessionId?: string | null): void {
  const owner = recordingSessionId();
  if (!sessionId || !owner || owner === sessionId) {
    resetRecordingRuntime();
    recording().reset();
  }
  patchPreview({ state: "idle", handle: null, browserStream: null, lastError: null });
  sources().setCurrentSession(null);
  sources().setCurrentCapabilities(null);
}

function logCapabilities(scope: string, subject: string, capabilities: Capabilities): void {
  logLine(
    scope,
    `${subject} profiles=${capabilities.streamProfiles.length} resolutions=${capabilities.resolutions.join(",")}`,
  );
}

// Capabilities of an open session; they become the current ones only while the
// source they belong to is still the current one.
export async function loadSessionCapabilities(sessionId: string, sourceId?: string): Promise<Capabilities | null> {
  try {
    const capabilities = await BackendClient.getSourceCapabilities(sessionId);
    logCapabilities("capabilities/load", `session="${sessionId}"`, capabilities);
    const owner = sourceId ?? sources().currentSession?.sourceId;
    if (owner && isCurrentSource(owner)) sources().setCurrentCapabilities(capabilities);
    return capabilities;
  } catch (error) {
    logLine("capabilities/load", `session="${sessionId}" failed="${failureMessage(error)}"`);
    return null;
  }
}

const capabilityLoads = new Map<string, Promise<Capabilities | null>>();

// A local camera's capabilities before it is opened, for the side panel; an RTSP
// source has none until it is connected.
export function loadSourceCapabilities(source: SourceInfo): Promise<Capabilities | null> {
  if (source.type !== "uvc") {
    if (isCurrentSource(source.id)) sources().setCurrentCapabilities(null);
    return Promise.resolve(null);
  }
  const running = capabilityLoads.get(source.id);
  if (running) return running;
  const load = (async () => {
    sources().setCapabilityLoading(source.id, true);
    try {
      const capabilities = await BackendClient.getSourceCapabilitiesForSource(source.id);
      logCapabilities("capabilities/source-load", `source="${source.id}"`, capabilities);
      if (isCurrentSource(source.id)) sources().setCurrentCapabilities(capabilities);
      return capabilities;
    } catch (error) {
      logLine("capabilities/source-load", `source="${source.id}" failed="${failureMessage(error)}"`);
      return null;
    } finally {
      capabilityLoads.delete(source.id);
      sources().setCapabilityLoading(source.id, false);
    }
  })();
  capabilityLoads.set(source.id, load);
  return load;
}

export function assertPreviewAttached(handle: PreviewHandle, stream: MediaStream | null): void {
  if (handle.transport === "browser-media" && !stream) {
    throw makeAppError(
      "CAMERA_OPEN_FAILED",
      "Browser preview reported success, but no MediaStream was attached to the preview store.",
    );
  }
  if (handle.transport === "first-frame" && !handle.firstFrameDataUrl) {
    throw makeAppError(
      "CAMERA_OPEN_FAILED",
      "Native preview reported success, but no first-frame image was attached to the preview handle.",
    );
  }
}

// Starts a freshly opened local camera's preview: in the page when it captures the
// camera itself, else the core's still first frame.
export async function beginPreview(
  source: SourceInfo,
  session: SourceSession,
  profile: OutputProfile | null,
): Promise<{ handle: PreviewHandle; stream: MediaStream | null }> {
  if (usesBrowserMedia(source)) {
    const opened = await openBrowserPreview(source, session.sessionId, profile);
    return { handle: opened.handle, stream: opened.stream };
  }
  const handle = await BackendClient.startPreview(session.sessionId, { mode: preview().mode });
  return { handle, stream: null };
}

function connectedCountLabel(): string {
  return connectionCountLabel(sources().connectedSourceIds().length);
}

export async function connectUvcSource(source: SourceInfo): Promise<void> {
  const pending = beginConnect(source.id);
  if (!pending) return;
  let session: SourceSession | null = null;
  let stream: MediaStream | null = null;
  const check = () => {
    if (pending.cancelled) throw new ConnectCancelled();
  };
  try {
    if (isCurrentSource(source.id)) patchPreview({ lastError: null, state: "connecting" });
    recording().setLastError(null);
    patchConnection(source.id, { previewState: "connecting", lastError: null });

    session = await BackendClient.openUvcSource(source.id);
    check();
    if (isCurrentSource(source.id)) sources().setCurrentSession(session);

    const capabilities = await loadSessionCapabilities(session.sessionId, source.id);
    check();
    const profile = chooseOutputProfile(source.id, capabilities, workspace().outputProfiles);
    if (profile.resolution) rememberProfile(source.id, profile);

    const begun = await beginPreview(source, session, profile.resolution ? profile : null);
    stream = begun.stream;
    check();
    const handle = begun.handle;
    assertPreviewAttached(handle, stream);
    logLine(
      "preview/connect",
      `source="${source.name}" transport="${handle.transport}" browserStream=${stream ? "attached" : "missing"} ` +
        `firstFrame=${handle.firstFrameDataUrl ? "present" : "missing"}`,
    );

    if (isCurrentSource(source.id)) patchPreview({ handle, lastError: null, state: "ready", browserStream: stream });
    patchConnection(source.id, {
      session,
      capabilities,
      previewState: "ready",
      previewHandle: handle,
      browserStream: stream,
      lastError: null,
    });
    trackEvent("camera_connected", {
      source_type: analyticsSourceType(source.type),
      connection_count: connectedCountLabel(),
      is_reconnect: "false",
    });
  } catch (error) {
    stopMediaStream(stream);
    if (session) await BackendClient.closeSource(session.sessionId).catch(ignore);
    if (error instanceof ConnectCancelled || pending.cancelled) return;
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to connect the selected source.");
    if (isCurrentSource(source.id)) patchPreview({ state: "failed", lastError: appError });
    patchConnection(source.id, withoutSession("failed", appError));
    trackEvent("camera_connect_failed", { source_type: analyticsSourceType(source.type), error_code: appError.code });
  } finally {
    endConnect(source.id, pending);
  }
}

export function openRtspDialog(draft?: RtspDraft | null): void {
  patchWorkspace({ rtspInitialDraft: draft ?? null, rtspError: null, isRtspModalOpen: true });
}

function closeRtspDialogAfterConnect(): void {
  patchWorkspace({ isRtspModalOpen: false, rtspError: null, rtspInitialDraft: null });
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
  const state = workspace();
  const slotSourceIds = state.slotSourceIds.map((id) => (id && ids.has(id) ? null : id));
  patchWorkspace({ slotSourceIds });
  // The current source follows the active slot at once (a connect that follows reads it).
  sources().setCurrentSource(pickerRecord(slotSourceIds[state.activeSlotIndex]));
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
  patchWorkspace(restored);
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
    patchWorkspace({ isRtspSubmitting: false });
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

export async function connectRtspSource(request: RtspConnectRequest): Promise<void> {
  // Credentials written into the address travel beside it, never inside it: the core,
  // the history and the presets see the address without them.
  const split = splitRtspAddress(request.url, request.auth ?? null);
  const url = split.url;
  const auth = split.auth;
  // The core's refusal of another scheme reads as a time-out: an address typed into the
  // dialog that is not an RTSP one is told as such there, before anything is opened or
  // placed.
  if (workspace().isRtspModalOpen && !parseRtspAddress(url)) {
    patchWorkspace({ rtspError: text("rtspModal.requiredUrl") });
    return;
  }
  const saved = workspace().savedSources;
  const entry: RtspHistoryEntry | undefined =
    (request.sourceId ? saved.find((item) => item.sourceId === request.sourceId) : undefined) ??
    saved.find((item) => item.url === url);
  const sourceId = entry?.sourceId ?? request.sourceId ?? `manual-rtsp-${Date.now()}`;
  const pending = beginConnect(sourceId);
  if (!pending) return;
  const fromDialog = workspace().isRtspModalOpen;
  if (fromDialog) dropRtspPlaceholders(sourceId);

  submittingConnect = pending;
  patchWorkspace({ isRtspSubmitting: true, rtspError: null });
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
  const slot = arrival.slotIndex;
  // A source placed out of sight (the visible slots are full) never becomes current:
  // the controls stay on the source shown.
  const becomesCurrent = arrival.shown && (previousCurrentId === null || previousCurrentId === sourceId);
  const startedAt = Date.now();
  const hadSession = Boolean(existing?.session);

  try {
    if (!hadSession && sources().sessionSourceIds().length >= maxConnectedSources) {
      showToast(text("toast.sourceLimitReached"));
      return;
    }
    sources().upsertSource(record);
    assignSlot(slot, sourceId);
    if (becomesCurrent) {
      // The slot it lands in is the active one at once, so the current source (which
      // follows the active slot) stays this one while it connects.
      patchWorkspace({ activeSlotIndex: slot });
      sources().setCurrentSource(record);
      patchPreview({ lastError: null, state: "connecting" });
    }
    patchConnection(sourceId, { previewState: "connecting", lastError: null });
    const activeDuringAttempt = workspace().activeSlotIndex;
    if (fromDialog) dialogConnect = { sourceId, pending, before, slot, activeDuringAttempt };

    try {
      trackEvent("rtsp_connect_started", { has_auth: flag(hasCredentials(auth)) });
      if (entry) trackEvent("history_source_used", { source_type: "rtsp" });

      if (existing?.session) {
        if (existing.previewHandle?.transport !== "browser-media") {
          await BackendClient.stopPreview(existing.session.sessionId).catch(ignore);
        }
        await BackendClient.closeSource(existing.session.sessionId).catch(ignore);
        stopMediaStream(existing.browserStream);
        sources().removeConnection(sourceId);
      }

      const session = await BackendClient.openRtspSource(url, auth, sourceId, record.name);
      if (dialogConnect?.pending === pending) dialogConnect.session = session;
      let previewStarted = false;
      try {
        if (pending.cancelled) throw new ConnectCancelled();
        const capabilities = await loadSessionCapabilities(session.sessionId, sourceId);
        if (pending.cancelled) throw new ConnectCancelled();
        const profile = chooseOutputProfile(sourceId, capabilities, workspace().outputProfiles);
        if (profile.resolution) rememberProfile(sourceId, profile);
        const handle = await BackendClient.startPreview(session.sessionId, {
          mode: preview().mode,
          resolution: profile.resolution || null,
          fps: profileFps(profile),
        });
        previewStarted = true;
        if (pending.cancelled) throw new ConnectCancelled();
        // The slot loads the stream while it still shows the connecting card; the source
        // counts as connected, and its slot turns ready, once the camera is seen to
        // answer (its first picture, or the core's single frame). A silent camera, a
        // closed port or a wrong password fails the connect here, never shown as
        // connected, with the dialog still open.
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
        if (pending.cancelled) throw new ConnectCancelled();
        if (failure) throw failure;
        const history = await BackendClient.upsertRtspHistory({
          sourceId,
          url,
          auth,
          displayName: record.name,
          lastConnectedAt: new Date().toISOString(),
        });
        patchWorkspace({ savedSources: history });
        trackEvent("rtsp_connect_succeeded", { startup_time_bucket: startupTimeBucket(Date.now() - startedAt) });
        trackEvent("camera_connected", {
          source_type: "rtsp",
          connection_count: connectedCountLabel(),
          is_reconnect: flag(hadSession),
        });
        // It takes the controls only where the user has not moved on meanwhile: a slot
        // chosen while it connected, an empty one included, stays chosen.
        const at = workspace().slotSourceIds.indexOf(sourceId);
        if (
          becomesCurrent &&
          isVisibleSlot(at, workspace().layoutMode) &&
          (isCurrentSource(sourceId) || (sources().currentSource === null && workspace().activeSlotIndex === at))
        ) {
          patchWorkspace({ activeSlotIndex: at });
          sources().setCurrentSource(record);
          syncPreviewStore(sourceId);
        }
        closeRtspDialogAfterConnect();
      } catch (error) {
        // What was opened is closed first; should that fail too, its failure is told.
        if (previewStarted) await BackendClient.stopPreview(session.sessionId).catch(ignore);
        await BackendClient.closeSource(session.sessionId);
        throw error;
      }
    } catch (error) {
      // A disconnect meanwhile: what was opened is closed already, nothing is written.
      if (error instanceof ConnectCancelled || pending.cancelled) return;
      failRtspConnect(sourceId, error, becomesCurrent, previousCurrentId);
      // The failed attempt's card stays while the dialog shows why, unless it stood over
      // another source: that one comes back at once.
      const displaced = before.slotSourceIds[slot];
      if (displaced && displaced !== sourceId) giveBackSlot(sourceId, before, slot, activeDuringAttempt);
    }
  } finally {
    endConnect(sourceId, pending);
    if (dialogConnect?.pending === pending) dialogConnect = null;
    if (submittingConnect === pending) {
      submittingConnect = null;
      patchWorkspace({ isRtspSubmitting: false });
    }
  }
}

function failRtspConnect(sourceId: string, error: unknown, becomesCurrent: boolean, previousCurrentId: string | null): void {
  const appError: AppError = normalizeAppError(error, "RTSP_TIMEOUT", "Unable to connect the RTSP source.");
  patchConnection(sourceId, withoutSession("failed", appError));
  if (becomesCurrent) {
    if (isCurrentSource(sourceId)) patchPreview({ state: "failed", lastError: appError });
  } else {
    syncPreviewStore(previousCurrentId);
  }
  trackEvent("rtsp_connect_failed", { error_code: appError.code });
  trackEvent("camera_connect_failed", { source_type: "rtsp", error_code: appError.code });
  patchWorkspace({ rtspError: errorText(appError) });
}

export async function activateSource(source: SourceInfo): Promise<void> {
  if (sources().connections.get(source.id)?.session) {
    syncPreviewStore(source.id);
    return;
  }
  if (isConnecting(source.id)) return;
  if (sources().sessionSourceIds().length >= maxConnectedSources) {
    showToast(text("toast.sourceLimitReached"));
    return;
  }
  if (source.type === "rtsp") {
    const entry = workspace().savedSources.find((item) => item.sourceId === source.id);
    if (entry) {
      await connectRtspSource({ url: entry.url, auth: entry.auth, sourceId: entry.sourceId });
    } else {
      openRtspDialog(null);
    }
    return;
  }
  await connectUvcSource(source);
}

// Ends a source's preview and session and drops its connection. Every step is tried,
// also when one before it failed, so no core session or relay is left behind.
export async function disconnectSource(sourceId: string): Promise<void> {
  cancelConnect(sourceId);
  const store = sources();
  const connection = store.connections.get(sourceId);
  const session = connection?.session ?? null;
  const type = store.sources.find((source) => source.id === sourceId)?.type ?? null;

  if (!session) {
    if (connection) {
      stopMediaStream(connection.browserStream);
      store.removeConnection(sourceId);
    }
    if (isCurrentSource(sourceId)) resetActivePreview(null);
    return;
  }

  // The recording that runs on this source's session is finished and stored first.
  const duringRecording = recording().state === "recording" && recordingSessionId() === session.sessionId;
  if (duringRecording) await finishRecording("manual");
  if (connection?.previewHandle?.transport !== "browser-media") {
    await BackendClient.stopPreview(session.sessionId).catch(ignore);
  }
  await BackendClient.closeSource(session.sessionId).catch(ignore);

  stopMediaStream(connection?.browserStream);
  stopMediaStream(sources().connections.get(sourceId)?.browserStream);
  sources().removeConnection(sourceId);
  if (isCurrentSource(sourceId)) resetActivePreview(session.sessionId);
  if (type) {
    trackEvent("camera_disconnected", { source_type: analyticsSourceType(type), during_recording: flag(duringRecording) });
  }
}

export async function disconnectCurrentSource(): Promise<void> {
  const current = sources().currentSource;
  if (current) await disconnectSource(current.id);
}
