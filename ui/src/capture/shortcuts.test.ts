import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../bridge/backendClient";
import { removeFakeBridge } from "../testing/fakeBridge";
import { installFakeCore, logLines, type FakeCore } from "../testing/workspaceFixtures";
import { resetStores } from "../testing/resetStores";
import { isSettingsShortcut, matchesShortcut, shortcutActsOn, type ShortcutOptions } from "./keymap";
import { installKeyboardShortcuts, workspaceShortcutOptions } from "./shortcuts";

let options: ShortcutOptions;
let core: FakeCore;
let uninstall: () => void;

function makeOptions(): ShortcutOptions {
  return {
    isPreviewFullscreen: false,
    isFeedbackModalOpen: false,
    isOnvifModalOpen: false,
    isRtspModalOpen: false,
    isSettingsModalOpen: false,
    isRtspSubmitting: false,
    shortcutBindings: defaultAppSettings().shortcutBindings,
    recordingState: "idle",
    recordingScheduled: false,
    mirrorEnabled: false,
    guideGridEnabled: false,
    crosshairEnabled: true,
    platform: "linux",
    onOpenSettings: vi.fn(),
    onCloseSettings: vi.fn(),
    onCloseFeedbackModal: vi.fn(),
    onCloseOnvifModal: vi.fn(),
    onCloseRtspModal: vi.fn(),
    onExitPreviewFullscreen: vi.fn(),
    onTogglePreviewFullscreen: vi.fn(),
    onToggleMirror: vi.fn(),
    onToggleGuideGrid: vi.fn(),
    onToggleCrosshair: vi.fn(),
    onTakeSnapshot: vi.fn(),
    onToggleRecording: vi.fn(),
  };
}

function press(target: EventTarget, type: "keydown" | "keyup", init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

const space = { key: " ", code: "Space" };

function mount(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(document, "hasFocus").mockReturnValue(true);
  core = installFakeCore();
  options = makeOptions();
  uninstall = installKeyboardShortcuts(() => options);
  mount(
    '<main class="app-shell"><button id="layout-2">2</button><input id="url"/><div class="workspace-slot workspace-slot-active" tabindex="0" id="slot"></div></main>',
  );
});

afterEach(() => {
  uninstall();
  vi.useRealTimers();
  document.body.innerHTML = "";
  removeFakeBridge();
});

