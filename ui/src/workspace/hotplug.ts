import { BackendClient } from "../bridge/backendClient";
import type { SourceEventPayload, SourceSession } from "../bridge/types";
import { finishRecording, recordingSessionId, resetRecordingRuntime } from "../capture/recording";
import { stopMediaStream } from "../media/preview";
import { analyticsSourceType } from "../stores/constants";
import { flag, trackEvent } from "../telemetry/analytics";
import { activateSource, disconnectSource } from "./connections";
import { patchConnection, preview, recording, releaseBrowserStream, sources, withoutSession } from "./connectionState";
import { errorText, text } from "../i18n/text";
import { logLine } from "./debugLog";
import { placeArrival, placeReplacement } from "./placement";
import { loadSourceCapabilities } from "./sourceCapabilities";
import { showToast } from "./toast";
import { workspace } from "./workspaceStore";

// Cameras plugged in, unplugged, or taken away while they are watched.

function ignore(): void {}

async function listSources() {
  try {
    const list = await BackendClient.listSources();
    sources().setSources(list);
    return list;
  } catch {
    return null;
  }
}

export async function handleSourceAttached(payload: SourceEventPayload | null): Promise<void> {
  if (payload?.sourceType !== "uvc") return;
  const list = await listSources();
  const source = list?.find((item) => item.id === payload.sourceId && item.type === "uvc");
  if (!source) return;
  logLine("hotplug/attach", `source="${source.id}" name="${source.name}"`);
  if (recording().state === "recording") return;
  const arrival = placeArrival(workspace(), source.id);
  workspace().arrangeSlots(arrival.slotSourceIds, arrival.activeSlotIndex);
  // Placed out of sight (the visible slots are full), it connects there while the
  // controls stay on the source shown; the layout shows it when the user asks.
  if (arrival.shown) {
    sources().setCurrentSource(source);
    void loadSourceCapabilities(source);
    await activateSource(source);
  } else if (!sources().connections.get(source.id)?.session) {
    await activateSource(source);
  }
}

export async function handleSourceDetached(payload: SourceEventPayload | null): Promise<void> {
  if (payload?.sourceType !== "uvc") return;
  // Noted before the list comes back: the new list already moves the current source
  // away from a camera that is gone.
  const currentSession = sources().currentSession;
  const current = sources().currentSource;
  // Its name, and whether it was in sight or open, before the new list forgets it.
  const unplugged = sources().sources.find((item) => item.id === payload.sourceId) ?? null;
  const wasOpen = sources().connections.has(payload.sourceId);
  // Its recording, in whatever slot, is stopped and stored before anything else moves:
  // the camera is gone, and its slot still shows the stop while it is stored.
  const recordingOutcome = await finishUnpluggedRecording(payload.sourceId);
  const list = await listSources();
  const replacement = list?.find((item) => item.type === "uvc") ?? null;
  const sourceId = payload.sourceId;
  logLine("hotplug/detach", `source="${sourceId}"`);

  const before = workspace();
  const freedActive = before.slotSourceIds[before.activeSlotIndex] === sourceId;
  const wasShown = before.slotSourceIds.includes(sourceId);
  workspace().clearSlotsOf(new Set([sourceId]));
  const name = unplugged?.name ?? sourceId;

  if (currentSession?.sourceId === sourceId) {
    await disconnectSource(sourceId);
    await takeReplacement(replacement?.id ?? null, freedActive, true, (moved) =>
      announceUnplugged(name, recordingOutcome, moved),
    );
    return;
  }
  // A camera in any slot, or open out of sight, is never lost in silence.
  const announce = (moved: string | null) => {
    if (wasShown || wasOpen || moved || recordingOutcome !== null) announceUnplugged(name, recordingOutcome, moved);
  };
  if (current?.id === sourceId) await takeReplacement(replacement?.id ?? null, freedActive, false, announce);
  else announce(null);
  const connection = sources().connections.get(sourceId);
  if (connection) {
    stopMediaStream(connection.browserStream);
    sources().removeConnection(sourceId);
    trackEvent("camera_disconnected", { source_type: "usb", during_recording: flag(recordingOutcome !== null) });
  }
}

