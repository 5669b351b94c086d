// The workspace controller's connection side: what the slots hold, the layouts, the
// reactions that keep the current source, its preview and its output profile in step
// with the active slot, and the handlers the views bind. The operations themselves
// live in the modules beside this one; this file composes them.
import { useEffect, useMemo } from "react";
import { BackendClient } from "../bridge/backendClient";
import { subscribeBackendEvents } from "../bridge/events";
import type { SourceInfo } from "../bridge/types";
import { finishBeforeQuit, handleToggleRecording, installRecordingClock, recordingSessionId } from "../capture/recording";
import { installRecordingWatch } from "../capture/recordingWatch";
import { handleTakeSnapshot } from "../capture/snapshot";
import { handleTogglePreviewMode } from "../capture/viewToggles";
import { text } from "../i18n/text";
import { stopMediaStream } from "../media/preview";
import { usePreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { resolveLocale } from "../i18n/catalogue";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore, type SourceConnection } from "../stores/sourceStore";
import { trackEvent } from "../telemetry/analytics";
import { activateSource, disconnectCurrentSource, disconnectSource } from "./connections";
import {
  currentPickerList,
  patchPreview,
  pickerRecord,
  preview,
  sources,
  syncPreviewStore,
} from "./connectionState";
import { handleToggleSlotFullscreen, syncFullscreenState } from "./fullscreen";
import { handleDeviceLoss, handleSourceAttached, handleSourceDetached } from "./hotplug";
import { syncOutputSelection } from "./outputProfile";
import { changeLayout, slotPriority, slotsAfterDelete, slotViewModels, sourcePickerList, type SlotViewModel } from "./slots";
import { loadSourceCapabilities } from "./sourceCapabilities";
import { showToast } from "./toast";
import { useWorkspaceStore, workspace, type LayoutMode } from "./workspaceStore";

// ---- reactions -----------------------------------------------------------------------

interface Seen {
  profileSourceId: string | null | undefined;
  currentId: string | null | undefined;
  connection: SourceConnection | undefined;
  capabilities: unknown;
  profiles: unknown;
  watchedTrack: MediaStreamTrack | null;
  unwatch: (() => void) | null;
}

const seen: Seen = {
  profileSourceId: undefined,
  currentId: undefined,
  connection: undefined,
  capabilities: undefined,
  profiles: undefined,
  watchedTrack: null,
  unwatch: null,
};

// The current source follows the active slot.
function followActiveSlot(): void {
  const state = workspace();
  const id = state.slotSourceIds[state.activeSlotIndex] ?? null;
  const record = pickerRecord(id);
  if ((record?.id ?? null) !== (sources().currentSource?.id ?? null)) sources().setCurrentSource(record);
  if (!id) syncPreviewStore(null);
}

// The preview store shows the current source's connection; an unopened local camera
// still gets its capabilities for the side panel.
function showCurrentSource(): void {
  const current = sources().currentSource;
  const connection = current ? sources().connections.get(current.id) : undefined;
  const idChanged = (current?.id ?? null) !== seen.currentId;
  if (!idChanged && connection === seen.connection) return;
  seen.currentId = current?.id ?? null;
  seen.connection = connection;
  if (!current) {
    sources().setCurrentCapabilities(null);
    patchPreview({ state: "idle", handle: null, browserStream: null, lastError: null });
    return;
  }
  if (connection?.session) {
    syncPreviewStore(current.id);
    if (!connection.capabilities) void loadSourceCapabilities(current);
    return;
  }
  patchPreview({
    state: connection?.previewState === "connecting" ? "connecting" : "idle",
    handle: null,
    browserStream: null,
    lastError: null,
  });
  if (idChanged || sources().currentCapabilities === null) void loadSourceCapabilities(current);
}

function followOutputProfile(): void {
  const currentId = sources().currentSource?.id ?? null;
  const capabilities = sources().currentCapabilities;
  const profiles = workspace().outputProfiles;
  if (currentId === seen.profileSourceId && capabilities === seen.capabilities && profiles === seen.profiles) return;
  seen.profileSourceId = currentId;
  seen.capabilities = capabilities;
  seen.profiles = profiles;
  syncOutputSelection();
  // Remembering the chosen profile changed the map: that is the state seen now.
  seen.profiles = workspace().outputProfiles;
}

// Only the current source's stream is watched; a camera unplugged while not current is
// handled by the hot-plug events.
function watchDeviceLoss(): void {
  const { currentSource, currentSession } = sources();
  const stream = preview().browserStream;
  const track = currentSource && currentSession && stream ? (stream.getVideoTracks()[0] ?? null) : null;
  if (track === seen.watchedTrack) return;
  seen.unwatch?.();
  seen.unwatch = null;
  seen.watchedTrack = track;
  if (!track || !currentSource || !currentSession) return;
  const sourceId = currentSource.id;
  const session = currentSession;
  let fired = false;
  const onEnded = () => {
    if (fired) return;
    fired = true;
    handleDeviceLoss(sourceId, session);
  };
  track.addEventListener("ended", onEnded);
  seen.unwatch = () => track.removeEventListener("ended", onEnded);
}