describe("the capture key", () => {
  it("released within 500 ms takes one snapshot on release", async () => {
    const down = press(document.body, "keydown", space);
    await vi.advanceTimersByTimeAsync(200);
    const up = press(document.body, "keyup", space);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([true, true]);
    expect(options.onTakeSnapshot).toHaveBeenCalledTimes(1);
    expect(options.onToggleRecording).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(logLines(core, "shortcut/capture")).toEqual(["space keyup resolved to snapshot"]);
  });

  it("held 500 ms starts a recording and its release takes no snapshot; repeats meanwhile are taken too", async () => {
    const slot = document.getElementById("slot")!;
    press(slot, "keydown", space);
    await vi.advanceTimersByTimeAsync(300);
    const repeat = press(slot, "keydown", { ...space, repeat: true });
    await vi.advanceTimersByTimeAsync(300);
    expect(options.onToggleRecording).toHaveBeenCalledTimes(1);
    const up = press(slot, "keyup", space);
    expect([repeat.defaultPrevented, up.defaultPrevented]).toEqual([true, true]);
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
    expect(logLines(core, "shortcut/capture")).toEqual(['space long-press fired after="500" state="idle"']);
  });

  it("pressed while recording stops on the press; the release does nothing", () => {
    options.recordingState = "recording";
    press(document.body, "keydown", space);
    expect(options.onToggleRecording).toHaveBeenCalledTimes(1);
    options.recordingState = "stopping";
    const up = press(document.body, "keyup", space);
    expect(up.defaultPrevented).toBe(true);
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
    expect(logLines(core, "shortcut/capture")).toEqual([
      'space keydown while recordingPhase="recording" stopRequested="true"',
      'space keyup ignored after stop request state="stopping"',
    ]);
  });

  it("pressed while a scheduled start waits cancels it on the press; the release does nothing", () => {
    options.recordingState = "starting";
    options.recordingScheduled = true;
    press(document.body, "keydown", space);
    expect(options.onToggleRecording).toHaveBeenCalledTimes(1);
    options.recordingState = "idle";
    options.recordingScheduled = false;
    const up = press(document.body, "keyup", space);
    expect(up.defaultPrevented).toBe(true);
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
  });

  it.each(["starting", "stopping", "failed"] as const)("does nothing on a short press while %s", async (state) => {
    options.recordingState = state;
    press(document.body, "keydown", space);
    await vi.advanceTimersByTimeAsync(100);
    press(document.body, "keyup", space);
    expect(options.onToggleRecording).not.toHaveBeenCalled();
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
  });

  it.each<[string, string, string]>([
    ["a text field", '<input id="t"/>', "t"],
    ["a select", '<select id="t"><option>a</option></select>', "t"],
    ["a content-editable element", '<div contenteditable="true"><span id="t">x</span></div>', "t"],
    ["a dialog", '<div class="modal-backdrop"><div role="dialog" aria-modal="true"><button id="t">Delete</button></div></div>', "t"],
    ["an open menu", '<div role="menu"><button role="menuitemradio" id="t">Bench Scope</button></div>', "t"],
    ["a focused button", '<button id="t">Start Recording</button>', "t"],
    ["a gallery tile", '<div role="button" tabindex="0" id="t">tile</div>', "t"],
    ["a switch", '<label><input type="checkbox" id="t"/> Mirror</label>', "t"],
    ["a link", '<a href="#x" id="t">help</a>', "t"],
  ])("presses the control or types, and takes no snapshot, in %s", async (_label, html, id) => {
    mount(html);
    const target = document.getElementById(id)!;
    const down = press(target, "keydown", space);
    await vi.advanceTimersByTimeAsync(700);
    const up = press(target, "keyup", space);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([false, false]);
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
    expect(options.onToggleRecording).not.toHaveBeenCalled();
  });

  it("does nothing while one of the page's dialogs is open", async () => {
    options.isRtspModalOpen = true;
    press(document.body, "keydown", space);
    await vi.advanceTimersByTimeAsync(700);
    press(document.body, "keyup", space);
    expect(options.onToggleRecording).not.toHaveBeenCalled();
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
  });

  it("a lost window focus cancels the long press", async () => {
    press(document.body, "keydown", space);
    await vi.advanceTimersByTimeAsync(200);
    window.dispatchEvent(new Event("blur"));
    await vi.advanceTimersByTimeAsync(600);
    expect(options.onToggleRecording).not.toHaveBeenCalled();
  });

  it("is ignored while the window has no focus", () => {
    vi.mocked(document.hasFocus).mockReturnValue(false);
    expect(press(document.body, "keydown", space).defaultPrevented).toBe(false);
  });

  it("follows a binding of another key", async () => {
    options.shortcutBindings = { ...options.shortcutBindings, capture: "K" };
    press(document.body, "keydown", space);
    press(document.body, "keyup", space);
    press(document.body, "keydown", { key: "k" });
    press(document.body, "keyup", { key: "k" });
    expect(options.onTakeSnapshot).toHaveBeenCalledTimes(1);
  });
});