// Stops and stores the recording that runs on the unplugged camera's session, through
// the stop every recording ends by. Returns what became of it, told with the loss (its
// own toast would be replaced), or null when the camera was not recording.
async function finishUnpluggedRecording(sourceId: string): Promise<string | null> {
  const session = sources().connections.get(sourceId)?.session ?? null;
  if (!session || recording().state !== "recording" || recordingSessionId() !== session.sessionId) return null;
  logLine("hotplug/detach", `stopping the unplugged camera's recording source="${sourceId}" session="${session.sessionId}"`);
  await finishRecording("disconnect");
  const failure = recording().state === "failed" ? recording().lastError : null;
  return failure ? errorText(failure) : text("toast.recordingStopped");
}

function announceUnplugged(name: string, recordingOutcome: string | null, replacement: string | null): void {
  if (recordingOutcome !== null) {
    showToast(
      replacement
        ? text("toast.cameraUnpluggedWhileRecordingReplaced", { name, outcome: recordingOutcome, replacement })
        : text("toast.cameraUnpluggedWhileRecording", { name, outcome: recordingOutcome }),
    );
  } else {
    showToast(replacement ? text("toast.cameraUnpluggedReplaced", { name, replacement }) : text("toast.cameraUnplugged", { name }));
  }
}

// The first remaining local camera takes the unplugged one's place: in the slot it
// left, so it is never opened out of sight (where it stands in view already, that slot).
// `announce` gets the name of a camera that moved into a slot (or null), before it connects.
async function takeReplacement(
  replacementId: string | null,
  freedActive: boolean,
  activate: boolean,
  announce: (moved: string | null) => void,
): Promise<void> {
  const replacement = sources().sources.find((item) => item.id === replacementId);
  const placed = replacement ? placeReplacement(workspace(), replacement.id, freedActive) : null;
  if (!replacement || !placed) {
    announce(null);
    return;
  }
  // It moved in when it stands in another slot than before (out of sight, or in none).
  const movedIn = placed.slotSourceIds.indexOf(replacement.id) !== workspace().slotSourceIds.indexOf(replacement.id);
  workspace().arrangeSlots(placed.slotSourceIds, placed.activeSlotIndex);
  sources().setCurrentSource(replacement);
  announce(movedIn ? replacement.name : null);
  if (activate && recording().state === "recording") return;
  void loadSourceCapabilities(replacement);
  if (activate) await activateSource(replacement);
}

// The camera behind the current preview ended its track (unplugged, or taken away by
// the system).
export function handleDeviceLoss(sourceId: string, session: SourceSession): void {
  const store = sources();
  const source = store.sources.find((item) => item.id === sourceId);
  const recordingState = recording().state;
  logLine("preview/device-loss", `source="${source?.name ?? sourceId}" session="${session.sessionId}" recording="${recordingState}"`);
  void BackendClient.closeSource(session.sessionId).catch(ignore);
  const owner = recordingSessionId();
  const duringRecording = recordingState === "recording" && (owner === null || owner === session.sessionId);
  if (duringRecording) {
    void finishRecording("disconnect");
  } else if (owner === null || owner === session.sessionId) {
    recording().reset();
    resetRecordingRuntime();
  }
  if (store.connections.get(sourceId)?.browserStream === preview().browserStream) releaseBrowserStream();
  else stopMediaStream(store.connections.get(sourceId)?.browserStream);
  patchConnection(
    sourceId,
    withoutSession("disconnected", {
      code: "CAMERA_DEVICE_LOST",
      message: "The active preview device was disconnected while Tarnivell was running.",
      retryable: true,
    }),
  );
  trackEvent("camera_disconnected", {
    source_type: analyticsSourceType(source?.type ?? "uvc"),
    during_recording: flag(duringRecording),
  });
}
