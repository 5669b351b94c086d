// Records as they cross the command boundary (camelCase keys, optional values as null).

export type SourceType = "uvc" | "rtsp";

export interface AppError {
  code: string;
  message: string;
  retryable: boolean;
}

export interface SourceInfo {
  id: string;
  type: SourceType;
  name: string;
  connected: boolean;
  supportsPreview: boolean;
  supportsSnapshot: boolean;
  supportsRecording: boolean;
}

export interface SourceSession {
  sessionId: string;
  sourceId: string;
  sourceType: SourceType;
}

export interface SourceEventPayload {
  sourceId: string;
  sourceType: SourceType;
}

export interface AuthCredentials {
  username: string | null;
  password: string | null;
}

export interface StreamProfile {
  resolution: string;
  fpsOptions: number[];
}

export interface Capabilities {
  resolutions: string[];
  fpsOptions: number[];
  streamProfiles: StreamProfile[];
  originalPreviewResolution: string | null;
  originalPreviewFps: number | null;
  canMirror: boolean;
  adjustableParams: string[];
}

export type PreviewMode = "fit" | "fill";

export interface PreviewOptions {
  mode: PreviewMode;
  resolution?: string | null;
  fps?: number | null;
}

export interface PreviewHandle {
  sessionId: string;
  transport: string;
  firstFrameDataUrl: string | null;
  streamUrl: string | null;
}

export interface SnapshotOptions {
  format?: string | null;
}

export interface BrowserSnapshotCapture {
  dataBase64: string;
  width: number | null;
  height: number | null;
}

export interface SnapshotResult {
  path: string;
  format: string;
  savedAt: string;
  thumbnailPath: string | null;
}

export interface RecordingHandle {
  recordingId: string;
  sessionId: string;
}

export type RecordingStatus = "idle" | "starting" | "recording" | "stopping" | "failed";

// A piece of the recording: its size in bytes, and its Base64, which may still be on its
// way (it rejects when the data could not be read).
export interface RecordingPiece {
  size: number;
  dataBase64: Promise<string>;
}

export interface BrowserRecordingCapture {
  dataBase64: string;
  mimeType: string;
  durationSec: number;
  width: number | null;
  height: number | null;
  posterBase64: string | null;
}

export interface RecordingResult {
  path: string;
  durationSec: number;
  finalized: boolean;
  thumbnailPath?: string | null;
}

export interface MediaItem {
  path: string;
  mediaType: "image" | "video";
  createdAt: string;
  sourceBucket: string | null;
  width: number | null;
  height: number | null;
  durationSec: number | null;
  thumbnailPath: string | null;
}

export interface MediaFileInfo {
  path: string;
  fileName: string;
  directoryPath: string;
  extension: string | null;
  fileSizeBytes: number;
  kind: string | null;
  createdAt: string | null;
  modifiedAt: string | null;
  width: number | null;
  height: number | null;
  durationSec: number | null;
  codecs: string[] | null;
  colorProfile: string | null;
}

export interface MediaThumbnail {
  dataUrl: string;
}

export type MediaDirectoryMode = "default_media_dir" | "user_selected_dir";

export interface MediaDirectoryState {
  mode: MediaDirectoryMode;
  activePath: string;
  defaultPath: string;
  selectedPath: string | null;
}

export interface ShortcutBindings {
  capture: string;
  toggleFullscreen: string;
  toggleMirror: string;
  toggleGuideGrid: string;
  toggleCrosshair: string;
}

export interface RecordingAutomationSettings {
  enabled: boolean;
  startDelaySec: number;
  plannedDurationSec: number;
  namingTemplate: string;
  archiveRule: string;
}

export interface AppSettings {
  defaultSnapshotFormat: string;
  mediaDirectoryMode: string;
  maxRecordingDurationSec: number;
  telemetryEnabled: boolean;
  locale: string;
  appearance: string;
  shortcutBindings: ShortcutBindings;
  recordingAutomation: RecordingAutomationSettings;
}

export type AppSettingsPatch = Partial<AppSettings>;

export interface RtspHistoryEntry {
  sourceId: string;
  displayName: string;
  url: string;
  auth: AuthCredentials | null;
  lastConnectedAt: string;
}

export interface WorkspacePresetSourceProfile {
  sourceId: string;
  sourceType: SourceType;
  displayName: string;
  resolution: string | null;
  fps: number | null;
  rtspUrl: string | null;
  rtspAuthUsername: string | null;
}

export interface WorkspacePreset {
  id: string;
  name: string;
  layoutMode: number;
  activeSlotIndex: number;
  slotSourceIds: (string | null)[];
  mirrorEnabled: boolean;
  sourceProfiles: WorkspacePresetSourceProfile[];
  createdAt: string;
  updatedAt: string;
}

export interface OnvifDiscoveryDevice {
  id: string;
  displayName: string;
  host: string;
  serviceUrl: string;
  scopes: string[];
  suggestedRtspUrl: string;
}

export interface FeedbackSubmission {
  domain: string;
  industry: string;
  feedbackType: string;
  message: string;
  contactOptIn: boolean;
  contactValue: string | null;
}

export interface FeedbackSubmitResult {
  deliveryMode: "remote" | "local_queue";
}

export interface DiagnosticExportResult {
  path: string;
  savedAt: string;
  compatibilitySummary: string;
}

export interface AnalyticsRuntimeState {
  configured: boolean;
  provider: string | null;
}

export interface AnalyticsLaunchState {
  shouldTrackAppInstalled: boolean;
  shouldTrackAppFirstOpen: boolean;
  installChannel: string;
}

export type AnalyticsProperties = Record<string, string>;
