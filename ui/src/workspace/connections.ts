// A source's connection from the picker: a local camera's connect, the choice between
// it and an RTSP connect, and the disconnect that ends either.
import { BackendClient } from "../bridge/backendClient";
import { makeAppError, normalizeAppError } from "../bridge/appError";
import type { PreviewHandle, SourceInfo, SourceSession } from "../bridge/types";
import { finishRecording, recordingSessionId, resetRecordingRuntime } from "../capture/recording";
import { text } from "../i18n/text";
import { openBrowserPreview, stopMediaStream, usesBrowserMedia, type OutputProfile } from "../media/preview";
import { analyticsSourceType, maxConnectedSources } from "../stores/constants";
import { flag, trackEvent } from "../telemetry/analytics";
import {
  connectedCountLabel,
  isCurrentSource,
  patchConnection,
  patchPreview,
  preview,
  recording,
  sources,
  syncPreviewStore,
  withoutSession,
} from "./connectionState";
import { logLine } from "./debugLog";
import { beginConnect, cancelConnect, ConnectCancelled, endConnect, isConnecting } from "./pendingConnects";
import { chooseOutputProfile } from "./profiles";
import { retryStalledRelay } from "./relayWatch";
import { connectRtspSource, openRtspDialog } from "./rtspConnect";
import { loadSessionCapabilities } from "./sourceCapabilities";
import { showToast } from "./toast";
import { workspace } from "./workspaceStore";

function ignore(): void {}

// Returns the current preview to rest, and the recording with it only when it belongs to
// the session given, or when there is none: a recording runs on its own slot's session,
// and a slot without one (a failed connect replaced by another pick) has no say in it.
export function resetActivePreview(sessionId?: string | null): void {
  const owner = recordingSessionId();
  if (owner === null || owner === sessionId) {
    resetRecordingRuntime();
    recording().reset();
  }
  patchPreview({ state: "idle", handle: null, browserStream: null, lastError: null });
  sources().setCurrentSession(null);
  sources().setCurrentCapabilities(null);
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
    if (profile.resolution) workspace().rememberProfile(source.id, profile);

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

export async function activateSource(source: SourceInfo): Promise<void> {
  if (sources().connections.get(source.id)?.session) {
    syncPreviewStore(source.id);
    // A network camera that stopped sending keeps its session: Reconnect tries its
    // stream again at once.
    retryStalledRelay(source.id);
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
