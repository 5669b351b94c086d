import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../bridge/backendClient";
import type { AppSettings, WorkspacePreset } from "../bridge/types";
import { Dialogs } from "../dialogs/Dialogs";
import { I18nProvider } from "../i18n/I18nProvider";
import { useSettingsStore } from "../stores/settingsStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { renderWithI18n } from "../testing/renderWithI18n";
import { resetStores } from "../testing/resetStores";
import { workspace } from "../workspace/workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";
import { SettingsModal, type SettingsModalProps } from "./SettingsModal";
import { appVersion } from "./settingsRules";

const directory = { mode: "default_media_dir", activePath: "/home/u/Pictures/Tarnivell", defaultPath: "/home/u/Pictures/Tarnivell", selectedPath: null };

function coreBridge(overrides: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}): FakeBridge {
  return installFakeBridge({
    get_media_directory_state: () => directory,
    get_analytics_runtime_state: () => ({ configured: true, provider: null }),
    update_app_settings: (args) => ({ ...defaultAppSettings(), ...(args?.patch as Partial<AppSettings>) }),
    track_analytics_event: () => null,
    ...overrides,
  });
}

const commands = (bridge: FakeBridge, name: string) => bridge.calls.filter((call) => call.command === name);
const tab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const save = () => fireEvent.click(screen.getByRole("button", { name: "Save" }));
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

function openThroughDialogs() {
  renderWithI18n(<Dialogs />);
  act(() => patchWorkspace({ isSettingsModalOpen: true }));
}

beforeEach(() => resetStores());
afterEach(() => removeFakeBridge());

describe("saving", () => {
  it("refuses two actions on one key, naming both, earlier first, and sends nothing", async () => {
    const bridge = coreBridge();
    openThroughDialogs();
    tab("Shortcuts");
    fireEvent.change(screen.getByLabelText("Toggle Crosshair"), { target: { value: "M" } });
    save();
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Toggle Mirror and Toggle Crosshair cannot use the same shortcut.",
    );
    expect(commands(bridge, "update_app_settings")).toEqual([]);
    expect(workspace().isSettingsModalOpen).toBe(true);
    // Restoring the defaults clears the conflict.
    fireEvent.click(screen.getByRole("button", { name: "Restore Default Shortcuts" }));
    save();
    await waitFor(() => expect(workspace().isSettingsModalOpen).toBe(false));
    expect(commands(bridge, "update_app_settings")).toHaveLength(1);
  });

  it("sends the draft in seconds and closes, the store taking the saved settings", async () => {
    const bridge = coreBridge();
    openThroughDialogs();
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "zh-CN" } });
    tab("Recording");
    fireEvent.change(input("Max Recording Duration (Minutes)"), { target: { value: "45" } });
    fireEvent.change(input("Planned Recording Duration (seconds)"), { target: { value: "" } });
    fireEvent.change(input("Start Delay (seconds)"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("switch", { name: "Enable Timed Recording Workflow" }));
    tab("About");
    fireEvent.click(screen.getByRole("switch", { name: "Anonymous Analytics" }));
    save();
    await waitFor(() => expect(workspace().isSettingsModalOpen).toBe(false));
    const [call] = commands(bridge, "update_app_settings");
    expect(call.args?.patch).toEqual({
      defaultSnapshotFormat: "jpg",
      maxRecordingDurationSec: 2700,
      telemetryEnabled: false,
      locale: "zh-CN",
      appearance: "system",
      shortcutBindings: defaultAppSettings().shortcutBindings,
      recordingAutomation: { ...defaultAppSettings().recordingAutomation, enabled: true, startDelaySec: 0, plannedDurationSec: 5 },
    });
    expect(useSettingsStore.getState()).toMatchObject({ locale: "zh-CN", maxRecordingDurationSec: 2700 });
  });

  it.each([
    ["Is a directory (os error 21)", "Tarnivell's data folder cannot be written.", null],
    ["No space left on device (os error 28)", "The disk that holds Tarnivell's data is full.", null],
    // A cause the catalogue does not name keeps the core's words as its detail.
    ["Input/output error (os error 5)", "Tarnivell could not write its settings file.", "Unable to persist local storage state. Input/output error (os error 5)"],
  ])("keeps the dialog open and says the settings were not saved when the core refuses the save: %s", async (reason, sentence, detail) => {
    coreBridge({
      update_app_settings: () => {
        throw { code: "CAMERA_OPEN_FAILED", message: `Unable to persist local storage state. ${reason}`, retryable: false };
      },
    });
    openThroughDialogs();
    save();
    const alert = await screen.findByRole("alert");
    const said = `The settings were not saved. ${sentence}`;
    expect(alert.querySelector(".inline-error-title")?.textContent ?? alert.textContent).toBe(said);
    expect(alert.querySelector(".inline-error-detail")?.textContent ?? null).toBe(detail);
    expect(workspace().isSettingsModalOpen).toBe(true);
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the recording minutes field", () => {
  it.each([
    ["0", "1"],
    ["500", "240"],
    ["abc", "30"],
    ["", "30"],
    ["45", "45"],
  ])("keeps %j while typed and shows %s once left", (typed, shown) => {
    openWith();
    tab("Recording");
    const field = input("Max Recording Duration (Minutes)");
    fireEvent.change(field, { target: { value: typed } });
    // jsdom clears text a number field cannot hold, as the browser does.
    expect(field.value).toBe(typed === "abc" ? "" : typed);
    fireEvent.blur(field);
    expect(field.value).toBe(shown);
  });

  it("saves what a field still holds while it has the focus", async () => {
    const { props } = openWith();
    tab("Recording");
    fireEvent.change(input("Max Recording Duration (Minutes)"), { target: { value: "2" } });
    fireEvent.change(input("Planned Recording Duration (seconds)"), { target: { value: "60" } });
    fireEvent.submit(input("Planned Recording Duration (seconds)").form!);
    await waitFor(() => expect(props.onSave).toHaveBeenCalledTimes(1));
    expect(props.onSave).toHaveBeenCalledWith(
      expect.objectContaining({
        maxRecordingDurationSec: 120,
        recordingAutomation: expect.objectContaining({ plannedDurationSec: 60 }),
      }),
    );
  });
});

