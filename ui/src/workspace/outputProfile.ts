import { BackendClient } from "../bridge/backendClient";
import { normalizeAppError } from "../bridge/appError";
import type { AppError, PreviewHandle, SourceInfo, SourceSession } from "../bridge/types";
import { text } from "../i18n/text";
import { openBrowserPreview, stopMediaStream, type OutputProfile } from "../media/preview";
import {
  isCurrentSource,
  patchConnection,
  patchPreview,
  pickerRecord,
  preview,
  sources,
} from "./connectionState";
import { failureMessage, logLine } from "./debugLog";
import { endFailedSession, watchRelayStream } from "./relayWatch";
import { chooseOutputProfile, fpsOptionsFor, profileFps, profileFromStream, sameProfile } from "./profiles";
import { showErrorToast, showToast } from "./toast";
import { workspace } from "./workspaceStore";

// Changing a source's resolution and frame rate, live where its preview allows it.

function select(profile: OutputProfile): void {
  workspace().selectOutput(profile.resolution, profileFps(profile) ?? "");
}

function selectAndRemember(sourceId: string, profile: OutputProfile): void {
  select(profile);
  workspace().rememberProfile(sourceId, profile);
}

function stillOpen(sourceId: string, session: SourceSession): boolean {
  return sources().connections.get(sourceId)?.session?.sessionId === session.sessionId;
}

function currentSelection(): OutputProfile {
  const state = workspace();
  return { resolution: state.selectedResolution, fps: state.selectedFps };
}

// Reopens a local camera's stream in the page at another profile. The old stream is
// stopped first: while it runs the camera keeps its format, and a second stream of it
// gets the old frames, only marked to be cropped and scaled for display, which the
// recorder does not do (it stored 960x720 for a chosen 640x480). When the new profile
// cannot be opened the previous one is opened again; when that fails too the session
// ends, as a camera with no picture.
export async function reconfigureBrowserPreview(
  source: SourceInfo,
  session: SourceSession,
  next: OutputProfile,
  previous: OutputProfile,
): Promise<void> {
  if (isCurrentSource(source.id)) patchPreview({ lastError: null, state: "connecting" });
  stopMediaStream(sources().connections.get(source.id)?.browserStream);
  patchConnection(source.id, { previewState: "connecting" });
  const open = async (profile: OutputProfile) => {
    const opened = await openBrowserPreview(source, session.sessionId, profile);
    if (stillOpen(source.id, session)) return opened;
    stopMediaStream(opened.stream);
    return null;
  };
  // The failure of a profile stays with the connection that went back to the previous one.
  const show = (opened: { handle: PreviewHandle; stream: MediaStream }, asked: OutputProfile, lastError: AppError | null) => {
    const actual = profileFromStream(opened.stream, asked);
    const delivered: OutputProfile = {
      resolution: actual.resolution || asked.resolution,
      fps: profileFps(actual) ?? asked.fps,
    };
    if (isCurrentSource(source.id)) {
      patchPreview({ browserStream: opened.stream, handle: opened.handle, state: "ready", lastError });
      selectAndRemember(source.id, delivered);
    } else {
      workspace().rememberProfile(source.id, delivered);
    }
    patchConnection(source.id, {
      session,
      capabilities: sources().connections.get(source.id)?.capabilities ?? sources().currentCapabilities,
      previewState: "ready",
      previewHandle: opened.handle,
      browserStream: opened.stream,
      lastError,
    });
    return delivered;
  };
  try {
    const opened = await open(next);
    if (!opened) return;
    const delivered = show(opened, next, null);
    logLine(
      "preview/reconfigure",
      `source="${source.name}" resolution="${delivered.resolution}" fps="${profileFps(delivered) ?? ""}"`,
    );
  } catch (error) {
    if (!stillOpen(source.id, session)) return;
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to apply the selected resolution to the active preview.");
    workspace().rememberProfile(source.id, previous);
    if (isCurrentSource(source.id)) select(previous);
    try {
      const reopened = await open(previous);
      if (!reopened) return;
      show(reopened, previous, appError);
      showErrorToast(appError);
      logLine("preview/reconfigure", `source="${source.name}" rollback="applied" errorCode="${appError.code}"`);
    } catch (rollbackError) {
      if (!stillOpen(source.id, session)) return;
      logLine(
        "preview/reconfigure",
        `source="${source.name}" rollback="failed" errorCode="${appError.code}" fallbackError="${failureMessage(rollbackError)}"`,
      );
      showErrorToast(appError);
      await endFailedSession(source.id, session, appError);
    }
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
    workspace().rememberProfile(source.id, next);
    show(handle);
    logLine(
      "preview/reconfigure",
      `source="${source.name}" transport="${handle.transport}" resolution="${next.resolution}" fps="${profileFps(next) ?? ""}"`,
    );
  } catch (error) {
    if (!open()) return;
    const appError = normalizeAppError(error, "CAMERA_OPEN_FAILED", "Unable to apply the selected RTSP preview quality.");
    workspace().rememberProfile(source.id, previous);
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
  if (currentSource) workspace().rememberProfile(currentSource.id, next);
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
  if (current && profile.resolution) workspace().rememberProfile(current.id, profile);
}

// A camera whose picture size was changed in its settings: the core's relay follows it
// at once, within the width the page asked for, and its viewer sees the picture change
// its size. The capabilities are read again; a source shown at its original size goes
// on at the new original, any other at its choice where it is still offered.
const followingSize = new Set<string>();

export async function followPictureSize(streamUrl: string): Promise<void> {
  const held = [...sources().connections.entries()].find(([, c]) => c.previewHandle?.streamUrl === streamUrl);
  if (!held) return;
  const [sourceId, connection] = held;
  const session = connection.session;
  const source = pickerRecord(sourceId);
  if (!session || !source || connection.previewState !== "ready" || followingSize.has(sourceId)) return;
  followingSize.add(sourceId);
  try {
    const was = connection.capabilities?.originalPreviewResolution ?? null;
    const capabilities = await BackendClient.getSourceCapabilities(session.sessionId);
    const now = sources().connections.get(sourceId);
    if (now?.session?.sessionId !== session.sessionId || now.previewHandle?.streamUrl !== streamUrl) return;
    const original = capabilities.originalPreviewResolution;
    if (!original || original === was) return;
    logLine("preview/reconfigure", `source="${source.name}" original="${original}" was="${was ?? ""}"`);
    patchConnection(sourceId, { capabilities });
    const previous = workspace().outputProfiles[sourceId] ?? { resolution: "", fps: "" };
    if (!previous.resolution || previous.resolution === was) workspace().rememberProfile(sourceId, { resolution: original, fps: previous.fps });
    const next = chooseOutputProfile(sourceId, capabilities, workspace().outputProfiles);
    if (isCurrentSource(sourceId)) select(next);
    if (sameProfile(next, previous)) return;
    await switchRtspPreviewTier(source, session, next, previous);
  } catch (error) {
    // The relay goes on as it is; only the sizes shown stay the earlier ones.
    logLine("preview/reconfigure", `source="${source.name}" capabilities="failed" error="${failureMessage(error)}"`);
  } finally {
    followingSize.delete(sourceId);
  }
}
