import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RtspHistoryEntry, SourceInfo, WorkspacePreset } from "../bridge/types";
import { usePreviewStore } from "../stores/previewStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { door, scope } from "../testing/presetFixtures";
import { resetStores } from "../testing/resetStores";
import { workspace } from "../workspace/workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";

// The connections are the workspace's: here only what the preset apply asks of them.
// An activated source gets a session unless its id is among the unreachable ones.
const controller = vi.hoisted(() => ({
  calls: [] as string[],
  unreachable: new Set<string>(),
}));
vi.mock("../workspace/connections", () => ({
  activateSource: vi.fn(async (source: SourceInfo) => {
    controller.calls.push(`activate ${source.id}`);
    if (controller.unreachable.has(source.id)) return;
    const { useSourceStore: store } = await import("../stores/sourceStore");
    store.getState().upsertConnection(source.id, {
      session: { sessionId: `${source.type}-1`, sourceId: source.id, sourceType: source.type },
    });
  }),
}));
vi.mock("../workspace/sourceCapabilities", () => ({
  loadSourceCapabilities: vi.fn(async (source: SourceInfo) => {
    controller.calls.push(`capabilities ${source.id}`);
    return null;
  }),
}));
vi.mock("../workspace/connectionState", () => ({
  syncPreviewStore: vi.fn((id: string | null) => void controller.calls.push(`sync ${id}`)),
}));
vi.mock("../capture/viewToggles", () => ({
  handleToggleMirror: vi.fn(async (enabled: boolean) => {
    controller.calls.push(`mirror ${enabled}`);
    usePreviewStore.getState().setMirrorEnabled(enabled);
  }),
}));

const {
  applyWorkspacePreset,
  handleDeletePreset,
  handleExportDiagnostics,
  handleExportPresets,
  handleImportPresets,
  handleOpenCameraSettings,
  handleSavePreset,
  handleSelectPreset,
} = await import("./actions");


function preset(patch: Partial<WorkspacePreset> = {}): WorkspacePreset {
  return {
    id: "preset-1",
    name: "Bench",
    layoutMode: 2,
    activeSlotIndex: 0,
    slotSourceIds: ["uvc:0", "manual-rtsp-1", null, null],
    mirrorEnabled: false,
    sourceProfiles: [],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    ...patch,
  };
}

// The core's preset commands over one list, as the state file keeps it.
function presetCore(initial: WorkspacePreset[] = [], extra: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}) {
  let stored = [...initial];
  let history: RtspHistoryEntry[] = [door];
  const bridge = installFakeBridge({
    upsert_workspace_preset: (args) => {
      const next = args?.preset as WorkspacePreset;
      stored = [next, ...stored.filter((item) => item.id !== next.id)];
      return stored;
    },
    remove_workspace_preset: (args) => (stored = stored.filter((item) => item.id !== args?.presetId)),
    replace_workspace_presets: (args) => (stored = [...(args?.presets as WorkspacePreset[])]),
    upsert_rtsp_history: (args) => {
      const entry = args?.entry as RtspHistoryEntry;
      history = [entry, ...history.filter((item) => item.sourceId !== entry.sourceId)];
      return history;
    },
    track_analytics_event: () => null,
    ...extra,
  });
  return { bridge, stored: () => stored };
}

const commands = (bridge: FakeBridge, name: string) => bridge.calls.filter((call) => call.command === name);
const noDialogs = { prompt: () => null, confirm: () => false };

beforeEach(() => {
  resetStores();
  controller.calls = [];
  controller.unreachable.clear();
});
afterEach(() => removeFakeBridge());