function openWith(patch: Partial<SettingsModalProps> = {}) {
  const props: SettingsModalProps = {
    mediaDirectoryState: { mode: "default_media_dir", activePath: "/home/u/Pictures/Tarnivell", defaultPath: "/home/u/Pictures/Tarnivell", selectedPath: null },
    analyticsRuntimeState: { configured: false, provider: null },
    settings: defaultAppSettings(),
    workspacePresets: [],
    selectedPresetId: "",
    onChooseMediaDirectory: vi.fn(async () => undefined),
    onResetMediaDirectory: vi.fn(async () => undefined),
    onSave: vi.fn(async () => undefined),
    onExportDiagnostics: vi.fn(async () => undefined),
    onOpenFeedback: vi.fn(),
    onSelectPreset: vi.fn(),
    onSavePreset: vi.fn(),
    onDeletePreset: vi.fn(),
    onImportPresets: vi.fn(),
    onExportPresets: vi.fn(),
    onClose: vi.fn(),
    ...patch,
  };
  const view = renderWithI18n(<SettingsModal {...props} />);
  return { props, view };
}

const preset = (id: string, name: string): WorkspacePreset => ({
  id,
  name,
  layoutMode: 1,
  activeSlotIndex: 0,
  slotSourceIds: [null, null, null, null],
  mirrorEnabled: false,
  sourceProfiles: [],
  createdAt: "x",
  updatedAt: "x",
});

