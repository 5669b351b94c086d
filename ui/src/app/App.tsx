// The page root's composition: controller hooks, then the tree of the views, each view
// bound to its store selectors and the controller's handlers. No rules live here.
import {
  handleAdjustBrightness,
  handleAdjustContrast,
  handleAdjustSaturation,
  handleToggleCrosshair,
  handleToggleGuideGrid,
  handleToggleMirror,
} from "../capture/viewToggles";
import { useWorkspaceShortcuts } from "../capture/shortcuts";
import { openOnvifDialog } from "../dialogs/actions";
import { Dialogs } from "../dialogs/Dialogs";
import { RecentMediaPanel } from "../gallery/RecentMediaPanel";
import { handleDeleteMedia, handleOpenMedia, handleRevealInFinder } from "../gallery/actions";
import { handleOpenCameraSettings, openSettingsDialog, usePresetList } from "../settings/actions";
import { usePreviewLook, usePreviewStore } from "../stores/previewStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSourceStore } from "../stores/sourceStore";
import { AlertStrip } from "../workspace/AlertStrip";
import { openRtspDialog } from "../workspace/rtspConnect";
import {
  handleDeleteSavedSource,
  handleDisconnectSlot,
  handleRetrySlot,
  handleSelectLayout,
  handleSelectSlot,
  handleSelectSource,
  handleTakeSnapshotSlot,
  handleToggleFullscreenSlot,
  handleToggleModeSlot,
  handleToggleRecordingSlot,
  useRecordingSource,
  useSlotViewModels,
  useSourcePickerList,
  useWorkspaceController,
} from "../workspace/controller";
import { handleToggleWorkspaceFullscreen } from "../workspace/fullscreen";
import { handleSelectFps, handleSelectResolution } from "../workspace/outputProfile";
import { Sidebar } from "../workspace/Sidebar";
import { TopBar } from "../workspace/TopBar";
import { useFullscreenFocus } from "../workspace/useFullscreenFocus";
import { WorkspaceSlots } from "../workspace/WorkspaceSlots";
import { useWorkspaceStore } from "../workspace/workspaceStore";
import { useI18n } from "../i18n/I18nProvider";
import { useAppBootstrap } from "./useAppBootstrap";

export function App() {
  useAppBootstrap();
  useWorkspaceController();
  useWorkspaceShortcuts();
  usePresetList();
  const fullscreen = useWorkspaceStore((state) => state.isWorkspaceFullscreen);
  const bootstrapError = useSourceStore((state) => state.lastError);
  const toast = useWorkspaceStore((state) => state.toast);
  // The stylesheet sets Chinese captions a little larger than the upper-case Latin ones.
  const { locale, t } = useI18n();

  return (
    <div className={fullscreen ? "app-shell app-shell-preview-fullscreen" : "app-shell"} data-locale={locale}>
      <div className={fullscreen ? "app-frame app-frame-preview-fullscreen" : "app-frame"}>
        {fullscreen ? null : <WorkspaceTopBar />}
        {bootstrapError && !fullscreen ? <AlertStrip error={bootstrapError} /> : null}
        {/* The landmarks a screen reader moves by: the top bar (banner), the controls and
            the gallery beside (complementary, not nested in a section, which would make
            them none) and the slots (main), headed by the page's one level-one heading. */}
        <div className={fullscreen ? "workspace workspace-preview-fullscreen" : "workspace"}>
          {fullscreen ? null : <WorkspaceSidebar />}
          <main
            className={fullscreen ? "workspace-main-column workspace-main-column-fullscreen" : "workspace-main-column"}
            aria-labelledby="workspace-heading"
          >
            <h1 className="visually-hidden" id="workspace-heading">
              {t("workspace.heading")}
            </h1>
            <WorkspaceSlotGrid />
          </main>
          {fullscreen ? null : <WorkspaceGallery />}
        </div>
      </div>
      <Dialogs />
      {/* The status region is there before any text: a region mounted together with its
          text is skipped by many screen readers. */}
      <div className="app-toast-region" role="status">
        {toast ? <div className="app-toast">{toast}</div> : null}
      </div>
    </div>
  );
}

