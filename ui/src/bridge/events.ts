import { getDesktopBridge, type BridgeUnlisten } from "./runtime";
import type { SourceEventPayload } from "./types";

export const BackendEvents = {
  sourceAttached: "source/attached",
  sourceDetached: "source/detached",
  previewStarted: "preview/started",
  previewFailed: "preview/failed",
  previewDisconnected: "preview/disconnected",
  recordingStarted: "recording/started",
  recordingStopped: "recording/stopped",
  recordingFailed: "recording/failed",
} as const;

export interface PreviewEventPayload {
  sessionId: string;
  state: string;
  errorCode?: string;
}

export interface RecordingEventPayload {
  state: string;
  path?: string;
  errorCode?: string;
}

export interface BackendEventHandlers {
  onSourceAttached?: (payload: SourceEventPayload) => void;
  onSourceDetached?: (payload: SourceEventPayload) => void;
  onPreviewStarted?: (payload: PreviewEventPayload) => void;
  onPreviewFailed?: (payload: PreviewEventPayload) => void;
  onPreviewDisconnected?: (payload: PreviewEventPayload) => void;
  onRecordingStarted?: (payload: RecordingEventPayload) => void;
  onRecordingStopped?: (payload: RecordingEventPayload) => void;
  onRecordingFailed?: (payload: RecordingEventPayload) => void;
}

const handlerEvents: [keyof BackendEventHandlers, string][] = [
  ["onSourceAttached", BackendEvents.sourceAttached],
  ["onSourceDetached", BackendEvents.sourceDetached],
  ["onPreviewStarted", BackendEvents.previewStarted],
  ["onPreviewFailed", BackendEvents.previewFailed],
  ["onPreviewDisconnected", BackendEvents.previewDisconnected],
  ["onRecordingStarted", BackendEvents.recordingStarted],
  ["onRecordingStopped", BackendEvents.recordingStopped],
  ["onRecordingFailed", BackendEvents.recordingFailed],
];

// Registers one listener per given handler and hands back at once an unsubscribe that
// waits for every registration before removing the listeners in turn.
export function subscribeBackendEvents(handlers: BackendEventHandlers): () => Promise<void> {
  const bridge = getDesktopBridge();
  if (!bridge) {
    return async () => {};
  }
  const registrations: Promise<BridgeUnlisten | null>[] = [];
  for (const [key, eventName] of handlerEvents) {
    const handler = handlers[key] as ((payload: unknown) => void) | undefined;
    if (!handler) continue;
    registrations.push(
      bridge
        .listen(eventName, (event) => handler(event.payload))
        .catch(() => null),
    );
  }
  return async () => {
    const unlistens = await Promise.all(registrations);
    for (const unlisten of unlistens) {
      if (!unlisten) continue;
      try {
        await unlisten();
      } catch {
        // A listener the shell already dropped needs no removal.
      }
    }
  };
}
