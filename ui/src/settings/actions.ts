// The App's handlers of the settings and feedback dialogs: feedback, diagnostics,
// the camera-settings shortcut and the workspace presets.
import { useEffect } from "react";
import { normalizeAppError } from "../bridge/appError";
import { BackendClient } from "../bridge/backendClient";
import type { FeedbackSubmission, SourceInfo, WorkspacePreset } from "../bridge/types";
import { errorText, text } from "../i18n/text";
import { usePreviewStore } from "../stores/previewStore";
import { useSourceStore } from "../stores/sourceStore";
import { handleToggleMirror } from "../capture/viewToggles";
import { trackEvent, flag } from "../telemetry/analytics";
import { sourcePickerList } from "../workspace/slots";
import { activateSource } from "../workspace/connections";
import { syncPreviewStore } from "../workspace/connectionState";
import { loadSourceCapabilities } from "../workspace/sourceCapabilities";
import { showToast } from "../workspace/toast";
import { useWorkspaceStore, workspace } from "../workspace/workspaceStore";
import { hasContact } from "./feedbackRules";
import {
  buildPresetExport,
  buildWorkspacePreset,
  maxPresetImportBytes,
  parsePresetImport,
  presetExportFileName,
  presetExportText,
  presetHistoryEntry,
  presetLayout,
  presetRtspAddress,
  presetWithHistoryIds,
  unconnectedPresetSources,
  unsupportedPresetPayload,
  type WorkspaceCapture,
} from "./presets";

export function openSettingsDialog(): void {
  workspace().openSettingsDialog();
}

export function closeSettingsDialog(): void {
  workspace().closeSettingsDialog();
}

export function closeFeedbackDialog(): void {
  if (workspace().isFeedbackSubmitting) return;
  workspace().closeFeedbackDialog();
}

// ---------------------------------------------------------------------------
// Feedback and diagnostics

// The About tab's button is the only way into the feedback dialog. It opens above the
// settings dialog, which stays open with its draft behind it and takes the focus back,
// on its Send Feedback button, when the feedback dialog closes.
export function handleOpenFeedback(): void {
  workspace().openFeedbackDialog();
  trackEvent("feedback_opened", { entry_point: "settings" });
}

export async function handleSubmitFeedback(submission: FeedbackSubmission): Promise<void> {
  workspace().startFeedbackSubmit();
  try {
    const result = await BackendClient.submitFeedback(submission);
    trackEvent("feedback_submitted", {
      domain: submission.domain,
      industry: submission.industry,
      feedback_type: submission.feedbackType,
      has_contact: flag(hasContact(submission)),
    });
    showToast(text(result.deliveryMode === "remote" ? "toast.feedbackSubmitted" : "toast.feedbackQueuedLocal"));
    workspace().feedbackSent();
  } catch (failure) {
    const error = normalizeAppError(failure, "FEEDBACK_SUBMIT_FAILED", "Unable to submit feedback right now.");
    trackEvent("feedback_submit_failed", { error_code: error.code });
    workspace().failFeedback(errorText(error));
  } finally {
    workspace().endFeedbackSubmit();
  }
}

// Raises an Error with the localized text, which the settings dialog shows.
export async function handleExportDiagnostics(): Promise<void> {
  let path: string;
  try {
    path = (await BackendClient.exportDiagnosticPackage()).path;
  } catch (failure) {
    const error = normalizeAppError(
      failure,
      "DIAGNOSTIC_EXPORT_FAILED",
      "Unable to export the diagnostic package right now.",
    );
    throw new Error(errorText(error));
  }
  showToast(text("toast.diagnosticExported"));
  try {
    await BackendClient.revealInFinder(path);
  } catch {
    // Showing the file is a courtesy; the export itself succeeded.
  }
}

// The permission card's shortcut to the desktop's camera or privacy settings.
export async function handleOpenCameraSettings(): Promise<void> {
  try {
    await BackendClient.openCameraSettings();
  } catch (failure) {
    const error = normalizeAppError(
      failure,
      "CAMERA_PERMISSION_DENIED",
      "Unable to open the system camera settings automatically.",
    );
    usePreviewStore.getState().setLastError(error);
    // The code's own sentence speaks of camera access; what failed is opening the settings.
    showToast(text("toast.cameraSettingsUnavailable"));
  }
}

// ---------------------------------------------------------------------------
// Workspace presets

export interface PresetDialogs {
  prompt(message: string, defaultText: string): string | null;
  confirm(message: string): boolean;
}

const windowDialogs: PresetDialogs = {
  prompt: (message, defaultText) => window.prompt(message, defaultText),
  confirm: (message) => window.confirm(message),
};

