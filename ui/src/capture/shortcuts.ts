import { useEffect, useRef } from "react";
import { getDesktopBridge } from "../bridge/runtime";
import { closeOnvifDialog, closeRtspDialog } from "../dialogs/actions";
import { closeFeedbackDialog, closeSettingsDialog, openSettingsDialog } from "../settings/actions";
import { usePreviewStore } from "../stores/previewStore";
import { useRecordingStore } from "../stores/recordingStore";
import { useSettingsStore } from "../stores/settingsStore";
import { logLine } from "../workspace/debugLog";
import { handleExitFullscreen, handleToggleSlotFullscreen } from "../workspace/fullscreen";
import { workspace } from "../workspace/workspaceStore";
import {
  captureLongPressMs,
  handleEscape,
  isDialogOpen,
  isInsideMenu,
  isSettingsShortcut,
  keymapAction,
  matchesShortcut,
  shortcutActsOn,
  type ShortcutOptions,
} from "./keymap";
import { handleToggleRecording } from "./recording";
import { handleTakeSnapshot } from "./snapshot";
import { handleToggleCrosshair, handleToggleGuideGrid, handleToggleMirror } from "./viewToggles";

export type { ShortcutOptions } from "./keymap";

export interface ShortcutTimers {
  setTimeout(action: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimeout(id: ReturnType<typeof setTimeout>): void;
}

const globalTimers: ShortcutTimers = {
  setTimeout: (action, ms) => setTimeout(action, ms),
  clearTimeout: (id) => clearTimeout(id),
};

const log = (message: string) => logLine("shortcut/capture", message);

// Listens on the window in the capture phase; the options are read afresh at every
// key event. Returns the removal of the listeners.
export function installKeyboardShortcuts(
  getOptions: () => ShortcutOptions,
  timers: ShortcutTimers = globalTimers,
): () => void {
  let pressActive = false;
  let longPressFired = false;
  let stopRequested = false;
  // The workspace took this press of the capture key: its repeats and its release are
  // the workspace's too, and only such a release takes a snapshot.
  let pressTaken = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancelTimer = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const clearPress = () => {
    pressActive = false;
    longPressFired = false;
    stopRequested = false;
    cancelTimer();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!document.hasFocus() || document.visibilityState !== "visible") return;
    const options = getOptions();
    const isCapture = matchesShortcut(event, options.shortcutBindings.capture);
    const dialogOpen = isDialogOpen(options);
    // A focused control takes Enter and Space, a text field every key.
    const suppressed = !shortcutActsOn(event, event.target);

    if (isCapture && event.repeat && pressTaken) {
      event.preventDefault();
      return;
    }
    if (isCapture && !event.repeat) pressTaken = false;
    if (isCapture && !event.repeat && !dialogOpen && !suppressed) {
      event.preventDefault();
      pressTaken = true;
      const state = options.recordingState;
      if (state === "starting" || state === "recording" || state === "stopping") {
        // A press while recording stops it; one while a scheduled start waits cancels it.
        const toggles = state === "recording" || (state === "starting" && options.recordingScheduled);
        log(`space keydown while recordingPhase="${state}" stopRequested="${toggles}"`);
        clearPress();
        stopRequested = toggles;
        if (toggles) options.onToggleRecording();
        return;
      }
      pressActive = true;
      longPressFired = false;
      stopRequested = false;
      cancelTimer();
      timer = timers.setTimeout(() => {
        timer = null;
        if (pressActive) {
          longPressFired = true;
          log(`space long-press fired after="${captureLongPressMs}" state="${state}"`);
          getOptions().onToggleRecording();
        } else {
          log("space long-press timer ignored because shortcut is no longer active");
        }
      }, captureLongPressMs);
      return;
    }

    if (event.defaultPrevented) return;
    if (isSettingsShortcut(event, options.platform)) {
      event.preventDefault();
      options.onOpenSettings();
      return;
    }
    if (event.key === "Escape") {
      if (isInsideMenu(event.target)) return;
      if (handleEscape(options)) event.preventDefault();
      return;
    }
    if (dialogOpen || suppressed || event.repeat) return;
    const action = keymapAction(event, options.shortcutBindings);
    if (!action) return;
    event.preventDefault();
    action.perform(options);
  };

