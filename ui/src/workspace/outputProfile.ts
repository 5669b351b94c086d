import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import type { PreviewHandle, SourceInfo, SourceSession } from "../bridge/types";
import { text } from "../i18n/text";
import { openBrowserPreview, stopMediaStream, type OutputProfile } from "../media/preview";
import {
  isCurrentSource,
  patchConnection,
  patchPreview,
  preview,
  rememberProfile,
  sources,
} from "./connections";
import { failureMessage, logLine } from "./debugLog";
import { endFailedSession, watchRelayStream } from "./relayWatch";
import { chooseOutputProfile, fpsOptionsFor, profileFps, profileFromStream } from "./profiles";
import { showErrorToast, showToast } from "./toast";
import { patchWorkspace, workspace } from "./workspaceStore";

// Changing a source's resolution and frame rate, live where its preview allows it.

function select(profile: OutputProfile): void {
  patchWorkspace({ selectedResolution: profile.resolution, selectedFps: profileFps(profile) ?? "" });
}

function selectAndRemember(sourceId: string, profile: OutputProfile): void {
  select(profile);
  rememberProfile(sourceId, profile);
}

function stillOpen(sourceId: string, session: SourceSession): boolean {
  return sources().connections.get(sourceId)?.session?.sessionId === session.sessionId;
}

function currentSelection(): OutputProfile {
  const state = workspace();
  return { resolution: state.selectedResolution, fps: state.selectedFps };
}

// Reopens a local camera's stream in the page at another profile; the old stream
// keeps running until the new one is there.
export async function reconfigureBrowserPreview(
  source: SourceInfo,
  session: SourceSession,
  next: OutputProfile,
  previous: OutputProfile,
): Promise<void> {
  if (isCurrentSource(source.id)) patchPreview({ lastError: null });
  const old = sources().connections.get(source.id)?.browserStream ?? null;
  try {
    const opened = await openBrowserPreview(source, session.sessionId, next);
    if (!stillOpen(source.id, session)) {
      stopMediaStream(opened.stream);
      return;
    }
    const actual = profileFromStream(opened.stream, next);
    const delivered: OutputProfile = {
      resolution: actual.resolution || previous.resolution,
      fps: profileFps(actual) ?? previous.fps,
    };
    if (isCurrentSource(source.id)) {
      patchPreview({ browserStream: opened.stream, handle: opened.handle, state: "ready", lastError: null });
      selectAndRemember(source.id, delivered);
    } else {
      rememberProfile(source.id, delivered);
    }
    patchConnection(source.id, {
      session,
      capabilities: sources().connections.get(source.id)?.capabilities ?? sources().currentCapabilities,
      previewState: "ready",
      previewHandle: opened.handle,
      browserStream: opened.stream,
    });
    stopMediaStream(old);
    logLine(
      "preview/reconfigure",
      `source="${source.name}" resolution="${delivered.resolution}" fps="${profileFps(delivered) ?? ""}"`,
    );
  } catch (error) {
    rememberProfile(source.id, previous);
    if (isCurrentSource(source.id)) select(previous);
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to apply the selected resolution to the active preview.");
    if (isCurrentSource(source.id)) patchPreview({ lastError: appError });
    showErrorToast(appError);
  }
}

