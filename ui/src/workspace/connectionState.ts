// What the page holds of each source's connection, read and written in one place: the
// stores' current states and the preview store that mirrors the current source. The
// connect, the relay watch, the hot-plug handlers and the output profile all build on
// these.
import type { AppError, SourceInfo } from "../bridge/types";
import { compareNames } from "../i18n/text";
import { stopMediaStream } from "../media/preview";
import { connectionCountLabel } from "../stores/constants";
import { changes } from "../stores/merge";
import { usePreviewStore, type PreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSourceStore, type SourceConnection } from "../stores/sourceStore";
import { sourcePickerList } from "./slots";
import { workspace } from "./workspaceStore";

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

// The connected sources as the analytics count them.
export function connectedCountLabel(): string {
  return connectionCountLabel(sources().connectedSourceIds().length);
}
