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
  return element.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

// Inputs that take no typed text: a letter pressed on them is still a shortcut.
const untypedInputs = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

export function isTextEntryTarget(target: EventTarget | null): boolean {
  const element = asElement(target);
  if (!element) return false;
  if (isEditable(element) || element.tagName === "TEXTAREA") return true;
  return element.tagName === "INPUT" && !untypedInputs.has((element as HTMLInputElement).type);
}

export function isFormControlTarget(target: EventTarget | null): boolean {
  const element = asElement(target);
  if (!element) return false;
  if (isTextEntryTarget(element) || element.tagName === "INPUT" || element.tagName === "SELECT") return true;
  return element.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

// A select takes typed letters too: they choose its option by name.
function takesTypedKeys(element: Element): boolean {
  return isTextEntryTarget(element) || element.closest("select") !== null;
}

// Controls that a focused Enter or Space presses.
const pressableControl = [
  "button",
  "a[href]",
  "summary",
  '[role="button"]',
  '[role="link"]',
  '[role="menuitem"]',
  '[role="menuitemradio"]',
  '[role="menuitemcheckbox"]',
  '[role="radio"]',
  '[role="switch"]',
  '[role="checkbox"]',
  '[role="tab"]',
  '[role="option"]',
].join(",");

// Dialogs (the confirmations among them) keep every key for themselves.
const dialogSelector = '[role="dialog"], [role="alertdialog"], [aria-modal="true"], .modal-backdrop';

export function isActivationKey(event: KeyLike): boolean {
  return event.key === "Enter" || matchesShortcut(event, "Space");
}

// A focused slot that is not the active one: Enter and Space choose it.
const slotToChoose = ".workspace-slot:not(.workspace-slot-active)";

// Whether a shortcut key acts where it was pressed: Enter and Space belong to a focused
// control or field, and to a focused slot until it is chosen; any other key only to a
// place that takes typed text; neither acts inside a dialog. On the page body, the
// active slot or the stage every shortcut acts.
export function shortcutActsOn(event: KeyLike, target: EventTarget | null): boolean {
  const element = asElement(target);
  if (!element) return true;
  if (element.closest(dialogSelector) !== null) return false;
  if (isActivationKey(event)) {
    return !isFormControlTarget(element) && element.closest(pressableControl) === null && !element.matches(slotToChoose);
  }
  return !takesTypedKeys(element);
}

// An open menu closes itself on Escape.
export function isInsideMenu(target: EventTarget | null): boolean {
  return asElement(target)?.closest('[role="menu"]') != null;
}

export function isDialogOpen(options: ShortcutOptions, root: ParentNode | null = globalThis.document ?? null): boolean {
  return isFlaggedDialogOpen(options) || isPageModalOpen(root);
}

function isFlaggedDialogOpen(options: ShortcutOptions): boolean {
  return options.isFeedbackModalOpen || options.isOnvifModalOpen || options.isRtspModalOpen || options.isSettingsModalOpen;
}

// Any other modal of the page (a confirmation, the media details).
function isPageModalOpen(root: ParentNode | null): boolean {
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

export type ShortcutId = keyof ShortcutBindings;

// One user action with a key: its control's label (a stage button or a side-panel
// switch), its row in the settings' shortcut list, its default key, what the key does,
// and the usage event its handler sends (through trackActionEvent).
export interface KeyAction {
  id: ShortcutId;
  labelKey: TranslationKey;
  shortcutLabelKey: TranslationKey;
  defaultBinding: string;
  event: string;
  perform(options: ShortcutOptions): void;
}

export const keyActions = {
  // A short press takes a snapshot, a long one starts a recording; its press and
  // release are handled apart from the single presses.
  capture: {
    id: "capture",
    labelKey: "bottom.action.snapshot",
    shortcutLabelKey: "settingsModal.shortcutAction.capture",
    defaultBinding: "Space",
    event: "snapshot_taken",
    perform: (options) => options.onTakeSnapshot(),
  },
  toggleFullscreen: {
    id: "toggleFullscreen",
    labelKey: "bottom.action.fullscreen",
    shortcutLabelKey: "settingsModal.shortcutAction.toggleFullscreen",
    defaultBinding: "Enter",
    event: "fullscreen_toggled",
    perform: (options) => options.onTogglePreviewFullscreen(),
  },
  toggleMirror: {
    id: "toggleMirror",
    labelKey: "sidebar.mirror",
    shortcutLabelKey: "settingsModal.shortcutAction.toggleMirror",
    defaultBinding: "M",
    event: "mirror_toggled",
    perform: (options) => options.onToggleMirror(!options.mirrorEnabled),
  },
  toggleGuideGrid: {
    id: "toggleGuideGrid",
    labelKey: "sidebar.guideGrid",
    shortcutLabelKey: "settingsModal.shortcutAction.toggleGuideGrid",
    defaultBinding: "G",
    event: "grid_toggled",
    perform: (options) => options.onToggleGuideGrid(),
  },
  toggleCrosshair: {
    id: "toggleCrosshair",
    labelKey: "sidebar.crosshair",
    shortcutLabelKey: "settingsModal.shortcutAction.toggleCrosshair",
    defaultBinding: "C",
    event: "crosshair_toggled",
    perform: (options) => options.onToggleCrosshair(),
  },
} as const satisfies Record<ShortcutId, KeyAction>;

// The order of the settings' shortcut list, which is also the order conflicts are named in.
export const keyActionList: readonly KeyAction[] = [
  keyActions.capture,
  keyActions.toggleFullscreen,
  keyActions.toggleMirror,
  keyActions.toggleGuideGrid,
  keyActions.toggleCrosshair,
];

export const defaultShortcutBindings: Readonly<ShortcutBindings> = Object.freeze(
  Object.fromEntries(keyActionList.map((action) => [action.id, action.defaultBinding])) as unknown as ShortcutBindings,
);

export const captureLongPressMs = 500;

// Single presses, first match wins.
export const workspaceKeymap: readonly KeyAction[] = keyActionList.filter((action) => action.id !== "capture");

export function keymapAction(event: KeyLike, bindings: ShortcutBindings): KeyAction | null {
  return workspaceKeymap.find((action) => matchesShortcut(event, bindings[action.id])) ?? null;
}

// Escape closes the first open dialog, else leaves full screen; true when it did
// something (and so takes the key).
export function handleEscape(options: ShortcutOptions): boolean {
  if (options.isFeedbackModalOpen) options.onCloseFeedbackModal();
  else if (options.isOnvifModalOpen) options.onCloseOnvifModal();
  // As its Cancel: while it connects, that ends the connect.
  else if (options.isRtspModalOpen) options.onCloseRtspModal();
  else if (options.isSettingsModalOpen) options.onCloseSettings();
  // Another modal of the page (a confirmation, the media details) closes itself first.
  else if (options.isPreviewFullscreen && !isPageModalOpen(globalThis.document ?? null)) options.onExitPreviewFullscreen();
  else return false;
  return true;
}
