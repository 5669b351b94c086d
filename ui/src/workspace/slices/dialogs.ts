import type { OnvifDiscoveryDevice } from "../../bridge/types";

export interface RtspDraft {
  displayName: string;
  url: string;
}

// The RTSP, ONVIF, settings and feedback dialogs.
export interface DialogsSlice {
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

export function initialDialogs(): DialogsSlice {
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
