import { create } from "zustand";
import type {
  BrowserRecordingCapture,
  OnvifDiscoveryDevice,
  RecordingHandle,
  RtspHistoryEntry,
  WorkspacePreset,
} from "../bridge/types";
import type { BrowserRecorder, OutputProfile } from "../media/browserCapture";
import { emptySlotIds } from "../stores/constants";

// The workspace controller's state: what the slots hold, the layout, the output
// profiles, full screen, the dialogs and the recording runtime. Data only: the
// operations that change it live in the controller modules beside this one.

export type LayoutMode = 1 | 2 | 3 | 4;

export interface RtspDraft {
  displayName: string;
  url: string;
}

export interface RecordingRuntime {
  sessionId: string;
  overallStartedAt: number;
  maxDurationSec: number;
  autoStopTimerId: ReturnType<typeof setTimeout> | null;
  plannedStopTimerId: ReturnType<typeof setTimeout> | null;
  finalizing: boolean;
}

// A finished recording whose stop_recording failed: kept so that the next toggle
// hands the same bytes to the core under the same recording id.
export interface UnsavedRecording {
  recordingHandle: RecordingHandle;
  capture: BrowserRecordingCapture | null;
}

export interface WorkspaceState {
  // Slots and layouts
  slotSourceIds: (string | null)[];
  activeSlotIndex: number;
  layoutMode: LayoutMode;
  savedSources: RtspHistoryEntry[];
  outputProfiles: Record<string, OutputProfile>;
  selectedResolution: string;
  selectedFps: number | "";
  isWorkspaceFullscreen: boolean;
  fullscreenSlotIndex: number | null;
  toast: string | null;

  // RTSP dialog
  isRtspModalOpen: boolean;
  isRtspSubmitting: boolean;
  rtspError: string | null;
  rtspInitialDraft: RtspDraft | null;

  // ONVIF dialog
  isOnvifModalOpen: boolean;
  isOnvifScanning: boolean;
  onvifError: string | null;
  onvifDevices: OnvifDiscoveryDevice[];

  // Settings and feedback dialogs, presets
  isSettingsModalOpen: boolean;
  isFeedbackModalOpen: boolean;
  isFeedbackSubmitting: boolean;
  feedbackError: string | null;
  workspacePresets: WorkspacePreset[];
  selectedPresetId: string;

  // Recording runtime: the one recording the page runs at a time
  recordingRuntime: RecordingRuntime | null;
  browserRecorder: BrowserRecorder | null;
  scheduledStartTimerId: ReturnType<typeof setTimeout> | null;
  unsavedRecording: UnsavedRecording | null;
}

export function initialWorkspaceState(): WorkspaceState {
  return {
    slotSourceIds: [...emptySlotIds],
    activeSlotIndex: 0,
    layoutMode: 1,
    savedSources: [],
    outputProfiles: {},
    selectedResolution: "",
    selectedFps: "",
    isWorkspaceFullscreen: false,
    fullscreenSlotIndex: null,
    toast: null,

    isRtspModalOpen: false,
    isRtspSubmitting: false,
    rtspError: null,
    rtspInitialDraft: null,

    isOnvifModalOpen: false,
    isOnvifScanning: false,
    onvifError: null,
    onvifDevices: [],

    isSettingsModalOpen: false,
    isFeedbackModalOpen: false,
    isFeedbackSubmitting: false,
    feedbackError: null,
    workspacePresets: [],
    selectedPresetId: "",

    recordingRuntime: null,
    browserRecorder: null,
    scheduledStartTimerId: null,
    unsavedRecording: null,
  };
}

export const useWorkspaceStore = create<WorkspaceState>()(() => initialWorkspaceState());

// Writes a patch; listeners hear of it only when some field really changed.
export function patchWorkspace(patch: Partial<WorkspaceState>): void {
  useWorkspaceStore.setState((state) => {
    for (const key of Object.keys(patch) as (keyof WorkspaceState)[]) {
      if (!Object.is(state[key], patch[key])) return patch;
    }
    return state;
  });
}

export function workspace(): WorkspaceState {
  return useWorkspaceStore.getState();
}
