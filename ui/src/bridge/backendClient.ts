import { defaultShortcutBindings } from "../capture/keymap";
import { getDesktopBridge, invokeCommand } from "./runtime";
import type {
  AnalyticsLaunchState,
  AnalyticsProperties,
  AnalyticsRuntimeState,
  AppSettings,
  AppSettingsPatch,
  AuthCredentials,
  BrowserRecordingCapture,
  BrowserSnapshotCapture,
  Capabilities,
  RecordingStatus,
  DiagnosticExportResult,
  FeedbackSubmission,
  FeedbackSubmitResult,
  MediaDirectoryState,
  MediaFileInfo,
  MediaItem,
  MediaThumbnail,
  OnvifDiscoveryDevice,
  PreviewHandle,
  PreviewMode,
  PreviewOptions,
  RecordingHandle,
  RecordingPiece,
  RecordingResult,
  RtspHistoryEntry,
  SnapshotOptions,
  SnapshotResult,
  SourceInfo,
  SourceSession,
  WorkspacePreset,
} from "./types";

// What the page answers itself when no desktop shell is around.

export const scaffoldDemoSource: SourceInfo = {
  id: "scaffold-demo-camera",
  type: "uvc",
  name: "Scaffold Demo Camera",
  connected: true,
  supportsPreview: true,
  supportsSnapshot: false,
  supportsRecording: false,
};

export function defaultAppSettings(): AppSettings {
  return {
    defaultSnapshotFormat: "jpg",
    mediaDirectoryMode: "default_media_dir",
    maxRecordingDurationSec: 1800,
    telemetryEnabled: true,
    locale: "system",
    appearance: "system",
    shortcutBindings: { ...defaultShortcutBindings },
    recordingAutomation: {
      enabled: false,
      startDelaySec: 0,
      plannedDurationSec: 300,
      namingTemplate: "{date}-{time}-{source}",
      archiveRule: "source",
    },
  };
}

export const defaultMediaDirectoryPath = "~/Pictures/Tarnivell";

export function defaultMediaDirectoryState(): MediaDirectoryState {
  return {
    mode: "default_media_dir",
    activePath: defaultMediaDirectoryPath,
    defaultPath: defaultMediaDirectoryPath,
    selectedPath: null,
  };
}

export function scaffoldCapabilities(): Capabilities {
  return {
    resolutions: ["1920x1080", "1280x720", "640x480"],
    fpsOptions: [60, 30, 15],
    streamProfiles: [
      { resolution: "1920x1080", fpsOptions: [60, 30] },
      { resolution: "1280x720", fpsOptions: [60, 30] },
      { resolution: "640x480", fpsOptions: [30, 15] },
    ],
    originalPreviewResolution: null,
    originalPreviewFps: null,
    canMirror: true,
    adjustableParams: ["brightness", "contrast", "saturation"],
  };
}

// A file's details as far as its path alone tells them.
export function mediaFileInfoFromPath(path: string): MediaFileInfo {
  const normalized = path.replace(/\\/g, "/");
  const slash = normalized.lastIndexOf("/");
  const fileName = slash >= 0 ? normalized.slice(slash + 1) : normalized;
  const directoryPath = slash >= 0 ? normalized.slice(0, slash) : "";
  const dot = fileName.lastIndexOf(".");
  return {
    path,
    fileName,
    directoryPath,
    extension: dot >= 0 ? fileName.slice(dot + 1).toLowerCase() : null,
    fileSizeBytes: 0,
    kind: null,
    createdAt: null,
    modifiedAt: null,
    width: null,
    height: null,
    durationSec: null,
    codecs: null,
    colorProfile: null,
  };
}

function nothing(): void {
  return undefined;
}

// The only caller of the bridge: one wrapper per command.
// Settles once the last recording piece handed to appendRecordingData has been sent.
let appendsSent: Promise<void> = Promise.resolve();