describe("the other keys", () => {
  it.each<[string, KeyboardEventInit, keyof ShortcutOptions]>([
    ["Enter", { key: "Enter" }, "onTogglePreviewFullscreen"],
    ["M", { key: "m" }, "onToggleMirror"],
    ["G", { key: "G" }, "onToggleGuideGrid"],
    ["C", { key: "c" }, "onToggleCrosshair"],
  ])("%s acts on a slot", (_label, init, handler) => {
    const event = press(document.getElementById("slot")!, "keydown", init);
    expect(event.defaultPrevented).toBe(true);
    expect(options[handler]).toHaveBeenCalledTimes(1);
  });

  it("a focused button takes Enter for itself, while the letters still act there", () => {
    const button = document.getElementById("layout-2")!;
    expect(press(button, "keydown", { key: "Enter" }).defaultPrevented).toBe(false);
    expect(options.onTogglePreviewFullscreen).not.toHaveBeenCalled();
    expect(press(button, "keydown", { key: "m" }).defaultPrevented).toBe(true);
    expect(options.onToggleMirror).toHaveBeenCalledTimes(1);
  });

  it("a release whose press the workspace did not take never takes a snapshot", () => {
    press(document.getElementById("layout-2")!, "keydown", space);
    expect(press(document.body, "keyup", space).defaultPrevented).toBe(false);
    expect(options.onTakeSnapshot).not.toHaveBeenCalled();
  });

  it("M toggles the mirror to the opposite of its flag", () => {
    options.mirrorEnabled = true;
    press(document.body, "keydown", { key: "M" });
    expect(options.onToggleMirror).toHaveBeenCalledWith(false);
  });

  it("Enter on a confirmation's button confirms it, not full screen", () => {
    mount('<div class="modal-backdrop"><div class="modal-panel modal-panel-media-confirm" role="dialog"><button id="ok">Delete</button></div></div>');
    const event = press(document.getElementById("ok")!, "keydown", { key: "Enter" });
    expect(event.defaultPrevented).toBe(false);
    expect(options.onTogglePreviewFullscreen).not.toHaveBeenCalled();
  });

  it("no single key acts in a text field, on a repeat, or with a dialog open", () => {
    press(document.getElementById("url")!, "keydown", { key: "m" });
    press(document.body, "keydown", { key: "Enter", repeat: true });
    options.isSettingsModalOpen = true;
    press(document.body, "keydown", { key: "g" });
    expect(options.onToggleMirror).not.toHaveBeenCalled();
    expect(options.onTogglePreviewFullscreen).not.toHaveBeenCalled();
    expect(options.onToggleGuideGrid).not.toHaveBeenCalled();
  });

  it.each<[string, string | null, KeyboardEventInit, boolean]>([
    ["Ctrl+, on Linux", "linux", { key: ",", ctrlKey: true }, true],
    ["Meta+, on Linux", "linux", { key: ",", metaKey: true }, true],
    ["Cmd+, elsewhere", null, { key: ",", metaKey: true }, true],
    ["Ctrl+, elsewhere", null, { key: ",", ctrlKey: true }, false],
    ["a plain comma", "linux", { key: "," }, false],
  ])("the settings shortcut: %s", (_label, platform, init, opens) => {
    options.platform = platform;
    // Also from a text field and with a dialog open.
    options.isRtspModalOpen = true;
    press(document.getElementById("url")!, "keydown", init);
    expect((options.onOpenSettings as ReturnType<typeof vi.fn>).mock.calls.length).toBe(opens ? 1 : 0);
  });

  it.each<[string, Partial<ShortcutOptions>, keyof ShortcutOptions | null]>([
    ["the feedback dialog first", { isFeedbackModalOpen: true, isSettingsModalOpen: true }, "onCloseFeedbackModal"],
    ["the ONVIF dialog", { isOnvifModalOpen: true, isRtspModalOpen: true }, "onCloseOnvifModal"],
    ["the RTSP dialog", { isRtspModalOpen: true, isSettingsModalOpen: true }, "onCloseRtspModal"],
    ["the RTSP dialog while it connects, as its Cancel", { isRtspModalOpen: true, isRtspSubmitting: true, isSettingsModalOpen: true }, "onCloseRtspModal"],
    ["the settings dialog", { isSettingsModalOpen: true, isPreviewFullscreen: true }, "onCloseSettings"],
    ["full screen without a dialog", { isPreviewFullscreen: true }, "onExitPreviewFullscreen"],
  ])("Escape closes %s", (_label, state, handler) => {
    Object.assign(options, state);
    const event = press(document.body, "keydown", { key: "Escape" });
    expect(event.defaultPrevented).toBe(true);
    const closers = ["onCloseFeedbackModal", "onCloseOnvifModal", "onCloseRtspModal", "onCloseSettings", "onExitPreviewFullscreen"] as const;
    for (const name of closers) {
      expect((options[name] as ReturnType<typeof vi.fn>).mock.calls.length, name).toBe(name === handler ? 1 : 0);
    }
  });

  it("Escape with nothing to close keeps its ordinary meaning", () => {
    expect(press(document.body, "keydown", { key: "Escape" }).defaultPrevented).toBe(false);
  });

  it("Escape is left to an open menu, and to a confirmation before full screen", () => {
    options.isPreviewFullscreen = true;
    mount('<div role="menu"><button role="menuitem" id="item">Info</button></div>');
    expect(press(document.getElementById("item")!, "keydown", { key: "Escape" }).defaultPrevented).toBe(false);
    mount('<div class="modal-backdrop"><div role="dialog" aria-modal="true"><button id="cancel">Cancel</button></div></div>');
    press(document.getElementById("cancel")!, "keydown", { key: "Escape" });
    expect(options.onExitPreviewFullscreen).not.toHaveBeenCalled();
  });
});

