import { getDesktopBridge } from "../bridge/runtime";
import { keyActions } from "../capture/keymap";
import { trackActionEvent } from "../telemetry/analytics";
import { failureMessage, logLine } from "./debugLog";
import { workspace } from "./workspaceStore";

// Full screen of the window (the workspace alone) and of one slot, through the
// desktop shell's window interface.

const log = (message: string) => logLine("preview/fullscreen", message);

// Counts the full-screen changes the page asks for, so that a sync whose answer
// was asked before the latest change does not undo it.
let requestedChanges = 0;
// After a request to enter full screen the window manager takes a moment, and the
// window may still report the last exit meanwhile: until this long after the
// request, a window that is not full screen is asked again later.
const ENTER_SETTLE_MS = 3000;
let enterAskedAt: number | null = null;
// One later ask however many resizes come meanwhile.
let settleRecheck: ReturnType<typeof setTimeout> | null = null;

async function isWindowFullscreen(): Promise<boolean> {
  const shellWindow = getDesktopBridge()?.window;
  return shellWindow ? Boolean(await shellWindow.isFullscreen()) : false;
}

async function setWindowFullscreen(on: boolean): Promise<void> {
  requestedChanges += 1;
  enterAskedAt = on ? Date.now() : null;
  const shellWindow = getDesktopBridge()?.window;
  if (shellWindow) await shellWindow.setFullscreen(on);
}

// Leaving full screen by the system's own control clears both flags.
export async function syncFullscreenState(): Promise<void> {
  try {
    const asked = requestedChanges;
    const fullscreen = await isWindowFullscreen();
    if (fullscreen || asked !== requestedChanges) return;
    const settling = enterAskedAt === null ? 0 : enterAskedAt + ENTER_SETTLE_MS - Date.now();
    if (settling > 0) {
      settleRecheck ??= setTimeout(() => {
        settleRecheck = null;
        void syncFullscreenState();
      }, settling);
      return;
    }
    workspace().leaveFullscreen();
  } catch (error) {
    log(`window fullscreen state sync failed="${failureMessage(error)}"`);
  }
}

export async function handleToggleWorkspaceFullscreen(next?: boolean): Promise<void> {
  // A view may pass its click event: only a flag counts as the next state.
  const target = typeof next === "boolean" ? next : !workspace().isWorkspaceFullscreen;
  log(`workspace window fullscreen next="${target}"`);
  if (target) workspace().setFullscreenSlot(null);
  try {
    await setWindowFullscreen(target);
    workspace().setWorkspaceFullscreen(target);
    trackActionEvent(keyActions.toggleFullscreen, { fullscreen_scope: "workspace" });
  } catch (error) {
    log(`workspace window fullscreen failed="${failureMessage(error)}" next="${target}"`);
  }
}

export async function handleToggleSlotFullscreen(index: number): Promise<void> {
  log(`slot fullscreen index="${index}"`);
  const state = workspace();
  if (state.fullscreenSlotIndex === index) {
    workspace().setFullscreenSlot(null);
    if (!state.isWorkspaceFullscreen) {
      await setWindowFullscreen(false).catch((error) => log(`slot window fullscreen exit failed="${failureMessage(error)}"`));
    }
  } else {
    workspace().setFullscreenSlot(index);
    if (!state.isWorkspaceFullscreen) {
      await setWindowFullscreen(true).catch((error) => log(`slot window fullscreen enter failed="${failureMessage(error)}"`));
    }
  }
  trackActionEvent(keyActions.toggleFullscreen, { fullscreen_scope: "slot" });
}

// Escape: a full-screen slot first, then the workspace.
export async function handleExitFullscreen(): Promise<void> {
  const state = workspace();
  if (state.fullscreenSlotIndex !== null) {
    workspace().setFullscreenSlot(null);
    if (!state.isWorkspaceFullscreen) {
      await setWindowFullscreen(false).catch((error) =>
        log(`escape slot window fullscreen exit failed="${failureMessage(error)}"`),
      );
    }
    return;
  }
  if (state.isWorkspaceFullscreen) await handleToggleWorkspaceFullscreen(false);
}