describe("diagnostics", () => {
  it("exports, says so and shows the file, whose reveal may fail", async () => {
    const bridge = installFakeBridge({
      export_diagnostic_package: () => ({ path: "/m/Diagnostics/tarnivell-diagnostic-1.json", savedAt: "1", compatibilitySummary: "" }),
      reveal_in_finder: () => {
        throw { code: "CAMERA_OPEN_FAILED", message: "no file manager", retryable: true };
      },
    });
    await handleExportDiagnostics();
    expect(workspace().toast).toBe("Diagnostic package exported to your media folder.");
    expect(commands(bridge, "reveal_in_finder")[0].args).toEqual({ path: "/m/Diagnostics/tarnivell-diagnostic-1.json" });
  });

  it("raises the localized text of a failure", async () => {
    installFakeBridge({
      export_diagnostic_package: () => {
        throw { code: "DIAGNOSTIC_EXPORT_FAILED", message: "disk full", retryable: true };
      },
    });
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    await expect(handleExportDiagnostics()).rejects.toThrow("当前无法导出诊断包，请稍后重试。");
  });
});

it("says in the user's language when the camera settings cannot be opened", async () => {
  installFakeBridge({
    open_camera_settings: () => {
      throw { code: "CAMERA_PERMISSION_DENIED", message: "Unable to open the system camera settings. No such file", retryable: true };
    },
  });
  useSettingsStore.getState().hydrate({ locale: "zh-CN" });
  await handleOpenCameraSettings();
  expect(usePreviewStore.getState().lastError).toEqual({
    code: "CAMERA_PERMISSION_DENIED",
    message: "Unable to open the system camera settings. No such file",
    retryable: true,
  });
  expect(workspace().toast).toBe("无法在此桌面上自动打开摄像头设置。请手动打开系统的摄像头或隐私设置，然后重试。");
});

describe("saving a preset", () => {
  beforeEach(() => {
    useSourceStore.getState().setSources([scope]);
    patchWorkspace({ savedSources: [door], slotSourceIds: ["uvc:0", "manual-rtsp-1", null, null], layoutMode: 2 });
  });

  it("creates a new preset under the name asked for, with no password", async () => {
    const { bridge } = presetCore();
    const asked: string[][] = [];
    await handleSavePreset(
      { prompt: (message, initial) => (asked.push([message, initial]), "  Bench  "), confirm: () => true },
      () => new Date(1767312000000),
    );
    expect(asked).toEqual([["Preset name", "Workspace Preset"]]);
    const saved = commands(bridge, "upsert_workspace_preset")[0].args?.preset as WorkspacePreset;
    expect(saved).toMatchObject({ id: "preset-1767312000000", name: "Bench", createdAt: "2026-01-02T00:00:00.000Z" });
    expect(saved.sourceProfiles[1]).toMatchObject({ rtspUrl: "rtsp://10.0.0.7:554/live", rtspAuthUsername: "viewer" });
    expect(JSON.stringify(saved)).not.toContain("s3cret");
    expect(workspace().selectedPresetId).toBe("preset-1767312000000");
    expect(workspace().toast).toBe('Workspace preset "Bench" saved.');
  });

  it("overwrites the selected preset, keeping its id and creation time; a blank name keeps its name", async () => {
    const { bridge } = presetCore([preset()]);
    patchWorkspace({ workspacePresets: [preset()], selectedPresetId: "preset-1", slotSourceIds: ["manual-rtsp-1", null, null, null] });
    await handleSavePreset({ prompt: (_m, initial) => (initial === "Bench" ? "   " : null), confirm: () => true });
    const saved = commands(bridge, "upsert_workspace_preset")[0].args?.preset as WorkspacePreset;
    expect(saved).toMatchObject({ id: "preset-1", name: "Bench", createdAt: "2026-01-01T00:00:00.000Z" });
    expect(saved.slotSourceIds).toEqual(["manual-rtsp-1", null, null, null]);
  });

  it("stops at a cancelled prompt and changes nothing when the core refuses", async () => {
    const { bridge } = presetCore([], {
      upsert_workspace_preset: () => {
        throw { code: "X", message: "refused", retryable: false };
      },
    });
    await handleSavePreset(noDialogs);
    expect(commands(bridge, "upsert_workspace_preset")).toEqual([]);
    await handleSavePreset({ prompt: () => "Bench", confirm: () => true });
    expect(workspace()).toMatchObject({ workspacePresets: [], selectedPresetId: "", toast: null });
  });
});

