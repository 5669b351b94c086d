import { useShallow } from "zustand/react/shallow";
import { FeedbackModal } from "../settings/FeedbackModal";
import { SettingsModal } from "../settings/SettingsModal";
import {
  closeFeedbackDialog,
  closeSettingsDialog,
  handleDeletePreset,
  handleExportDiagnostics,
  handleExportPresets,
  handleImportPresets,
  handleOpenFeedback,
  handleSavePreset,
  handleSelectPreset,
  handleSubmitFeedback,
} from "../settings/actions";
import { useSettingsActions } from "../settings/useSettingsActions";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { settingsSnapshot, useSettingsStore } from "../stores/settingsStore";
import { connectRtspSource } from "../workspace/rtspConnect";
import { useWorkspaceStore } from "../workspace/workspaceStore";
import { closeOnvifDialog, closeRtspDialog, handleScanOnvif, handleUseOnvifDevice } from "./actions";
import { OnvifModal } from "./OnvifModal";
import { RtspModal } from "./RtspModal";

// The RTSP, ONVIF, settings and feedback dialogs, each mounted only while its flag is
// set, so its fields start afresh at every opening.
export function Dialogs() {
  const flags = useWorkspaceStore(
    useShallow((state) => ({
      rtsp: state.isRtspModalOpen,
      onvif: state.isOnvifModalOpen,
      settings: state.isSettingsModalOpen,
      feedback: state.isFeedbackModalOpen,
    })),
  );
  const settings = useSettingsStore(useShallow(settingsSnapshot));
  const recentMedia = useRecentMediaStore((state) => state.recentMedia);
  const actions = useSettingsActions(settings, { recentMedia });

  return (
    <>
      {flags.rtsp ? <RtspDialog /> : null}
      {flags.onvif ? <OnvifDialog /> : null}
      {flags.settings ? (
        <SettingsDialog
          settings={settings}
          mediaDirectoryState={actions.mediaDirectoryState}
          analyticsRuntimeState={actions.analyticsRuntimeState}
          onSave={actions.handleSaveSettings}
          onChooseMediaDirectory={actions.handleChooseMediaDirectory}
          onResetMediaDirectory={actions.handleResetMediaDirectory}
        />
      ) : null}
      {flags.feedback ? <FeedbackDialog /> : null}
    </>
  );
}

function RtspDialog() {
  const savedSources = useWorkspaceStore((state) => state.savedSources);
  const initialDraft = useWorkspaceStore((state) => state.rtspInitialDraft);
  const isSubmitting = useWorkspaceStore((state) => state.isRtspSubmitting);
  const errorMessage = useWorkspaceStore((state) => state.rtspError);
  return (
    <RtspModal
      savedSources={savedSources}
      initialDraft={initialDraft}
      isSubmitting={isSubmitting}
      errorMessage={errorMessage}
      onClose={closeRtspDialog}
      onSubmit={(request) => void connectRtspSource(request)}
    />
  );
}

function OnvifDialog() {
  const devices = useWorkspaceStore((state) => state.onvifDevices);
  const isScanning = useWorkspaceStore((state) => state.isOnvifScanning);
  const errorMessage = useWorkspaceStore((state) => state.onvifError);
  return (
    <OnvifModal
      devices={devices}
      isScanning={isScanning}
      errorMessage={errorMessage}
      onClose={closeOnvifDialog}
      onScan={() => void handleScanOnvif()}
      onUseDevice={handleUseOnvifDevice}
    />
  );
}

type SettingsDialogProps = Pick<
  Parameters<typeof SettingsModal>[0],
  | "settings"
  | "mediaDirectoryState"
  | "analyticsRuntimeState"
  | "onSave"
  | "onChooseMediaDirectory"
  | "onResetMediaDirectory"
>;

function SettingsDialog(props: SettingsDialogProps) {
  const workspacePresets = useWorkspaceStore((state) => state.workspacePresets);
  const selectedPresetId = useWorkspaceStore((state) => state.selectedPresetId);
  return (
    <SettingsModal
      {...props}
      workspacePresets={workspacePresets}
      selectedPresetId={selectedPresetId}
      onExportDiagnostics={handleExportDiagnostics}
      onOpenFeedback={handleOpenFeedback}
      onSelectPreset={(id) => void handleSelectPreset(id)}
      onSavePreset={() => void handleSavePreset()}
      onDeletePreset={(id) => void handleDeletePreset(id)}
      onImportPresets={(file) => void handleImportPresets(file)}
      onExportPresets={() => handleExportPresets()}
      onClose={closeSettingsDialog}
    />
  );
}

function FeedbackDialog() {
  const isSubmitting = useWorkspaceStore((state) => state.isFeedbackSubmitting);
  const errorMessage = useWorkspaceStore((state) => state.feedbackError);
  return (
    <FeedbackModal
      isSubmitting={isSubmitting}
      errorMessage={errorMessage}
      onClose={closeFeedbackDialog}
      onSubmit={(submission) => void handleSubmitFeedback(submission)}
    />
  );
}