// Restarts an RTSP preview at another profile; on failure the previous one comes back.
// Every wait is followed by a look at the latest state: a source disconnected or
// reconnected meanwhile is left to what did that, and a preview started for its old
// session is stopped again, never written back as a connection.
export async function switchRtspPreviewTier(
  source: SourceInfo,
  session: SourceSession,
  next: OutputProfile,
  previous: OutputProfile,
): Promise<void> {
  const open = () => stillOpen(source.id, session);
  if (isCurrentSource(source.id)) patchPreview({ lastError: null, state: "connecting" });
  patchConnection(source.id, { previewState: "connecting" });
  const capabilities = () => sources().connections.get(source.id)?.capabilities ?? sources().currentCapabilities;
  const start = async (profile: OutputProfile): Promise<PreviewHandle | null> => {
    const handle = await BackendClient.startPreview(session.sessionId, {
      mode: preview().mode,
      resolution: profile.resolution,
      fps: profileFps(profile),
    });
    if (open()) return handle;
    await BackendClient.stopPreview(session.sessionId).catch(() => undefined);
    return null;
  };
  const show = (handle: PreviewHandle) => {
    watchRelayStream(source.id, session, handle);
    if (isCurrentSource(source.id)) patchPreview({ handle, state: "ready", lastError: null });
    patchConnection(source.id, {
      session,
      capabilities: capabilities(),
      previewState: "ready",
      previewHandle: handle,
      browserStream: null,
    });
  };
  try {
    await BackendClient.stopPreview(session.sessionId);
    if (!open()) return;
    const handle = await start(next);
    if (!handle) return;
    if (isCurrentSource(source.id)) select(next);
    rememberProfile(source.id, next);
    show(handle);
    logLine(
      "preview/reconfigure",
      `source="${source.name}" transport="${handle.transport}" resolution="${next.resolution}" fps="${profileFps(next) ?? ""}"`,
    );
  } catch (error) {
    if (!open()) return;
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to apply the selected RTSP preview quality.");
    rememberProfile(source.id, previous);
    if (isCurrentSource(source.id)) select(previous);
    let fallbackError = "";
    if (previous.resolution) {
      try {
        const handle = await start(previous);
        if (!handle) return;
        show(handle);
        showToast(text("toast.rtspPreviewTierRollback"));
        logLine("preview/reconfigure", `source="${source.name}" rollback="applied" errorCode="${appError.code}"`);
        return;
      } catch (rollbackError) {
        if (!open()) return;
        fallbackError = failureMessage(rollbackError);
      }
    }
    logLine(
      "preview/reconfigure",
      `source="${source.name}" rollback="failed" errorCode="${appError.code}" fallbackError="${fallbackError}"`,
    );
    showErrorToast(appError);
    // No picture is left: the session ends too, so the source no longer counts as
    // connected and Retry or the picker connect it afresh.
    await endFailedSession(source.id, session, appError);
  }
}

type Route = "browser" | "rtsp" | null;

function liveRoute(profileKnown: boolean): Route {
  const { currentSource, currentSession } = sources();
  const { state, handle } = preview();
  if (!currentSource || !currentSession || state !== "ready" || !profileKnown) return null;
  if (handle?.transport === "browser-media") return "browser";
  if (currentSource.type === "rtsp" && handle?.transport === "mjpeg-stream") return "rtsp";
  return null;
}

async function applyProfile(next: OutputProfile, profileKnown: boolean): Promise<void> {
  const { currentSource, currentSession } = sources();
  const route = liveRoute(profileKnown);
  if (route && currentSource && currentSession) {
    const change = route === "browser" ? reconfigureBrowserPreview : switchRtspPreviewTier;
    await change(currentSource, currentSession, next, currentSelection());
    return;
  }
  select(next);
  if (currentSource) rememberProfile(currentSource.id, next);
}

// The side panel's resolution choice: the highest frame rate offered for it.
export async function handleSelectResolution(resolution: string): Promise<void> {
  const fps = fpsOptionsFor(resolution, sources().currentCapabilities)[0] ?? null;
  await applyProfile({ resolution, fps: fps ?? "" }, fps !== null);
}

export async function handleSelectFps(fps: number): Promise<void> {
  const resolution = workspace().selectedResolution;
  await applyProfile({ resolution, fps }, resolution !== "");
}

// The selection follows the current source: its remembered profile where the
// capabilities still offer it, else the largest.
export function syncOutputSelection(): void {
  const current = sources().currentSource;
  const profile = chooseOutputProfile(current?.id, sources().currentCapabilities, workspace().outputProfiles);
  select(profile);
  if (current && profile.resolution) rememberProfile(current.id, profile);
}