describe("deleting a preset", () => {
  it("asks first and clears the selection of the deleted preset", async () => {
    const other = preset({ id: "preset-2", name: "Line" });
    const { bridge } = presetCore([preset(), other]);
    patchWorkspace({ workspacePresets: [preset(), other], selectedPresetId: "preset-1" });
    await handleDeletePreset("preset-1", noDialogs);
    expect(commands(bridge, "remove_workspace_preset")).toEqual([]);
    const asked: string[] = [];
    await handleDeletePreset("preset-1", { prompt: () => null, confirm: (message) => (asked.push(message), true) });
    expect(asked).toEqual(['Delete workspace preset "Bench"?']);
    expect(workspace()).toMatchObject({ workspacePresets: [other], selectedPresetId: "" });
    expect(workspace().toast).toBe('Workspace preset "Bench" deleted.');
    await handleDeletePreset("missing", { prompt: () => null, confirm: () => true });
    expect(commands(bridge, "remove_workspace_preset")).toHaveLength(1);
  });
});

describe("exporting", () => {
  it("downloads the list as the export file without passwords, and nothing without presets", () => {
    const downloads: [string, string, string][] = [];
    const download = (name: string, body: string, type: string) => void downloads.push([name, body, type]);
    handleExportPresets(download);
    expect(downloads).toEqual([]);
    const withPassword = preset({
      sourceProfiles: [
        { sourceId: "s", sourceType: "rtsp", displayName: "S", resolution: null, fps: null, rtspUrl: "rtsp://u:hunter2@cam/s", rtspAuthUsername: null },
      ],
    });
    patchWorkspace({ workspacePresets: [withPassword] });
    handleExportPresets(download, () => new Date(1767312000000));
    const [[name, body, type]] = downloads;
    expect([name, type]).toEqual(["tarnivell-workspace-presets-1767312000000.json", "application/json"]);
    expect(JSON.parse(body)).toMatchObject({ schemaVersion: 1, exportedAt: "2026-01-02T00:00:00.000Z" });
    expect(body).not.toContain("hunter2");
    expect(workspace().toast).toBe("Exported 1 workspace presets.");
  });
});