  const onKeyUp = (event: KeyboardEvent) => {
    const options = getOptions();
    if (!matchesShortcut(event, options.shortcutBindings.capture)) return;
    const requestedStop = stopRequested;
    const fired = longPressFired;
    const taken = pressTaken;
    clearPress();
    pressTaken = false;
    if (requestedStop) {
      event.preventDefault();
      log(`space keyup ignored after stop request state="${options.recordingState}"`);
      return;
    }
    if (isDialogOpen(options) || !shortcutActsOn(event, event.target)) {
      if (taken) event.preventDefault();
      log("space keyup ignored because shortcut target is suppressed");
      return;
    }
    if (!taken) return;
    event.preventDefault();
    if (!fired && options.recordingState === "idle") {
      log("space keyup resolved to snapshot");
      options.onTakeSnapshot();
    }
  };

  const onBlur = () => {
    clearPress();
    pressTaken = false;
  };

  window.addEventListener("keydown", onKeyDown, true);
  window.addEventListener("keyup", onKeyUp, true);
  window.addEventListener("blur", onBlur);
  return () => {
    window.removeEventListener("keydown", onKeyDown, true);
    window.removeEventListener("keyup", onKeyUp, true);
    window.removeEventListener("blur", onBlur);
    cancelTimer();
  };
}

export function useKeyboardShortcuts(options: ShortcutOptions | (() => ShortcutOptions), timers?: ShortcutTimers): void {
  const latest = useRef(options);
  latest.current = options;
  useEffect(() => {
    const read = () => {
      const current = latest.current;
      return typeof current === "function" ? current() : current;
    };
    return installKeyboardShortcuts(read, timers);
  }, [timers]);
}

// The options as the stores hold them at the moment of a key event.
export function workspaceShortcutOptions(): ShortcutOptions {
  const state = workspace();
  const preview = usePreviewStore.getState();
  return {
    isPreviewFullscreen: state.isWorkspaceFullscreen || state.fullscreenSlotIndex !== null,
    isFeedbackModalOpen: state.isFeedbackModalOpen,
    isOnvifModalOpen: state.isOnvifModalOpen,
    isRtspModalOpen: state.isRtspModalOpen,
    isSettingsModalOpen: state.isSettingsModalOpen,
    isRtspSubmitting: state.isRtspSubmitting,
    shortcutBindings: useSettingsStore.getState().shortcutBindings,
    recordingState: useRecordingStore.getState().state,
    recordingScheduled: state.scheduledStartTimerId !== null,
    mirrorEnabled: preview.mirrorEnabled,
    guideGridEnabled: preview.guideGridEnabled,
    crosshairEnabled: preview.crosshairEnabled,
    platform: getDesktopBridge()?.platform ?? null,
    onOpenSettings: openSettingsDialog,
    onCloseSettings: closeSettingsDialog,
    onCloseFeedbackModal: closeFeedbackDialog,
    onCloseOnvifModal: closeOnvifDialog,
    onCloseRtspModal: closeRtspDialog,
    onExitPreviewFullscreen: () => void handleExitFullscreen(),
    onTogglePreviewFullscreen: () => void handleToggleSlotFullscreen(workspace().activeSlotIndex),
    onToggleMirror: (enabled) => void handleToggleMirror(enabled),
    onToggleGuideGrid: () => handleToggleGuideGrid(!usePreviewStore.getState().guideGridEnabled),
    onToggleCrosshair: () => handleToggleCrosshair(!usePreviewStore.getState().crosshairEnabled),
    onTakeSnapshot: () => void handleTakeSnapshot(),
    onToggleRecording: () => void handleToggleRecording(),
  };
}

// App calls this once.
export function useWorkspaceShortcuts(): void {
  useKeyboardShortcuts(workspaceShortcutOptions);
}