export const BackendClient = {
  listSources(): Promise<SourceInfo[]> {
    return invokeCommand("list_sources", {}, () => [{ ...scaffoldDemoSource }]);
  },

  openUvcSource(sourceId: string): Promise<SourceSession> {
    return invokeCommand("open_uvc_source", { sourceId }, () => ({
      sessionId: `session-${sourceId}`,
      sourceId,
      sourceType: "uvc" as const,
    }));
  },

  openRtspSource(
    url: string,
    auth?: AuthCredentials | null,
    sourceId?: string | null,
    displayName?: string | null,
  ): Promise<SourceSession> {
    return invokeCommand("open_rtsp_source", { url, auth, sourceId, displayName }, () => ({
      sessionId: `rtsp-${Date.now()}`,
      sourceId: sourceId || url,
      sourceType: "rtsp" as const,
    }));
  },

  discoverOnvifDevices(): Promise<OnvifDiscoveryDevice[]> {
    return invokeCommand("discover_onvif_devices", {}, () => []);
  },

  closeSource(sessionId: string): Promise<void> {
    return invokeCommand("close_source", { sessionId }, nothing);
  },

  getSourceCapabilities(sessionId: string): Promise<Capabilities> {
    return invokeCommand("get_source_capabilities", { sessionId }, scaffoldCapabilities);
  },

  getSourceCapabilitiesForSource(sourceId: string): Promise<Capabilities> {
    return invokeCommand("get_source_capabilities_for_source", { sourceId }, scaffoldCapabilities);
  },

  debugLog(scope: string, message: string): Promise<void> {
    return invokeCommand("debug_log", { scope, message }, () => {
      console.info(`[frontend:${scope}] ${message}`);
    });
  },

  openCameraSettings(): Promise<void> {
    return invokeCommand("open_camera_settings", {}, nothing);
  },

  startPreview(sessionId: string, options?: PreviewOptions): Promise<PreviewHandle> {
    return invokeCommand("start_preview", { sessionId, options: options ?? { mode: "fit" } }, () => ({
      sessionId,
      transport: "scaffold",
      firstFrameDataUrl: null,
      streamUrl: null,
    }));
  },

  stopPreview(sessionId: string): Promise<void> {
    return invokeCommand("stop_preview", { sessionId }, nothing);
  },

  capturePreviewFrame(sessionId: string): Promise<PreviewHandle> {
    return invokeCommand<PreviewHandle>("capture_preview_frame", { sessionId }, () => {
      throw new Error("Native preview frame refresh is only available inside the Tarnivell desktop shell.");
    });
  },

  setPreviewMode(sessionId: string, mode: PreviewMode): Promise<void> {
    return invokeCommand("set_preview_mode", { sessionId, mode }, nothing);
  },

  setMirror(sessionId: string, enabled: boolean): Promise<void> {
    return invokeCommand("set_mirror", { sessionId, enabled }, nothing);
  },

  getAppSettings(): Promise<AppSettings> {
    return invokeCommand("get_app_settings", {}, defaultAppSettings);
  },

  getAnalyticsRuntimeState(): Promise<AnalyticsRuntimeState> {
    return invokeCommand("get_analytics_runtime_state", {}, () => ({ configured: false, provider: null }));
  },

  consumeAnalyticsLaunchState(): Promise<AnalyticsLaunchState> {
    return invokeCommand("consume_analytics_launch_state", {}, () => ({
      shouldTrackAppInstalled: false,
      shouldTrackAppFirstOpen: false,
      installChannel: "development",
    }));
  },

  getMediaDirectoryState(): Promise<MediaDirectoryState> {
    return invokeCommand("get_media_directory_state", {}, defaultMediaDirectoryState);
  },

  selectMediaDirectory(): Promise<MediaDirectoryState | null> {
    return invokeCommand<MediaDirectoryState | null>("select_media_directory", {}, () => null);
  },

  resetMediaDirectory(): Promise<MediaDirectoryState> {
    return invokeCommand("reset_media_directory", {}, defaultMediaDirectoryState);
  },

  updateAppSettings(patch: AppSettingsPatch): Promise<AppSettings> {
    return invokeCommand("update_app_settings", { patch }, () => ({ ...defaultAppSettings(), ...patch }));
  },

  listRecentMedia(limit?: number): Promise<MediaItem[]> {
    return invokeCommand("list_recent_media", { limit: limit ?? 10 }, () => []);
  },

  listRtspHistory(): Promise<RtspHistoryEntry[]> {
    return invokeCommand("list_rtsp_history", {}, () => []);
  },

  upsertRtspHistory(entry: RtspHistoryEntry): Promise<RtspHistoryEntry[]> {
    return invokeCommand("upsert_rtsp_history", { entry }, () => [entry]);
  },

  removeRtspHistory(sourceId: string): Promise<RtspHistoryEntry[]> {
    return invokeCommand("remove_rtsp_history", { sourceId }, () => []);
  },

  listWorkspacePresets(): Promise<WorkspacePreset[]> {
    return invokeCommand("list_workspace_presets", {}, () => []);
  },

  upsertWorkspacePreset(preset: WorkspacePreset): Promise<WorkspacePreset[]> {
    return invokeCommand("upsert_workspace_preset", { preset }, () => [preset]);
  },

  removeWorkspacePreset(presetId: string): Promise<WorkspacePreset[]> {
    return invokeCommand("remove_workspace_preset", { presetId }, () => []);
  },

  replaceWorkspacePresets(presets: WorkspacePreset[]): Promise<WorkspacePreset[]> {
    return invokeCommand("replace_workspace_presets", { presets }, () => [...presets]);
  },

  getMediaFileInfo(path: string): Promise<MediaFileInfo> {
    return invokeCommand("get_media_file_info", { path }, () => mediaFileInfoFromPath(path));
  },

  getMediaThumbnail(path: string, size?: number): Promise<MediaThumbnail> {
    return invokeCommand<MediaThumbnail>("get_media_thumbnail", { path, size: size ?? 512 }, () => {
      throw new Error("Native media thumbnails are only available inside the Tarnivell desktop shell.");
    });
  },

  revealInFinder(path: string): Promise<void> {
    return invokeCommand("reveal_in_finder", { path }, nothing);
  },

  openMedia(path: string): Promise<void> {
    return invokeCommand("open_media", { path }, nothing);
  },

  deleteMedia(path: string): Promise<void> {
    return invokeCommand("delete_media", { path }, nothing);
  },

  trackAnalyticsEvent(eventName: string, properties?: AnalyticsProperties): Promise<void> {
    return invokeCommand("track_analytics_event", { eventName, properties }, () => {
      console.info("[analytics:matomo]", eventName, properties ?? {});
    });
  },

  submitFeedback(submission: FeedbackSubmission): Promise<FeedbackSubmitResult> {
    return invokeCommand("submit_feedback", { submission }, () => ({ deliveryMode: "local_queue" as const }));
  },

  exportDiagnosticPackage(): Promise<DiagnosticExportResult> {
    return invokeCommand("export_diagnostic_package", {}, () => ({
      path: `${defaultMediaDirectoryPath}/Diagnostics/scaffold-diagnostic-${Date.now()}.json`,
      savedAt: new Date().toISOString(),
      compatibilitySummary: "Scaffold diagnostic package generated without runtime probes.",
    }));
  },

  takeSnapshot(
    sessionId: string,
    browserCapture?: BrowserSnapshotCapture | null,
    options: SnapshotOptions = {},
  ): Promise<SnapshotResult> {
    return invokeCommand(
      "take_snapshot",
      { sessionId, options: options ?? {}, browserCapture: browserCapture ?? undefined },
      () => ({
        path: `${defaultMediaDirectoryPath}/scaffold-${sessionId}.jpg`,
        format: "jpg",
        savedAt: new Date().toISOString(),
        thumbnailPath: null,
      }),
    );
  },

  startRecording(sessionId: string): Promise<RecordingHandle> {
    return invokeCommand("start_recording", { sessionId, options: {} }, () => ({
      recordingId: `recording-${Date.now()}`,
      sessionId,
    }));
  },

  // Asked while a network camera is recorded: the core's own recording ends by itself
  // when it loses the camera, which the page learns only from this.
  getRecordingStatus(recordingId: string): Promise<RecordingStatus> {
    return invokeCommand<RecordingStatus>("get_recording_status", { recordingId }, () => "recording");
  },

  // A piece of a running page recording, handed to the core while it records (the
  // bridge's data channel, beside the commands). Without a core nothing takes it, and
  // the page keeps its data for the stop.
  // Pieces may be encoded side by side, but they are sent in the order of these calls: the
  // core writes them as they arrive. Each is sent in a task of its own, so the page draws
  // between them however many are ready at once.
  async appendRecordingData(recordingId: string, offset: number, mimeType: string, piece: RecordingPiece): Promise<void> {
    if (!getDesktopBridge()) throw new Error("No core takes recording data in this runtime.");
    const previous = appendsSent;
    let sent = () => undefined as void;
    appendsSent = new Promise<void>((resolve) => {
      sent = resolve;
    });
    let answer: Promise<unknown>;
    try {
      await previous;
      const dataBase64 = await piece.dataBase64;
      await new Promise((resolve) => setTimeout(resolve, 0));
      answer = invokeCommand("recording:append", { recordingId, offset, mimeType, dataBase64 }, () => undefined);
    } finally {
      sent();
    }
    await answer;
  },

  stopRecording(recordingId: string, browserCapture?: BrowserRecordingCapture | null): Promise<RecordingResult> {
    return invokeCommand(
      "stop_recording",
      { recordingId, browserCapture: browserCapture ?? undefined },
      () => ({
        path: `${defaultMediaDirectoryPath}/${recordingId}.mp4`,
        durationSec: 0,
        finalized: true,
      }),
    );
  },
};