describe("the tabs", () => {
  it("shows one panel at a time and keeps the draft across tabs", () => {
    openWith();
    expect(screen.getAllByRole("tabpanel").map((panel) => panel.id)).toEqual(["settings-panel-general"]);
    fireEvent.change(screen.getByLabelText("Snapshot Format"), { target: { value: "png" } });
    tab("About");
    expect(screen.getByRole("tab", { name: "About" }).getAttribute("aria-selected")).toBe("true");
    tab("General");
    expect((screen.getByLabelText("Snapshot Format") as HTMLSelectElement).value).toBe("png");
  });

  it("makes one Tab stop of the tabs, which the arrows, Home and End move between and choose", () => {
    openWith();
    const tabs = screen.getAllByRole("tab");
    const state = () => [
      tabs.findIndex((item) => item.getAttribute("aria-selected") === "true"),
      tabs.filter((item) => item.tabIndex === 0).length,
      tabs.indexOf(document.activeElement as HTMLElement),
      screen.getByRole("tabpanel").getAttribute("aria-labelledby"),
    ];
    act(() => tabs[0].focus());
    expect(state()).toEqual([0, 1, 0, "settings-tab-general"]);
    for (const [key, index, panel] of [
      ["ArrowRight", 1, "recording"],
      ["End", 4, "about"],
      ["ArrowRight", 0, "general"],
      ["ArrowLeft", 4, "about"],
      ["Home", 0, "general"],
    ] as const) {
      expect(fireEvent.keyDown(document.activeElement!, { key })).toBe(false);
      expect(state()).toEqual([index, 1, index, `settings-tab-${panel}`]);
    }
    // Other keys are left alone.
    expect(fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" })).toBe(true);
  });

  it("offers the default folder only while another folder is in use, and runs the folder buttons at once", async () => {
    const onResetMediaDirectory = vi.fn(async () => {
      throw new Error("Unable to reset");
    });
    openWith({
      mediaDirectoryState: { mode: "user_selected_dir", activePath: "/data/shots", defaultPath: "/p", selectedPath: "/data/shots" },
      onResetMediaDirectory,
    });
    expect(screen.getByText("/data/shots")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use Default Folder" }));
    // An error raised inside the page shows its own text.
    expect((await screen.findByRole("alert")).textContent).toBe("Unable to reset");
  });

  it.each<[string, string, string, string | null]>([
    ["en-US", "The media directory chooser did not complete successfully.", "The folder chooser failed, so the media folder is unchanged.", null],
    ["zh-CN", "The media directory chooser did not complete successfully.", "文件夹选择器运行失败，媒体文件夹未更改。", null],
    [
      "zh-CN",
      "Unable to open the media directory chooser. No such file or directory (os error 2)",
      "无法打开文件夹选择器，媒体文件夹未更改。",
      "No such file or directory (os error 2)",
    ],
  ])("tells a chooser's failure as the chooser's, in the user's language (%s: %s)", async (locale, reason, message, detail) => {
    useSettingsStore.setState({ locale: locale as "en-US" | "zh-CN" });
    const onChooseMediaDirectory = vi.fn(async () => {
      throw { code: "CAMERA_OPEN_FAILED", message: reason, retryable: true };
    });
    openWith({ onChooseMediaDirectory });
    fireEvent.click(screen.getByRole("button", { name: locale === "en-US" ? "Choose Folder" : "选择文件夹" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(message + (detail ?? ""));
  });

  it("names the analytics provider, or Matomo, only while one is configured", () => {
    const { view } = openWith({ analyticsRuntimeState: { configured: true, provider: null } });
    tab("About");
    expect(screen.getByText(/through Matomo\./)).toBeTruthy();
    expect(screen.getByText(`Version ${appVersion}`)).toBeTruthy();
    expect(appVersion).toMatch(/^\d+\.\d+\.\d+$/);
    view.unmount();
    openWith({ analyticsRuntimeState: { configured: false, provider: null } });
    tab("About");
    expect(screen.getByText(/does not have an analytics provider configured/)).toBeTruthy();
  });

  it("shows the diagnostics failure and disables the busy buttons meanwhile", async () => {
    let fail: (error: Error) => void = () => undefined;
    const onExportDiagnostics = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    openWith({ onExportDiagnostics });
    tab("About");
    const exportButton = screen.getByRole("button", { name: "Export Diagnostics" });
    fireEvent.click(exportButton);
    // Only the control that started the work reads "Loading"; the others wait.
    expect(screen.getAllByRole("button", { name: "Loading..." })).toEqual([exportButton]);
    expect(exportButton.getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByRole("button", { name: "Save" }).getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByRole("button", { name: "Send Feedback" }).getAttribute("aria-disabled")).toBe("true");
    await act(async () => fail(new Error("Diagnostic package export failed. Please try again later.")));
    expect(screen.getByRole("alert").textContent).toBe("Diagnostic package export failed. Please try again later.");
    expect(screen.getByRole("button", { name: "Save" }).getAttribute("aria-disabled")).toBeNull();
    expect(exportButton.textContent).toBe("Export Diagnostics");
  });
});

describe("the workspaces tab", () => {
  it("selects, saves, deletes and exports presets, each button only when it can act", () => {
    const { props } = openWith({ workspacePresets: [preset("p1", "<i>Bench</i>"), preset("p2", "Line")], selectedPresetId: "gone" });
    tab("Workspaces");
    const select = screen.getByLabelText("Current Preset") as HTMLSelectElement;
    expect(select.value).toBe(""); // the selection names no listed preset
    expect(select.querySelector("i")).toBeNull();
    expect((screen.getByRole("button", { name: "Delete Selected Preset" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(select, { target: { value: "p1" } });
    expect(props.onSelectPreset).toHaveBeenCalledWith("p1");
    fireEvent.click(screen.getByRole("button", { name: "Save Current Workspace" }));
    fireEvent.click(screen.getByRole("button", { name: "Export Presets" }));
    expect([props.onSavePreset, props.onExportPresets].map((fn) => (fn as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1]);
  });

  it("passes the chosen file on and resets the hidden chooser", () => {
    const { props, view } = openWith({ workspacePresets: [], selectedPresetId: "" });
    tab("Workspaces");
    expect((screen.getByRole("button", { name: "Export Presets" }) as HTMLButtonElement).disabled).toBe(true);
    const chooser = view.container.ownerDocument.getElementById("settings-preset-file") as HTMLInputElement;
    expect(chooser.className).toBe("settings-file-input");
    expect(chooser.accept).toBe("application/json,.json");
    const click = vi.spyOn(chooser, "click");
    fireEvent.click(screen.getByRole("button", { name: "Import Presets" }));
    expect(click).toHaveBeenCalled();
    const file = new File(["{}"], "presets.json", { type: "application/json" });
    fireEvent.change(chooser, { target: { files: [file] } });
    expect(props.onImportPresets).toHaveBeenCalledWith(file);
    expect(chooser.value).toBe("");
  });

  it("deletes the selected preset", () => {
    const { props } = openWith({ workspacePresets: [preset("p1", "Bench")], selectedPresetId: "p1" });
    tab("Workspaces");
    const panel = screen.getByRole("tabpanel");
    fireEvent.click(within(panel).getByRole("button", { name: "Delete Selected Preset" }));
    expect(props.onDeletePreset).toHaveBeenCalledWith("p1");
  });

  // Delete and Export disable themselves under the focus: it goes to the preset list, and
  // stays where it is when another button held it.
  it.each([
    ["Delete Selected Preset", [preset("p2", "Line")], "settings-preset"],
    ["Export Presets", [], "settings-preset"],
    ["Save Current Workspace", [], "Save Current Workspace"],
  ])("hands the focus on when %s is left with nothing to act on", (name, after, focused) => {
    const { props, view } = openWith({ workspacePresets: [preset("p1", "Bench")], selectedPresetId: "p1" });
    tab("Workspaces");
    const button = within(screen.getByRole("tabpanel")).getByRole("button", { name });
    act(() => button.focus());
    view.rerender(
      <I18nProvider>
        <SettingsModal {...props} workspacePresets={after} selectedPresetId="" />
      </I18nProvider>,
    );
    const active = document.activeElement as HTMLElement;
    expect(active.id || active.textContent).toBe(focused);
  });
});
