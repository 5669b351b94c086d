import type { ShortcutBindings } from "../bridge/types";
import type { TranslationKey } from "../i18n/catalogue";
import type { RecordingState } from "../stores/recordingStore";

// The page's keys: which key does what, and the rules for where a key acts.

export interface ShortcutOptions {
  isPreviewFullscreen: boolean;
  isFeedbackModalOpen: boolean;
  isOnvifModalOpen: boolean;
  isRtspModalOpen: boolean;
  isSettingsModalOpen: boolean;
  isRtspSubmitting: boolean;
  shortcutBindings: ShortcutBindings;
  recordingState: RecordingState;
  // A scheduled start is waiting; the capture key cancels it.
  recordingScheduled: boolean;
  mirrorEnabled: boolean;
  guideGridEnabled: boolean;
  crosshairEnabled: boolean;
  // The desktop shell's platform ("linux"), or none in a browser.
  platform: string | null;
  onOpenSettings(): void;
  onCloseSettings(): void;
  onCloseFeedbackModal(): void;
  onCloseOnvifModal(): void;
  onCloseRtspModal(): void;
  onExitPreviewFullscreen(): void;
  onTogglePreviewFullscreen(): void;
  onToggleMirror(enabled: boolean): void;
  onToggleGuideGrid(): void;
  onToggleCrosshair(): void;
  onTakeSnapshot(): void;
  onToggleRecording(): void;
}

export interface KeyLike {
  key: string;
  code?: string;
}

export function matchesShortcut(event: KeyLike, binding: string): boolean {
  if (binding === "Space") {
    return event.code === "Space" || event.key === " " || event.key === "Spacebar" || event.key === "Space";
  }
  if (binding === "Enter") return event.key === "Enter";
  return typeof event.key === "string" && event.key.toUpperCase() === binding;
}

function asElement(target: EventTarget | null): Element | null {
  return typeof Element !== "undefined" && target instanceof Element ? target : null;
}

function isEditable(element: Element): boolean {
  if ((element as HTMLElement).isContentEditable) return true;
  const value = element.getAttribute("contenteditable");
  return value !== null && value !== "false";
}

export function isTextEntryTarget(target: EventTarget | null): boolean {
  const element = asElement(target);
  if (!element) return false;
  return isEditable(element) || element.tagName === "INPUT" || element.tagName === "TEXTAREA";
}

export function isFormControlTarget(target: EventTarget | null): boolean {
  const element = asElement(target);
  if (!element) return false;
  if (isTextEntryTarget(element) || element.tagName === "SELECT") return true;
  return element.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

// Dialogs (the confirmations among them), open menus and the gallery keep their keys'
// ordinary meaning: Enter confirms there, Space presses the focused button.
const outsideWorkspace =
  '[role="dialog"], [role="alertdialog"], [aria-modal="true"], .modal-backdrop, [role="menu"], [role="listbox"], .recent-media';

export function isOutsideWorkspace(target: EventTarget | null): boolean {
  const element = asElement(target);
  return element !== null && element.closest(outsideWorkspace) !== null;
}

// A key meant for a text field, a form control or a place outside the workspace.
export function isSuppressedTarget(target: EventTarget | null): boolean {
  return isTextEntryTarget(target) || isFormControlTarget(target) || isOutsideWorkspace(target);
}

export function isDialogOpen(options: ShortcutOptions, root: ParentNode | null = globalThis.document ?? null): boolean {
  if (options.isFeedbackModalOpen || options.isOnvifModalOpen || options.isRtspModalOpen || options.isSettingsModalOpen) {
    return true;
  }
  // Any other modal of the page (a gallery confirmation, the media details).
  return root?.querySelector('[aria-modal="true"], .modal-backdrop') != null;
}

export interface ModifierKeys extends KeyLike {
  ctrlKey: boolean;
  metaKey: boolean;
}

// Cmd+, on a Mac; on Linux Ctrl+, as well as Meta+,.
export function isSettingsShortcut(event: ModifierKeys, platform: string | null): boolean {
  if (event.key !== ",") return false;
  return platform === "linux" ? event.ctrlKey || event.metaKey : event.metaKey;
}

export type ShortcutId = "capture" | "toggleFullscreen" | "toggleMirror" | "toggleGuideGrid" | "toggleCrosshair";

export interface KeyAction {
  id: ShortcutId;
  labelKey: TranslationKey;
  // The usage event the action's handler sends.
  event: string;
  binding(bindings: ShortcutBindings): string;
  perform(options: ShortcutOptions): void;
}

// The capture key: a short press takes a snapshot, a long one starts a recording; its
// press and release are handled apart from the table's single presses.
export const captureAction: KeyAction = {
  id: "capture",
  labelKey: "bottom.action.snapshot",
  event: "snapshot_taken",
  binding: (bindings) => bindings.capture,
  perform: (options) => options.onTakeSnapshot(),
};

export const captureLongPressMs = 500;

// Single presses, first match wins.
export const workspaceKeymap: readonly KeyAction[] = [
  {
    id: "toggleFullscreen",
    labelKey: "bottom.action.fullscreen",
    event: "fullscreen_toggled",
    binding: (bindings) => bindings.toggleFullscreen,
    perform: (options) => options.onTogglePreviewFullscreen(),
  },
  {
    id: "toggleMirror",
    labelKey: "sidebar.mirror",
    event: "mirror_toggled",
    binding: (bindings) => bindings.toggleMirror,
    perform: (options) => options.onToggleMirror(!options.mirrorEnabled),
  },
  {
    id: "toggleGuideGrid",
    labelKey: "sidebar.guideGrid",
    event: "grid_toggled",
    binding: (bindings) => bindings.toggleGuideGrid,
    perform: (options) => options.onToggleGuideGrid(),
  },
  {
    id: "toggleCrosshair",
    labelKey: "sidebar.crosshair",
    event: "crosshair_toggled",
    binding: (bindings) => bindings.toggleCrosshair,
    perform: (options) => options.onToggleCrosshair(),
  },
];

export function keymapAction(event: KeyLike, bindings: ShortcutBindings): KeyAction | null {
  return workspaceKeymap.find((action) => matchesShortcut(event, action.binding(bindings))) ?? null;
}

// Escape closes the first open dialog, else leaves full screen; true when it did
// something (and so takes the key).
export function handleEscape(options: ShortcutOptions): boolean {
  if (options.isFeedbackModalOpen) options.onCloseFeedbackModal();
  else if (options.isOnvifModalOpen) options.onCloseOnvifModal();
  else if (options.isRtspModalOpen) {
    // Left open while its connect runs.
    if (!options.isRtspSubmitting) options.onCloseRtspModal();
  } else if (options.isSettingsModalOpen) options.onCloseSettings();
  else if (options.isPreviewFullscreen) options.onExitPreviewFullscreen();
  else return false;
  return true;
}