let queued = false;

function runReactions(): void {
  queued = false;
  followActiveSlot();
  showCurrentSource();
  followOutputProfile();
  watchDeviceLoss();
}

// Reactions run once after the writes of one step, not in the middle of them, as
// effects run after a render.
function scheduleReactions(): void {
  if (queued) return;
  queued = true;
  queueMicrotask(runReactions);
}

export function installWorkspaceReactions(): () => void {
  Object.assign(seen, { profileSourceId: undefined, currentId: undefined, connection: undefined, capabilities: undefined, profiles: undefined });
  const unsubscribers = [
    useSourceStore.subscribe(scheduleReactions),
    useWorkspaceStore.subscribe(scheduleReactions),
    usePreviewStore.subscribe(scheduleReactions),
  ];
  scheduleReactions();
  return () => {
    for (const unsubscribe of unsubscribers) unsubscribe();
    seen.unwatch?.();
    seen.unwatch = null;
    seen.watchedTrack = null;
  };
}

async function loadRtspHistory(): Promise<void> {
  try {
    workspace().setSavedSources(await BackendClient.listRtspHistory());
  } catch {
    // no saved streams to offer
  }
}

// Everything the controller does for the life of the page; undone on unmount.
export function installWorkspaceController(): () => void {
  void loadRtspHistory();
  void syncFullscreenState();
  const onResize = () => void syncFullscreenState();
  window.addEventListener("resize", onResize);
  const unsubscribeEvents = subscribeBackendEvents({
    onSourceAttached: (payload) => void handleSourceAttached(payload),
    onSourceDetached: (payload) => void handleSourceDetached(payload),
  });
  const uninstallReactions = installWorkspaceReactions();
  const uninstallClock = installRecordingClock();
  const uninstallRecordingWatch = installRecordingWatch();
  // Called by the shell as the window closes; it waits for quitReady (see finishBeforeQuit).
  const shell = window as { __tarnivellBeforeQuit?: () => void; __tarnivellQuitReady?: boolean };
  shell.__tarnivellBeforeQuit = () => {
    void finishBeforeQuit()
      .catch(() => undefined)
      .then(() => {
        shell.__tarnivellQuitReady = true;
      });
  };
  return () => {
    delete shell.__tarnivellBeforeQuit;
    window.removeEventListener("resize", onResize);
    uninstallReactions();
    uninstallClock();
    uninstallRecordingWatch();
    stopMediaStream(preview().browserStream);
    void unsubscribeEvents();
  };
}

export function useWorkspaceController(): void {
  useEffect(() => installWorkspaceController(), []);
}

// ---- derived lists for the views ----------------------------------------------------

export function useSourcePickerList(): SourceInfo[] {
  const list = useSourceStore((state) => state.sources);
  const saved = useWorkspaceStore((state) => state.savedSources);
  const locale = useSettingsStore((state) => state.locale);
  const compare = useMemo(() => new Intl.Collator(resolveLocale(locale)).compare, [locale]);
  return useMemo(() => sourcePickerList(list, saved, compare), [list, saved, compare]);
}

export function useSlotViewModels(): SlotViewModel[] {
  const picker = useSourcePickerList();
  const slots = useWorkspaceStore((state) => state.slotSourceIds);
  const layoutMode = useWorkspaceStore((state) => state.layoutMode);
  const active = useWorkspaceStore((state) => state.activeSlotIndex);
  const connections = useSourceStore((state) => state.connections);
  return useMemo(
    () => slotViewModels(slots, layoutMode, active, picker, connections),
    [slots, layoutMode, active, picker, connections],
  );
}

// The source the page's recording belongs to (scheduled, starting, running, stopping or
// left unsaved), with its name, or none.
export function useRecordingSource(): { id: string; name: string } | null {
  const runtimeSession = useWorkspaceStore((state) => state.recordingRuntime?.sessionId ?? null);
  const scheduled = useWorkspaceStore((state) => state.scheduledStartTimerId !== null);
  const handleSession = useRecordingStore((state) => state.recordingHandle?.sessionId ?? null);
  const connections = useSourceStore((state) => state.connections);
  const picker = useSourcePickerList();
  // A scheduled start's session is kept beside the timer, which the store holds.
  const sessionId = runtimeSession ?? handleSession ?? (scheduled ? recordingSessionId() : null);
  return useMemo(() => {
    if (!sessionId) return null;
    for (const [id, connection] of connections) {
      if (connection.session?.sessionId !== sessionId) continue;
      const name = picker.find((source) => source.id === id)?.name ?? id;
      return { id, name };
    }
    return null;
  }, [sessionId, connections, picker]);
}