describe("importing", () => {
  const fileOf = (text: string) => new File([text], "presets.json", { type: "application/json" });

  it("replaces every preset with those of the file and selects the first", async () => {
    const { bridge } = presetCore([preset({ id: "old" })]);
    patchWorkspace({ workspacePresets: [preset({ id: "old" })], selectedPresetId: "old" });
    const imported = [preset({ id: "a" }), preset({ id: "b" })];
    await handleImportPresets(fileOf(JSON.stringify({ schemaVersion: 1, exportedAt: "x", presets: imported })));
    expect(commands(bridge, "replace_workspace_presets")[0].args).toEqual({ presets: imported });
    expect(workspace()).toMatchObject({ selectedPresetId: "a", toast: "Imported 2 workspace presets." });
  });

  it.each([
    ["a wrong schema version", JSON.stringify({ schemaVersion: 2, presets: [] })],
    ["presets that are not a list", JSON.stringify({ schemaVersion: 1, presets: "all" })],
    ["text that is not JSON", "not json"],
    ["a file over 1 MiB", JSON.stringify({ schemaVersion: 1, presets: [], pad: "x".repeat(1024 * 1024) })],
  ])("refuses %s, touching nothing and saying so", async (_name, text) => {
    const { bridge } = presetCore([preset()]);
    patchWorkspace({ workspacePresets: [preset()], selectedPresetId: "preset-1" });
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    await handleImportPresets(fileOf(text));
    expect(commands(bridge, "replace_workspace_presets")).toEqual([]);
    expect(workspace()).toMatchObject({ workspacePresets: [preset()], selectedPresetId: "preset-1" });
    expect(usePreviewStore.getState().lastError).toMatchObject({ code: "CAMERA_OPEN_FAILED" });
    expect(workspace().toast).toBe("无法从此文件导入工作区预设。");
  });

  it("keeps the list when the core refuses the presets", async () => {
    presetCore([preset()], {
      replace_workspace_presets: () => {
        throw { code: "INVALID_ARGUMENT", message: "presets[0]: missing field `id`", retryable: false };
      },
    });
    patchWorkspace({ workspacePresets: [preset()] });
    await handleImportPresets(fileOf(JSON.stringify({ schemaVersion: 1, presets: [{}] })));
    expect(workspace().workspacePresets).toEqual([preset()]);
    expect(usePreviewStore.getState().lastError).toEqual({
      code: "INVALID_ARGUMENT",
      message: "presets[0]: missing field `id`",
      retryable: true,
    });
    expect(workspace().toast).toBe("Unable to import workspace presets from this file.");
  });

  it("stores an imported address without its credentials", async () => {
    const { bridge } = presetCore();
    const withPassword = preset({
      sourceProfiles: [
        { sourceId: "s", sourceType: "rtsp", displayName: "S", resolution: null, fps: null, rtspUrl: "rtsp://u:hunter2@cam/s", rtspAuthUsername: null },
      ],
    });
    await handleImportPresets(fileOf(JSON.stringify({ schemaVersion: 1, presets: [withPassword] })));
    const sent = JSON.stringify(commands(bridge, "replace_workspace_presets")[0].args);
    expect(sent).not.toContain("hunter2");
    expect(sent).toContain('"rtspUrl":"rtsp://cam/s","rtspAuthUsername":"u"');
  });
});