function WorkspaceTopBar() {
  const sources = useSourcePickerList();
  const savedSources = useWorkspaceStore((state) => state.savedSources);
  const selectedSourceId = useWorkspaceStore((state) => state.slotSourceIds[state.activeSlotIndex] ?? "");
  const layoutMode = useWorkspaceStore((state) => state.layoutMode);
  const isWorkspaceFullscreen = useWorkspaceStore((state) => state.isWorkspaceFullscreen);
  const connectedSourceCount = useSourceStore((state) => state.connectedSourceIds().length);
  const loading = useSourceStore((state) => state.loading);
  const previewState = usePreviewStore((state) => state.state);
  return (
    <TopBar
      sources={sources}
      savedSources={savedSources}
      selectedSourceId={selectedSourceId}
      layoutMode={layoutMode}
      connectedSourceCount={connectedSourceCount}
      previewState={previewState}
      isWorkspaceFullscreen={isWorkspaceFullscreen}
      loading={loading}
      onSelectSource={handleSelectSource}
      onSelectLayout={handleSelectLayout}
      onToggleWorkspaceFullscreen={() => void handleToggleWorkspaceFullscreen()}
      onOpenRtsp={() => openRtspDialog()}
      onOpenOnvif={openOnvifDialog}
      onOpenSettings={openSettingsDialog}
      onDeleteSavedSource={handleDeleteSavedSource}
    />
  );
}

function WorkspaceSidebar() {
  const capabilities = useSourceStore((state) => state.currentCapabilities);
  const sourceType = useSourceStore((state) => state.currentSource?.type ?? null);
  const hasCurrentSource = useSourceStore((state) => state.currentSource !== null);
  const previewState = usePreviewStore((state) => state.state);
  const capabilitiesLoading = useSourceStore(
    (state) => state.currentSource !== null && state.capabilityLoadIds.includes(state.currentSource.id),
  );
  const selectedResolution = useWorkspaceStore((state) => state.selectedResolution);
  const selectedFps = useWorkspaceStore((state) => state.selectedFps);
  const look = usePreviewLook();
  return (
    <Sidebar
      capabilities={capabilities}
      sourceType={sourceType}
      hasCurrentSource={hasCurrentSource}
      previewState={previewState}
      capabilitiesLoading={capabilitiesLoading}
      selectedResolution={selectedResolution}
      selectedFps={selectedFps}
      {...look}
      onSelectResolution={handleSelectResolution}
      onSelectFps={handleSelectFps}
      onAdjustBrightness={handleAdjustBrightness}
      onAdjustContrast={handleAdjustContrast}
      onAdjustSaturation={handleAdjustSaturation}
      onToggleGuideGrid={handleToggleGuideGrid}
      onToggleCrosshair={handleToggleCrosshair}
      onToggleMirror={handleToggleMirror}
    />
  );
}

function WorkspaceSlotGrid() {
  const slots = useSlotViewModels();
  const layoutMode = useWorkspaceStore((state) => state.layoutMode);
  const fullscreenSlotIndex = useWorkspaceStore((state) => state.fullscreenSlotIndex);
  const previewMode = usePreviewStore((state) => state.mode);
  const look = usePreviewLook();
  const recordingState = useRecordingStore((state) => state.state);
  const recordingDurationSec = useRecordingStore((state) => state.durationSec);
  const recordingScheduled = useWorkspaceStore((state) => state.scheduledStartTimerId !== null);
  const recordingKept = useWorkspaceStore((state) => state.unsavedRecording !== null);
  const workspaceFullscreen = useWorkspaceStore((state) => state.isWorkspaceFullscreen);
  useFullscreenFocus(workspaceFullscreen, fullscreenSlotIndex);
  const recordingSource = useRecordingSource();
  const loading = useSourceStore((state) => state.loading);
  return (
    <WorkspaceSlots
      layoutMode={layoutMode}
      slots={slots}
      loading={loading}
      previewMode={previewMode}
      {...look}
      recordingState={recordingState}
      recordingDurationSec={recordingDurationSec}
      recordingScheduled={recordingScheduled}
      recordingKept={recordingKept}
      recordingSource={recordingSource}
      fullscreenSlotIndex={fullscreenSlotIndex}
      onSelectSlot={handleSelectSlot}
      onDisconnectSlot={handleDisconnectSlot}
      onRetrySlot={handleRetrySlot}
      onTakeSnapshotSlot={handleTakeSnapshotSlot}
      onToggleRecordingSlot={handleToggleRecordingSlot}
      onToggleFullscreenSlot={handleToggleFullscreenSlot}
      onToggleModeSlot={handleToggleModeSlot}
      onOpenCameraSettings={handleOpenCameraSettings}
    />
  );
}

function WorkspaceGallery() {
  const items = useRecentMediaStore((state) => state.recentMedia);
  const mediaDirectoryLabel = useRecentMediaStore((state) => state.mediaDirectoryLabel);
  // The start-up load brings the recent list with the sources.
  const loading = useSourceStore((state) => state.loading);
  return (
    <RecentMediaPanel
      items={items}
      loading={loading}
      mediaDirectoryLabel={mediaDirectoryLabel}
      onOpenMedia={handleOpenMedia}
      onRevealInFinder={handleRevealInFinder}
      onDeleteMedia={handleDeleteMedia}
    />
  );
}