// ---- slot handlers ------------------------------------------------------------------

function priorityOf(sourceId: string): number {
  return slotPriority(sourceId, sources().connections.get(sourceId));
}

function showSlot(index: number): void {
  const id = workspace().slotSourceIds[index] ?? null;
  sources().setCurrentSource(pickerRecord(id));
  syncPreviewStore(id);
}

export function handleSelectSlot(index: number): void {
  workspace().setActiveSlot(index);
  showSlot(index);
}

export async function handleSelectSource(sourceId: string): Promise<void> {
  const state = workspace();
  const previous = state.slotSourceIds[state.activeSlotIndex] ?? null;
  workspace().placeSource(state.activeSlotIndex, sourceId || null);
  if (previous && previous !== sourceId && !workspace().slotSourceIds.includes(previous)) {
    await disconnectSource(previous);
  }
  if (!sourceId) {
    sources().setCurrentSource(null);
    syncPreviewStore(null);
    return;
  }
  const record = currentPickerList().find((source) => source.id === sourceId);
  if (!record) return;
  sources().upsertSource(record);
  sources().setCurrentSource(record);
  if (sources().connections.get(sourceId)?.session) {
    syncPreviewStore(sourceId);
    return;
  }
  void loadSourceCapabilities(record);
  await activateSource(record);
}

export function handleSelectLayout(count: number): void {
  const state = workspace();
  const next = changeLayout(state, count, priorityOf);
  if (!next) return;
  workspace().setLayout(next.layoutMode as LayoutMode, next.slotSourceIds, next.activeSlotIndex);
  showSlot(next.activeSlotIndex);
  trackEvent("layout_changed", { layout: String(next.layoutMode) });
}

export async function handleRetrySlot(index: number): Promise<void> {
  handleSelectSlot(index);
  const record = pickerRecord(workspace().slotSourceIds[index]);
  if (!record) return;
  // Selected a second time on purpose: the retry is defined as select, then, for a
  // known source, select again before activating. Selecting is idempotent, so this
  // changes nothing but keeps that order of store updates.
  handleSelectSlot(index);
  sources().upsertSource(record);
  sources().setCurrentSource(record);
  void loadSourceCapabilities(record);
  await activateSource(record);
}

export async function handleDisconnectSlot(index: number): Promise<void> {
  const id = workspace().slotSourceIds[index];
  if (!id) return;
  if (index === workspace().activeSlotIndex) await disconnectCurrentSource();
  else await disconnectSource(id);
}

// The saved-stream confirmation's action. It resolves false when the delete failed: the
// history list is already back, a toast says so and the dialog stays open for another try.
export async function handleDeleteSavedSource(sourceId: string): Promise<boolean> {
  try {
    await deleteSavedSource(sourceId);
    return true;
  } catch {
    showToast(text("topbar.deleteSavedSourceError"));
    return false;
  }
}

async function deleteSavedSource(sourceId: string): Promise<void> {
  const saved = workspace().savedSources;
  if (!saved.some((entry) => entry.sourceId === sourceId)) return;
  if (sources().connections.get(sourceId)?.session) await disconnectSource(sourceId);
  const wasCurrent = sources().currentSource?.id === sourceId;
  const next = slotsAfterDelete(workspace(), sourceId, wasCurrent);
  workspace().arrangeSlots(next.slotSourceIds, next.activeSlotIndex);
  sources().removeSource(sourceId);
  const before = workspace().savedSources;
  workspace().forgetSavedSource(sourceId);
  try {
    workspace().setSavedSources(await BackendClient.removeRtspHistory(sourceId));
  } catch (error) {
    workspace().setSavedSources(before);
    throw error;
  } finally {
    const activeId = workspace().slotSourceIds[workspace().activeSlotIndex] ?? null;
    sources().setCurrentSource(activeId ? (sources().sources.find((source) => source.id === activeId) ?? null) : null);
    syncPreviewStore(activeId);
  }
}

async function onSlot(index: number, action: () => Promise<void> | void): Promise<void> {
  handleSelectSlot(index);
  await action();
}

export function handleTakeSnapshotSlot(index: number): Promise<void> {
  return onSlot(index, handleTakeSnapshot);
}
export function handleToggleRecordingSlot(index: number): Promise<void> {
  return onSlot(index, handleToggleRecording);
}
export function handleToggleFullscreenSlot(index: number): Promise<void> {
  return onSlot(index, () => handleToggleSlotFullscreen(index));
}
export function handleToggleModeSlot(index: number): Promise<void> {
  return onSlot(index, handleTogglePreviewMode);
}