describe("applying a preset", () => {
  const yardProfile = {
    sourceId: "manual-rtsp-9",
    sourceType: "rtsp" as const,
    displayName: "Yard",
    resolution: "1280x720",
    fps: 15,
    rtspUrl: "rtsp://10.0.0.9/h264",
    rtspAuthUsername: "viewer",
  };

  it("lays out the slots, re-creates a missing saved stream without a password and connects the active source", async () => {
    const { bridge } = presetCore();
    useSourceStore.getState().setSources([scope]);
    patchWorkspace({ savedSources: [door] });
    await applyWorkspacePreset(
      preset({
        layoutMode: 9,
        activeSlotIndex: 7,
        slotSourceIds: ["uvc:0", "uvc:0", "manual-rtsp-1", "manual-rtsp-9"],
        mirrorEnabled: true,
        sourceProfiles: [yardProfile, { ...yardProfile, sourceId: "uvc:0", sourceType: "uvc", rtspUrl: null, fps: null }],
      }),
      () => new Date(1767312000000),
    );
    expect(workspace()).toMatchObject({
      layoutMode: 4,
      activeSlotIndex: 3,
      slotSourceIds: ["uvc:0", null, "manual-rtsp-1", "manual-rtsp-9"],
      selectedResolution: "1280x720",
      selectedFps: 15,
      outputProfiles: { "manual-rtsp-9": { resolution: "1280x720", fps: 15 }, "uvc:0": { resolution: "1280x720", fps: "" } },
    });
    expect(commands(bridge, "upsert_rtsp_history").map((call) => call.args?.entry)).toEqual([
      {
        sourceId: "manual-rtsp-9",
        displayName: "Yard",
        url: "rtsp://10.0.0.9/h264",
        auth: { username: "viewer", password: null },
        lastConnectedAt: "2026-01-02T00:00:00.000Z",
      },
    ]);
    expect(workspace().savedSources.map((entry) => entry.sourceId)).toEqual(["manual-rtsp-9", "manual-rtsp-1"]);
    expect(useSourceStore.getState().currentSource).toMatchObject({ id: "manual-rtsp-9", type: "rtsp", name: "Yard" });
    expect(controller.calls).toEqual([
      "sync manual-rtsp-9",
      "mirror true",
      "capabilities manual-rtsp-9",
      "activate manual-rtsp-9",
    ]);
  });

  it("keeps the active slot among the visible ones and leaves a connected source as it is", async () => {
    presetCore();
    useSourceStore.getState().setSources([scope]);
    useSourceStore.getState().upsertConnection("uvc:0", { session: { sessionId: "uvc-1", sourceId: "uvc:0", sourceType: "uvc" } });
    await applyWorkspacePreset(preset({ layoutMode: 2, activeSlotIndex: 3, slotSourceIds: ["x", "uvc:0"] }));
    expect(workspace()).toMatchObject({ layoutMode: 2, activeSlotIndex: 1 });
    expect(controller.calls).toEqual(["sync uvc:0"]);
  });

  it("applies the chosen preset and says so; a failure says so too, in the user's language", async () => {
    presetCore([], {
      upsert_rtsp_history: () => {
        throw { code: "CAMERA_OPEN_FAILED", message: "history refused", retryable: true };
      },
    });
    const good = preset({ id: "good", name: "Good", slotSourceIds: ["uvc:0"] });
    const bad = preset({ id: "bad", name: "Bad", slotSourceIds: ["manual-rtsp-9"], sourceProfiles: [yardProfile] });
    useSourceStore.getState().setSources([scope]);
    patchWorkspace({ workspacePresets: [good, bad] });
    await handleSelectPreset("good");
    expect(workspace()).toMatchObject({ selectedPresetId: "good", toast: 'Workspace preset "Good" applied.' });
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    await handleSelectPreset("bad");
    expect(usePreviewStore.getState().lastError).toMatchObject({ code: "CAMERA_OPEN_FAILED", message: "history refused" });
    expect(workspace().toast).toBe("无法应用此工作区预设。");
    await handleSelectPreset("");
    expect(workspace().selectedPresetId).toBe("");
  });

  it("uses the saved stream with the preset's address when the preset's id is not in the history", async () => {
    const { bridge } = presetCore();
    patchWorkspace({ savedSources: [door] });
    // The stream was saved again under another id since the preset was made.
    const renamed = { ...yardProfile, sourceId: "manual-rtsp-old", displayName: "Door", rtspUrl: door.url, rtspAuthUsername: null };
    const unconnected = await applyWorkspacePreset(
      preset({ slotSourceIds: ["manual-rtsp-old", null, null, null], sourceProfiles: [renamed] }),
    );
    expect(commands(bridge, "upsert_rtsp_history")).toEqual([]);
    expect(workspace().slotSourceIds).toEqual(["manual-rtsp-1", null, null, null]);
    expect(workspace().outputProfiles["manual-rtsp-1"]).toEqual({ resolution: "1280x720", fps: 15 });
    expect(controller.calls).toContain("activate manual-rtsp-1");
    expect(workspace().isRtspModalOpen).toBe(false);
    expect(unconnected).toEqual([]);
  });

  it("names the sources it could not connect instead of a plain success", async () => {
    presetCore();
    patchWorkspace({ savedSources: [door] });
    // The preset's active camera is not attached; the saved stream beside it is known.
    controller.unreachable.add("uvc:9");
    const absent = { ...yardProfile, sourceId: "uvc:9", sourceType: "uvc" as const, displayName: "Old Scope", rtspUrl: null };
    const bench = preset({ name: "Bench", slotSourceIds: ["uvc:9", "manual-rtsp-1", null, null], sourceProfiles: [absent] });
    patchWorkspace({ workspacePresets: [bench] });
    await handleSelectPreset(bench.id);
    expect(controller.calls).toContain("activate uvc:9");
    expect(workspace().toast).toBe('Workspace preset "Bench" applied, but these sources could not be connected: Old Scope.');
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    await handleSelectPreset(bench.id);
    expect(workspace().toast).toBe("工作区预设“Bench”已应用，但以下视频源无法连接：Old Scope。");
  });
});
