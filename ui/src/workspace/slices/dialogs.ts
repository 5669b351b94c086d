import type { OnvifDiscoveryDevice } from "../../bridge/types";
import { changes } from "../../stores/merge";
import type { SliceSet } from "./sliceSet";

export interface RtspDraft {
  displayName: string;
  url: string;
}

// The RTSP, ONVIF, settings and feedback dialogs.
export interface DialogsFields {
  isRtspModalOpen: boolean;
  isRtspSubmitting: boolean;
  rtspError: string | null;
  rtspInitialDraft: RtspDraft | null;

  isOnvifModalOpen: boolean;
  isOnvifScanning: boolean;
  onvifError: string | null;
  onvifDevices: OnvifDiscoveryDevice[];

  isSettingsModalOpen: boolean;
  isFeedbackModalOpen: boolean;
  isFeedbackSubmitting: boolean;
  feedbackError: string | null;
}

export interface DialogsSlice extends DialogsFields {
  // The RTSP dialog opens with the draft's fields (or empty ones) and no error.
  openRtspDialog(draft: RtspDraft | null): void;
  closeRtspDialog(): void;
  setRtspError(error: string): void;
  // A connect the dialog waits for begins (its error goes) and ends.
  startRtspSubmit(): void;
  endRtspSubmit(): void;

  // The ONVIF dialog opens with no error and no list.
  openOnvifDialog(): void;
  closeOnvifDialog(): void;
  startOnvifScan(): void;
  setOnvifDevices(devices: OnvifDiscoveryDevice[]): void;
  failOnvifScan(error: string): void;
  endOnvifScan(): void;
  // A camera the scan found: the ONVIF dialog gives way to the RTSP one, with its draft.
  openRtspFromOnvif(draft: RtspDraft): void;

  openSettingsDialog(): void;
  closeSettingsDialog(): void;

  // The feedback dialog opens and closes without an error.
  openFeedbackDialog(): void;
  closeFeedbackDialog(): void;
  startFeedbackSubmit(): void;
  // Sent: the dialog closes.
  feedbackSent(): void;
  failFeedback(error: string): void;
  endFeedbackSubmit(): void;
}

export function initialDialogs(): DialogsFields {
  return {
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
  };
}

// Each write is heard only when some field really changed.
export function createDialogsSlice(set: SliceSet<DialogsSlice>): DialogsSlice {
  return {
    ...initialDialogs(),
    openRtspDialog: (rtspInitialDraft) =>
      set((s) => changes(s, { rtspInitialDraft, rtspError: null, isRtspModalOpen: true })),
    closeRtspDialog: () => set((s) => changes(s, { isRtspModalOpen: false, rtspError: null, rtspInitialDraft: null })),
    setRtspError: (rtspError) => set((s) => changes(s, { rtspError })),
    startRtspSubmit: () => set((s) => changes(s, { isRtspSubmitting: true, rtspError: null })),
    endRtspSubmit: () => set((s) => changes(s, { isRtspSubmitting: false })),

    openOnvifDialog: () => set((s) => changes(s, { onvifError: null, onvifDevices: [], isOnvifModalOpen: true })),
    closeOnvifDialog: () => set((s) => changes(s, { onvifError: null, isOnvifModalOpen: false })),
    startOnvifScan: () => set((s) => changes(s, { isOnvifScanning: true, onvifError: null })),
    setOnvifDevices: (onvifDevices) => set((s) => changes(s, { onvifDevices })),
    failOnvifScan: (onvifError) => set((s) => changes(s, { onvifError, onvifDevices: [] })),
    endOnvifScan: () => set((s) => changes(s, { isOnvifScanning: false })),
    openRtspFromOnvif: (rtspInitialDraft) =>
      set((s) =>
        changes(s, {
          onvifError: null,
          isOnvifModalOpen: false,
          rtspInitialDraft,
          rtspError: null,
          isRtspModalOpen: true,
        }),
      ),

    openSettingsDialog: () => set((s) => changes(s, { isSettingsModalOpen: true })),
    closeSettingsDialog: () => set((s) => changes(s, { isSettingsModalOpen: false })),

    openFeedbackDialog: () => set((s) => changes(s, { feedbackError: null, isFeedbackModalOpen: true })),
    closeFeedbackDialog: () => set((s) => changes(s, { feedbackError: null, isFeedbackModalOpen: false })),
    startFeedbackSubmit: () => set((s) => changes(s, { isFeedbackSubmitting: true, feedbackError: null })),
    feedbackSent: () => set((s) => changes(s, { isFeedbackModalOpen: false })),
    failFeedback: (feedbackError) => set((s) => changes(s, { feedbackError })),
    endFeedbackSubmit: () => set((s) => changes(s, { isFeedbackSubmitting: false })),
  };
}