describe("key rules", () => {
  it.each<[KeyboardEventInit, string, boolean]>([
    [{ key: " ", code: "Space" }, "Space", true],
    [{ key: "Spacebar" }, "Space", true],
    [{ key: "x", code: "Space" }, "Space", true],
    [{ key: "Enter" }, "Enter", true],
    [{ key: "enter" }, "Enter", false],
    [{ key: "m" }, "M", true],
    [{ key: "F1" }, "F1", true],
    [{ key: "n" }, "M", false],
  ])("matchesShortcut(%j, %s) is %s", (init, binding, expected) => {
    expect(matchesShortcut({ key: init.key ?? "", code: init.code }, binding)).toBe(expected);
  });

  // Where a key was pressed, and whether the workspace's shortcut acts there.
  it.each<[string, string, boolean, boolean]>([
    // place, markup with the target #t, Enter or Space acts, a letter acts
    ["the page body", "", true, true],
    ["a slot", '<div class="workspace-slot"><section id="t" class="preview-stage"></section></div>', true, true],
    ["the focused active slot", '<div class="workspace-slot workspace-slot-active" tabindex="0" id="t"></div>', true, true],
    // Enter and Space choose it first.
    ["a focused slot not yet chosen", '<div class="workspace-slot" tabindex="0" id="t"></div>', false, true],
    ["a button", '<button id="t">2</button>', false, true],
    ["an icon inside a button", '<button><span id="t"></span></button>', false, true],
    ["a tile", '<div role="button" tabindex="0" id="t"></div>', false, true],
    ["a link", '<a href="#x" id="t">x</a>', false, true],
    ["a menu item", '<div role="menu"><button role="menuitemradio" id="t">x</button></div>', false, true],
    ["a radio", '<div role="radio" tabindex="0" id="t"></div>', false, true],
    ["a switch", '<div role="switch" tabindex="0" id="t"></div>', false, true],
    ["a check box", '<input type="checkbox" id="t"/>', false, true],
    ["a slider", '<input type="range" id="t"/>', false, true],
    ["a select", '<select id="t"><option>a</option></select>', false, false],
    ["a text field", '<input id="t"/>', false, false],
    ["a URL field", '<input type="url" id="t"/>', false, false],
    ["a text area", '<textarea id="t"></textarea>', false, false],
    ["editable text", '<div contenteditable="true"><b id="t">x</b></div>', false, false],
    ["a dialog's text", '<div role="dialog" aria-modal="true"><p id="t">x</p></div>', false, false],
  ])("where the key lands: %s", (_label, html, activation, letter) => {
    mount(html);
    const target = document.getElementById("t") ?? document.body;
    expect([
      shortcutActsOn({ key: "Enter" }, target),
      shortcutActsOn(space, target),
      shortcutActsOn({ key: "m" }, target),
    ]).toEqual([activation, activation, letter]);
    expect(isSettingsShortcut({ key: ",", ctrlKey: true, metaKey: false }, "linux")).toBe(true);
  });
});

describe("the keymap table", () => {
  it.each<[string, string, Record<string, string>]>([
    ["M", "mirror_toggled", { enabled: "true" }],
    ["g", "grid_toggled", { enabled: "true" }],
    ["c", "crosshair_toggled", { enabled: "false" }],
    ["Enter", "fullscreen_toggled", { fullscreen_scope: "slot" }],
  ])("the key %s runs its action, which sends %s", async (key, event, properties) => {
    uninstall();
    resetStores();
    uninstall = installKeyboardShortcuts(workspaceShortcutOptions);
    press(document.getElementById("slot")!, "keydown", { key });
    await vi.waitFor(() => expect(core.events(event)).toEqual([properties]));
  });
});
