import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import type { SourceInfo, SourceSession } from "../bridge/types";
import { openBrowserPreview, stopMediaStream, type OutputProfile } from "../media/browserCapture";
import {
  isCurrentSource,
  patchConnection,
  patchPreview,
  preview,
  rememberProfile,
  sources,
} from "./connections";
import { failureMessage, logLine } from "./debugLog";
import { chooseOutputProfile, fpsOptionsFor, profileFps, profileFromStream } from "./profiles";
import { showErrorToast, showToast } from "./toast";
import { text } from "./text";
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
export async function switchRtspPreviewTier(
  source: SourceInfo,
  session: SourceSession,
  next: OutputProfile,
  previous: OutputProfile,
): Promise<void> {
  if (isCurrentSource(source.id)) patchPreview({ lastError: null, state: "connecting" });
  patchConnection(source.id, { previewState: "connecting" });
  const capabilities = () => sources().connections.get(source.id)?.capabilities ?? sources().currentCapabilities;
  try {
    await BackendClient.stopPreview(session.sessionId);
    const handle = await BackendClient.startPreview(session.sessionId, {
      mode: preview().mode,
      resolution: next.resolution,
      fps: profileFps(next),
    });
    if (isCurrentSource(source.id)) {
      patchPreview({ handle, state: "ready", lastError: null });
      select(next);
    }
    rememberProfile(source.id, next);
    patchConnection(source.id, {
      session,
      capabilities: capabilities(),
      previewState: "ready",
      previewHandle: handle,
      browserStream: null,
    });
    logLine(
      "preview/reconfigure",
      `source="${source.name}" transport="${handle.transport}" resolution="${next.resolution}" fps="${profileFps(next) ?? ""}"`,
    );
  } catch (error) {
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to apply the selected RTSP preview quality.");
    rememberProfile(source.id, previous);
    if (isCurrentSource(source.id)) select(previous);
    let fallbackError = "";
    if (previous.resolution) {
      try {
        const handle = await BackendClient.startPreview(session.sessionId, {
          mode: preview().mode,
          resolution: previous.resolution,
          fps: profileFps(previous),
        });
        if (isCurrentSource(source.id)) patchPreview({ handle, state: "ready", lastError: null });
        patchConnection(source.id, { session, capabilities: capabilities(), previewState: "ready", previewHandle: handle });
        showToast(text("toast.rtspPreviewTierRollback"));
        logLine("preview/reconfigure", `source="${source.name}" rollback="applied" errorCode="${appError.code}"`);
        return;
      } catch (rollbackError) {
        fallbackError = failureMessage(rollbackError);
      }
    }
    logLine(
      "preview/reconfigure",
      `source="${source.name}" rollback="failed" errorCode="${appError.code}" fallbackError="${fallbackError}"`,
    );
    if (isCurrentSource(source.id)) patchPreview({ state: "failed", lastError: appError });
    patchConnection(source.id, {
      previewState: "failed",
      previewHandle: null,
      browserStream: null,
      lastError: appError,
    });
    showErrorToast(appError);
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