// Mount-time work: the preset list is read once; the selection stays valid.
export function usePresetList(): void {
  useEffect(() => {
    let live = true;
    BackendClient.listWorkspacePresets().then(
      (list) => live && workspace().setPresets(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const presets = useWorkspaceStore((state) => state.workspacePresets);
  const selectedPresetId = useWorkspaceStore((state) => state.selectedPresetId);
  useEffect(() => {
    if (selectedPresetId !== "" && !presets.some((preset) => preset.id === selectedPresetId)) {
      workspace().selectPreset("");
    }
  }, [presets, selectedPresetId]);
}

function rtspSourceRecord(id: string, name: string, type: SourceInfo["type"] = "rtsp"): SourceInfo {
  return {
    id,
    type,
    name,
    connected: true,
    supportsPreview: true,
    supportsSnapshot: true,
    supportsRecording: true,
  };
}

function pickerSources(): SourceInfo[] {
  return sourcePickerList(useSourceStore.getState().sources, workspace().savedSources, (a, b) => a.localeCompare(b));
}

function captureWorkspace(): WorkspaceCapture {
  const state = workspace();
  return {
    slotSourceIds: state.slotSourceIds,
    layoutMode: state.layoutMode,
    activeSlotIndex: state.activeSlotIndex,
    mirrorEnabled: usePreviewStore.getState().mirrorEnabled,
    sourcePickerList: pickerSources(),
    storeSources: useSourceStore.getState().sources,
    savedSources: state.savedSources,
    outputProfiles: state.outputProfiles,
    currentSourceId: useSourceStore.getState().currentSource?.id ?? null,
    selectedResolution: state.selectedResolution,
    selectedFps: state.selectedFps,
  };
}

function selectedPreset(): WorkspacePreset | null {
  const state = workspace();
  return state.workspacePresets.find((preset) => preset.id === state.selectedPresetId) ?? null;
}

// Saving with a preset selected overwrites it, keeping its id and creation time.
export async function handleSavePreset(
  dialogs: PresetDialogs = windowDialogs,
  now: () => Date = () => new Date(),
): Promise<void> {
  const selected = selectedPreset();
  const defaultName = selected?.name ?? text("topbar.presetNameFallback");
  const answer = dialogs.prompt(text("topbar.presetNamePrompt"), defaultName);
  if (answer === null || answer === undefined) return;
  const name = answer.trim() === "" ? defaultName : answer.trim();
  const at = now();
  const preset = buildWorkspacePreset(
    captureWorkspace(),
    {
      id: selected?.id ?? `preset-${at.getTime()}`,
      name,
      createdAt: selected?.createdAt ?? at.toISOString(),
    },
    at,
  );
  try {
    const list = await BackendClient.upsertWorkspacePreset(preset);
    workspace().setPresets(list, preset.id);
    showToast(text("toast.workspacePresetSaved", { name }));
  } catch {
    // A refused save leaves the list and the selection as they were.
  }
}

function reportPresetFailure(failure: unknown, key: "topbar.presetApplyError" | "topbar.presetImportError"): void {
  const error = normalizeAppError(failure, "CAMERA_OPEN_FAILED", text(key));
  usePreviewStore.getState().setLastError(error);
  // The code's catalogue sentence would speak of a camera; the preset's own text says what failed.
  showToast(text(key));
}

export async function handleSelectPreset(id: string): Promise<void> {
  workspace().selectPreset(id);
  if (id === "") return;
  const preset = workspace().workspacePresets.find((item) => item.id === id);
  if (!preset) return;
  try {
    const unconnected = await applyWorkspacePreset(preset);
    showToast(
      unconnected.length === 0
        ? text("toast.workspacePresetApplied", { name: preset.name })
        : text("toast.workspacePresetAppliedUnconnected", { name: preset.name, sources: unconnected.join(", ") }),
    );
  } catch (failure) {
    reportPresetFailure(failure, "topbar.presetApplyError");
  }
}

// Answers the names of the preset's sources that could not be connected.
export async function applyWorkspacePreset(
  preset: WorkspacePreset,
  now: () => Date = () => new Date(),
): Promise<string[]> {
  // The local cameras attached now, before the preset adds records of its own.
  const listedCameraIds = new Set(
    useSourceStore
      .getState()
      .sources.filter((source) => source.type === "uvc")
      .map((source) => source.id),
  );
  const given = presetWithHistoryIds(
    Array.isArray(preset.sourceProfiles) ? preset.sourceProfiles : [],
    presetLayout(preset).slotSourceIds,
    workspace().savedSources,
  );
  const layout = { ...presetLayout(preset), slotSourceIds: given.slotSourceIds };
  const profiles = new Map(given.profiles.map((p) => [p.sourceId, p]));

  const outputProfiles = { ...workspace().outputProfiles };
  for (const profile of profiles.values()) {
    if (profile.resolution) {
      outputProfiles[profile.sourceId] = {
        resolution: profile.resolution,
        fps: typeof profile.fps === "number" ? profile.fps : "",
      };
    }
  }
  workspace().setOutputProfiles(outputProfiles);

  // Saved streams come back from the preset without any password.
  for (const profile of profiles.values()) {
    if (profile.sourceType !== "rtsp" || !profile.rtspUrl) continue;
    const url = presetRtspAddress(profile.rtspUrl).url;
    const name = profile.displayName || profile.sourceId;
    if (!presetHistoryEntry(profile, workspace().savedSources)) {
      const history = await BackendClient.upsertRtspHistory({
        sourceId: profile.sourceId,
        displayName: name,
        url,
        auth: profile.rtspAuthUsername ? { username: profile.rtspAuthUsername, password: null } : null,
        lastConnectedAt: now().toISOString(),
      });
      workspace().setSavedSources(history);
    }
    useSourceStore.getState().upsertSource(rtspSourceRecord(profile.sourceId, name));
  }

  workspace().setLayout(layout.layoutMode, layout.slotSourceIds, layout.activeSlotIndex);

  const activeId = layout.slotSourceIds[layout.activeSlotIndex];
  const activeProfile = activeId ? profiles.get(activeId) : undefined;
  let source: SourceInfo | null = null;
  if (activeId) {
    source = pickerSources().find((item) => item.id === activeId) ?? null;
    if (!source && activeProfile) {
      source = rtspSourceRecord(activeId, activeProfile.displayName || activeId, activeProfile.sourceType);
      useSourceStore.getState().upsertSource(source);
    }
  }
  useSourceStore.getState().setCurrentSource(source);
  syncPreviewStore(source?.id ?? null);

  if (activeProfile?.resolution) {
    workspace().selectOutput(activeProfile.resolution, typeof activeProfile.fps === "number" ? activeProfile.fps : "");
  }

  if (usePreviewStore.getState().mirrorEnabled !== preset.mirrorEnabled) {
    await handleToggleMirror(preset.mirrorEnabled);
  }

  const current = useSourceStore.getState().currentSource;
  if (current && !useSourceStore.getState().connections.get(current.id)?.session) {
    await loadSourceCapabilities(current);
    // A stream the history does not hold would open an empty address dialog behind the
    // settings dialog; it is reported as not connected instead.
    const saved = workspace().savedSources.some((entry) => entry.sourceId === current.id);
    if (current.type !== "rtsp" || saved) await activateSource(current);
  }

  const activeSourceId = useSourceStore.getState().currentSource?.id ?? null;
  return unconnectedPresetSources({
    slotSourceIds: layout.slotSourceIds,
    profiles: given.profiles,
    listedCameraIds,
    history: workspace().savedSources,
    activeSourceId,
    activeConnected:
      activeSourceId !== null && Boolean(useSourceStore.getState().connections.get(activeSourceId)?.session),
  });
}

export async function handleDeletePreset(id: string, dialogs: PresetDialogs = windowDialogs): Promise<void> {
  const preset = workspace().workspacePresets.find((item) => item.id === id);
  if (!preset) return;
  if (!dialogs.confirm(text("topbar.deletePresetConfirmWindow", { name: preset.name }))) return;
  try {
    const list = await BackendClient.removeWorkspacePreset(id);
    const selected = workspace().selectedPresetId;
    workspace().setPresets(list, selected === id ? "" : selected);
    showToast(text("toast.workspacePresetDeleted", { name: preset.name }));
  } catch {
    // A refused delete leaves the list and the selection as they were.
  }
}

// Hands a file to the web view's download (the shell saves it in the Downloads folder).
export function downloadTextFile(fileName: string, body: string, type: string): void {
  const url = URL.createObjectURL(new Blob([body], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The download reads the blob after the click returns.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function handleExportPresets(
  download: typeof downloadTextFile = downloadTextFile,
  now: () => Date = () => new Date(),
): void {
  const presets = workspace().workspacePresets;
  if (presets.length === 0) return;
  const at = now();
  const file = buildPresetExport(presets, at);
  download(presetExportFileName(at.getTime()), presetExportText(file), "application/json");
  showToast(text("toast.workspacePresetExported", { count: presets.length }));
}

// Replaces every saved preset with those of an export file; anything that is not one
// leaves the stored presets untouched.
export async function handleImportPresets(file: Blob): Promise<void> {
  try {
    if (file.size > maxPresetImportBytes) throw new Error(unsupportedPresetPayload);
    const presets = parsePresetImport(new TextDecoder().decode(await file.arrayBuffer()));
    const list = await BackendClient.replaceWorkspacePresets(presets as WorkspacePreset[]);
    workspace().setPresets(list, list[0]?.id ?? "");
    showToast(text("toast.workspacePresetImported", { count: list.length }));
  } catch (failure) {
    reportPresetFailure(failure, "topbar.presetImportError");
  }
}
