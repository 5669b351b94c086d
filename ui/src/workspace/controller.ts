// INTERFACE STUB: the workspace controller's connection side. Every export below is
// part of the agreed interface that the views, the gallery and the dialogs use;
// the bodies are filled in by the controller's own change.
import type { AppError, AuthCredentials, Capabilities, PreviewHandle, SourceInfo } from "../bridge/types";
import type { PreviewState } from "../stores/previewStore";
import type { RtspDraft } from "./workspaceStore";

export interface RtspConnectRequest {
  url: string;
  displayName?: string | null;
  auth?: AuthCredentials | null;
  sourceId?: string | null;
}

export interface SlotViewModel {
  index: number;
  source: SourceInfo | null;
  previewState: PreviewState;
  previewHandle: PreviewHandle | null;
  previewStream: MediaStream | null;
  lastError: AppError | null;
  isConnected: boolean;
  isActive: boolean;
}

// Mount-time work of the controller: RTSP history, full-screen sync and the resize
// listener, hot-plug subscription, the current source following the active slot,
// the output-profile selection, the recording clock; undone on unmount.
export function useWorkspaceController(): void {}

// Derived lists for the views (stable references between unrelated changes).
export function useSourcePickerList(): SourceInfo[] {
  return [];
}
export function useSlotViewModels(): SlotViewModel[] {
  return [];
}

export async function activateSource(_source: SourceInfo): Promise<void> {}
export async function connectRtspSource(_request: RtspConnectRequest): Promise<void> {}
export async function loadSourceCapabilities(_source: SourceInfo): Promise<Capabilities | null> {
  return null;
}
export function syncPreviewStore(_sourceId: string | null): void {}
export async function disconnectSource(_sourceId: string): Promise<void> {}

export async function handleSelectSource(_sourceId: string): Promise<void> {}
export function handleSelectLayout(_count: number): void {}
export async function handleToggleWorkspaceFullscreen(_next?: boolean): Promise<void> {}
export async function handleDeleteSavedSource(_sourceId: string): Promise<void> {}
export function handleSelectSlot(_index: number): void {}
export async function handleRetrySlot(_index: number): Promise<void> {}
export async function handleDisconnectSlot(_index: number): Promise<void> {}
export async function handleTakeSnapshotSlot(_index: number): Promise<void> {}
export async function handleToggleRecordingSlot(_index: number): Promise<void> {}
export async function handleToggleFullscreenSlot(_index: number): Promise<void> {}
export async function handleToggleModeSlot(_index: number): Promise<void> {}
export async function handleToggleSlotFullscreen(_index: number): Promise<void> {}
export async function handleExitFullscreen(): Promise<void> {}
export async function handleSelectResolution(_resolution: string): Promise<void> {}
export async function handleSelectFps(_fps: number): Promise<void> {}

// The top bar's "Add RTSP" (no draft) and an ONVIF device's "Use for RTSP" (a draft).
export function openRtspDialog(_draft?: RtspDraft | null): void {}
