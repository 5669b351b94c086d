import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultShortcutBindings } from "../capture/keymap";
import {
  BackendClient,
  defaultAppSettings,
  defaultMediaDirectoryPath,
  scaffoldDemoSource,
} from "./backendClient";
import { isDesktopRuntime } from "./runtime";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";
import type { RtspHistoryEntry, WorkspacePreset } from "./types";

const entry: RtspHistoryEntry = {
  sourceId: "rtsp-1",
  displayName: "Bench",
  url: "rtsp://127.0.0.1:8554/cam",
  auth: null,
  lastConnectedAt: "2026-01-01T00:00:00.000Z",
};
const preset = { id: "p1", name: "Two up" } as WorkspacePreset;
const snapshotFrame = { dataBase64: "AAAA", width: 2, height: 2 };
const recordingCapture = {
  dataBase64: "BBBB",
  mimeType: "video/webm",
  durationSec: 1,
  width: null,
  height: null,
  posterBase64: null,
};

// wrapper call, command, JSON arguments the core must receive
const calls: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["listSources", () => BackendClient.listSources(), "list_sources", {}],
  ["openUvcSource", () => BackendClient.openUvcSource("uvc:index:0"), "open_uvc_source", { sourceId: "uvc:index:0" }],
  [
    "openRtspSource without auth",
    () => BackendClient.openRtspSource("rtsp://h/s", undefined, "id-1", "Cam"),
    "open_rtsp_source",
    { url: "rtsp://h/s", sourceId: "id-1", displayName: "Cam" },
  ],
  [
    "openRtspSource with auth",
    () => BackendClient.openRtspSource("rtsp://h/s", { username: "u", password: null }, null, null),
    "open_rtsp_source",
    { url: "rtsp://h/s", auth: { username: "u", password: null }, sourceId: null, displayName: null },
  ],
  ["discoverOnvifDevices", () => BackendClient.discoverOnvifDevices(), "discover_onvif_devices", {}],
  ["closeSource", () => BackendClient.closeSource("s1"), "close_source", { sessionId: "s1" }],
  ["getSourceCapabilities", () => BackendClient.getSourceCapabilities("s1"), "get_source_capabilities", { sessionId: "s1" }],
  [
    "getSourceCapabilitiesForSource",
    () => BackendClient.getSourceCapabilitiesForSource("src"),
    "get_source_capabilities_for_source",
    { sourceId: "src" },
  ],
  ["debugLog", () => BackendClient.debugLog("a/b", "m"), "debug_log", { scope: "a/b", message: "m" }],
  ["openCameraSettings", () => BackendClient.openCameraSettings(), "open_camera_settings", {}],
  ["startPreview default", () => BackendClient.startPreview("s1"), "start_preview", { sessionId: "s1", options: { mode: "fit" } }],
  [
    "startPreview options",
    () => BackendClient.startPreview("s1", { mode: "fill", resolution: "1280x720", fps: 30 }),
    "start_preview",
    { sessionId: "s1", options: { mode: "fill", resolution: "1280x720", fps: 30 } },
  ],
  ["stopPreview", () => BackendClient.stopPreview("s1"), "stop_preview", { sessionId: "s1" }],
  ["capturePreviewFrame", () => BackendClient.capturePreviewFrame("s1"), "capture_preview_frame", { sessionId: "s1" }],
  ["setPreviewMode", () => BackendClient.setPreviewMode("s1", "fill"), "set_preview_mode", { sessionId: "s1", mode: "fill" }],
  ["setMirror", () => BackendClient.setMirror("s1", true), "set_mirror", { sessionId: "s1", enabled: true }],
  ["getAppSettings", () => BackendClient.getAppSettings(), "get_app_settings", {}],
  ["getAnalyticsRuntimeState", () => BackendClient.getAnalyticsRuntimeState(), "get_analytics_runtime_state", {}],
  ["consumeAnalyticsLaunchState", () => BackendClient.consumeAnalyticsLaunchState(), "consume_analytics_launch_state", {}],
  ["getMediaDirectoryState", () => BackendClient.getMediaDirectoryState(), "get_media_directory_state", {}],
  ["selectMediaDirectory", () => BackendClient.selectMediaDirectory(), "select_media_directory", {}],
  ["resetMediaDirectory", () => BackendClient.resetMediaDirectory(), "reset_media_directory", {}],
  [
    "updateAppSettings",
    () => BackendClient.updateAppSettings({ locale: "zh-CN" }),
    "update_app_settings",
    { patch: { locale: "zh-CN" } },
  ],
  ["listRecentMedia default", () => BackendClient.listRecentMedia(), "list_recent_media", { limit: 10 }],
  ["listRecentMedia limit", () => BackendClient.listRecentMedia(3), "list_recent_media", { limit: 3 }],
  ["listRtspHistory", () => BackendClient.listRtspHistory(), "list_rtsp_history", {}],
  ["upsertRtspHistory", () => BackendClient.upsertRtspHistory(entry), "upsert_rtsp_history", { entry }],
  ["removeRtspHistory", () => BackendClient.removeRtspHistory("rtsp-1"), "remove_rtsp_history", { sourceId: "rtsp-1" }],
  ["listWorkspacePresets", () => BackendClient.listWorkspacePresets(), "list_workspace_presets", {}],
  ["upsertWorkspacePreset", () => BackendClient.upsertWorkspacePreset(preset), "upsert_workspace_preset", { preset }],
  ["removeWorkspacePreset", () => BackendClient.removeWorkspacePreset("p1"), "remove_workspace_preset", { presetId: "p1" }],
  [
    "replaceWorkspacePresets",
    () => BackendClient.replaceWorkspacePresets([preset]),
    "replace_workspace_presets",
    { presets: [preset] },
  ],
  ["getMediaFileInfo", () => BackendClient.getMediaFileInfo("/m/a.jpg"), "get_media_file_info", { path: "/m/a.jpg" }],
  ["getMediaThumbnail default", () => BackendClient.getMediaThumbnail("/m/a.jpg"), "get_media_thumbnail", { path: "/m/a.jpg", size: 512 }],
  ["getMediaThumbnail 640", () => BackendClient.getMediaThumbnail("/m/a.jpg", 640), "get_media_thumbnail", { path: "/m/a.jpg", size: 640 }],
  ["revealInFinder", () => BackendClient.revealInFinder("/m/a.jpg"), "reveal_in_finder", { path: "/m/a.jpg" }],
  ["openMedia", () => BackendClient.openMedia("/m/a.jpg"), "open_media", { path: "/m/a.jpg" }],
  ["deleteMedia", () => BackendClient.deleteMedia("/m/a.jpg"), "delete_media", { path: "/m/a.jpg" }],
  ["trackAnalyticsEvent bare", () => BackendClient.trackAnalyticsEvent("app_first_open"), "track_analytics_event", { eventName: "app_first_open" }],
  [
    "trackAnalyticsEvent properties",
    () => BackendClient.trackAnalyticsEvent("layout_changed", { layout: "2" }),
    "track_analytics_event",
    { eventName: "layout_changed", properties: { layout: "2" } },
  ],
  [
    "submitFeedback",
    () =>
      BackendClient.submitFeedback({
        domain: "other",
        industry: "other",
        feedbackType: "bug",
        message: "m",
        contactOptIn: false,
        contactValue: null,
      }),
    "submit_feedback",
    {
      submission: { domain: "other", industry: "other", feedbackType: "bug", message: "m", contactOptIn: false, contactValue: null },
    },
  ],
  ["exportDiagnosticPackage", () => BackendClient.exportDiagnosticPackage(), "export_diagnostic_package", {}],
  ["takeSnapshot without frame", () => BackendClient.takeSnapshot("s1"), "take_snapshot", { sessionId: "s1", options: {} }],
  [
    "takeSnapshot with frame",
    () => BackendClient.takeSnapshot("s1", snapshotFrame, { format: "png" }),
    "take_snapshot",
    { sessionId: "s1", options: { format: "png" }, browserCapture: snapshotFrame },
  ],
  ["startRecording", () => BackendClient.startRecording("s1"), "start_recording", { sessionId: "s1", options: {} }],
  ["getRecordingStatus", () => BackendClient.getRecordingStatus("r1"), "get_recording_status", { recordingId: "r1" }],
  ["stopRecording without capture", () => BackendClient.stopRecording("r1"), "stop_recording", { recordingId: "r1" }],
  [
    "stopRecording with capture",
    () => BackendClient.stopRecording("r1", recordingCapture),
    "stop_recording",
    { recordingId: "r1", browserCapture: recordingCapture },
  ],
];

afterEach(() => removeFakeBridge());

describe("BackendClient in the desktop runtime", () => {
  it.each(calls)("%s sends its command with camelCase keys", async (_label, call, command, args) => {
    const bridge = installFakeBridge();
    bridge.respond(command, () => "ok");
    expect(isDesktopRuntime()).toBe(true);
    await expect(call()).resolves.toBe("ok");
    expect(bridge.calls).toEqual([{ command, args }]);
    // Absent values are left out of the object rather than sent as undefined.
    expect(Object.values(bridge.calls[0].args ?? {})).not.toContain(undefined);
  });

  it("has a case for every wrapper, and none for the commands the page must not call", () => {
    // Each case is labelled with the wrapper it calls; the recording data the page hands
    // over beside the commands has cases of its own below.
    const covered = new Set(calls.map(([label]) => label.split(" ")[0]));
    const wrappers = Object.keys(BackendClient).filter((name) => name !== "appendRecordingData");
    expect([...covered].sort()).toEqual(wrappers.sort());
    const commands = new Set(calls.map(([, , command]) => command));
    for (const hidden of ["show_local_notification", "get_media_directory_label"]) {
      expect(commands.has(hidden)).toBe(false);
    }
  });

  it("hands a piece of a recording over as Base64 on the bridge's data channel", async () => {
    const bridge = installFakeBridge();
    bridge.respond("recording:append", () => 3);
    await BackendClient.appendRecordingData("r1", 7, "video/webm", { size: 3, dataBase64: Promise.resolve("AQID") });
    expect(bridge.calls).toEqual([
      { command: "recording:append", args: { recordingId: "r1", offset: 7, mimeType: "video/webm", dataBase64: "AQID" } },
    ]);
    removeFakeBridge();
    // Without a core nothing takes it: the page keeps the data.
    await expect(
      BackendClient.appendRecordingData("r1", 0, "video/webm", { size: 0, dataBase64: Promise.resolve("") }),
    ).rejects.toThrow();
  });

  it("sends recording pieces in the order given, whichever is encoded first", async () => {
    const bridge = installFakeBridge();
    bridge.respond("recording:append", () => null);
    // Two pieces whose Base64 is ready in the other order.
    const pending = () => {
      let resolve = (_: string) => undefined as void;
      const dataBase64 = new Promise<string>((r) => {
        resolve = r;
      });
      return { piece: { size: 1, dataBase64 }, resolve };
    };
    const [one, two] = [pending(), pending()];
    const first = BackendClient.appendRecordingData("r1", 0, "video/webm", one.piece);
    const second = BackendClient.appendRecordingData("r1", 1, "video/webm", two.piece);
    two.resolve("Ag==");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.calls).toEqual([]);
    one.resolve("AQ==");
    await Promise.all([first, second]);
    expect(bridge.calls.map((call) => [call.args?.offset, call.args?.dataBase64])).toEqual([
      [0, "AQ=="],
      [1, "Ag=="],
    ]);
  });

  it("hands a rejection to the caller unchanged", async () => {
    const bridge = installFakeBridge();
    const appError = { code: "RTSP_TIMEOUT", message: "slow", retryable: true };
    bridge.respond("close_source", () => {
      throw appError;
    });
    await expect(BackendClient.closeSource("s")).rejects.toBe(appError);
    await expect(BackendClient.listSources()).rejects.toBe("Command list_sources not found");
  });
});

describe("BackendClient in scaffold mode", () => {
  // Without a shell the page still runs (a plain browser, the page's own tests): each
  // command answers something the page can go on with, and nothing is kept.
  beforeEach(() => {
    vi.spyOn(Date, "now").mockReturnValue(1700000000000);
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    expect(isDesktopRuntime()).toBe(false);
  });

  it("lists a demo camera that opens and previews", async () => {
    const [source] = await BackendClient.listSources();
    expect(source).toMatchObject({ id: scaffoldDemoSource.id, connected: true, supportsPreview: true });
    const session = await BackendClient.openUvcSource(source.id);
    expect(session).toMatchObject({ sourceId: source.id, sourceType: "uvc" });
    expect((await BackendClient.startPreview(session.sessionId)).sessionId).toBe(session.sessionId);
    // Each listing is a copy: a caller that changes one changes no other.
    source.name = "changed";
    expect((await BackendClient.listSources())[0].name).toBe(scaffoldDemoSource.name);
  });

  it("opens an RTSP session for the source asked for, else for its address", async () => {
    expect(await BackendClient.openRtspSource("rtsp://h/s")).toMatchObject({ sourceId: "rtsp://h/s", sourceType: "rtsp" });
    expect((await BackendClient.openRtspSource("rtsp://h/s", null, "given")).sourceId).toBe("given");
  });

  it("offers capabilities whose profiles are among its resolutions and frame rates", async () => {
    for (const capabilities of [
      await BackendClient.getSourceCapabilities("s1"),
      await BackendClient.getSourceCapabilitiesForSource("src"),
    ]) {
      expect(capabilities.streamProfiles.length).toBeGreaterThan(0);
      for (const profile of capabilities.streamProfiles) {
        expect(capabilities.resolutions).toContain(profile.resolution);
        for (const fps of profile.fpsOptions) expect(capabilities.fpsOptions).toContain(fps);
      }
    }
  });

  it("refuses what only the desktop shell can do", async () => {
    await expect(BackendClient.capturePreviewFrame("s1")).rejects.toThrow(/desktop shell/);
    await expect(BackendClient.getMediaThumbnail("/a.mp4")).rejects.toThrow(/desktop shell/);
  });

  it("answers a settings change over the defaults and keeps none of it", async () => {
    const updated = await BackendClient.updateAppSettings({ locale: "zh-CN", appearance: "light" });
    expect(updated).toEqual({ ...defaultAppSettings(), locale: "zh-CN", appearance: "light" });
    // The bindings are the caller's own copy (the defaults are frozen).
    updated.shortcutBindings.capture = "KeyX";
    expect(await BackendClient.getAppSettings()).toEqual(defaultAppSettings());
    expect(defaultShortcutBindings.capture).not.toBe("KeyX");
  });

  it("keeps no list between calls", async () => {
    expect(await BackendClient.upsertRtspHistory(entry)).toEqual([entry]);
    expect(await BackendClient.listRtspHistory()).toEqual([]);
    expect(await BackendClient.upsertWorkspacePreset(preset)).toEqual([preset]);
    expect(await BackendClient.listWorkspacePresets()).toEqual([]);
    expect(await BackendClient.replaceWorkspacePresets([preset, preset])).toEqual([preset, preset]);
    expect(await BackendClient.removeWorkspacePreset("p1")).toEqual([]);
    expect(await BackendClient.listRecentMedia()).toEqual([]);
    expect(await BackendClient.discoverOnvifDevices()).toEqual([]);
  });

  it("tracks no launch and uses the default media folder, which a choice leaves as it is", async () => {
    expect(await BackendClient.consumeAnalyticsLaunchState()).toMatchObject({
      shouldTrackAppInstalled: false,
      shouldTrackAppFirstOpen: false,
    });
    expect(await BackendClient.getAnalyticsRuntimeState()).toMatchObject({ configured: false });
    const directory = await BackendClient.getMediaDirectoryState();
    expect(directory).toMatchObject({ mode: "default_media_dir", activePath: defaultMediaDirectoryPath });
    expect(await BackendClient.resetMediaDirectory()).toEqual(directory);
    expect(await BackendClient.selectMediaDirectory()).toBeNull();
  });

  it("saves captures, packages and feedback nowhere but says where they would be", async () => {
    const inFolder = expect.stringMatching(new RegExp(`^${defaultMediaDirectoryPath}/`));
    expect(await BackendClient.takeSnapshot("session-x")).toMatchObject({ path: inFolder, thumbnailPath: null });
    const recording = await BackendClient.startRecording("s1");
    expect(recording.sessionId).toBe("s1");
    expect(await BackendClient.stopRecording(recording.recordingId)).toMatchObject({ path: inFolder, finalized: true });
    const diagnostic = await BackendClient.exportDiagnosticPackage();
    expect(diagnostic.path).toEqual(inFolder);
    expect(Date.parse(diagnostic.savedAt)).not.toBeNaN();
    expect(await BackendClient.submitFeedback({} as never)).toEqual({ deliveryMode: "local_queue" });
  });

  it("writes log and analytics lines to the console", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    await BackendClient.debugLog("preview/connect", "hello");
    await BackendClient.trackAnalyticsEvent("app_first_open");
    await BackendClient.trackAnalyticsEvent("layout_changed", { layout: "3" });
    expect(info.mock.calls).toEqual([
      ["[frontend:preview/connect] hello"],
      ["[analytics:matomo]", "app_first_open", {}],
      ["[analytics:matomo]", "layout_changed", { layout: "3" }],
    ]);
  });

  // What a file's path alone tells of it; the rest stays unknown without the core.
  it.each([
    ["/Users/me/Pictures/Tarnivell/cam/20260101120000.JPG", "20260101120000.JPG", "/Users/me/Pictures/Tarnivell/cam", "jpg"],
    ["C:\\media\\clip.final.webm", "clip.final.webm", "C:/media", "webm"],
    ["noslash", "noslash", "", null],
    ["/dir/README", "README", "/dir", null],
    ["/dir.d/file", "file", "/dir.d", null],
  ])("derives file info from the path %s", async (path, fileName, directoryPath, extension) => {
    const info = await BackendClient.getMediaFileInfo(path);
    expect(info).toMatchObject({ path, fileName, directoryPath, extension, width: null, durationSec: null });
  });
});

// The core's own command table, as the headless runner lists it. ctest names the
// runner in TARNIVELL_IPC; a plain `npx vitest` looks in the default build folder
// and skips these checks when nothing was built there.
interface CoreCommand {
  name: string;
  args: { key: string; required: boolean }[];
}

function coreCommands(): CoreCommand[] | null {
  const given = process.env.TARNIVELL_IPC;
  // A path, not a URL: the page's environment replaces the global URL class.
  const runner = given ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../build/tarnivell-ipc");
  if (!given && !existsSync(runner)) return null;
  const listed = execFileSync(runner, ["--list-commands"], { encoding: "utf8" });
  return (JSON.parse(listed) as { commands: CoreCommand[] }).commands;
}

const core = coreCommands();

describe.skipIf(core === null)("BackendClient against the core's command table", () => {
  const table = new Map((core ?? []).map((command) => [command.name, command]));

  async function sentBy(call: () => Promise<unknown>) {
    const bridge = installFakeBridge(Object.fromEntries([...table.keys()].map((name) => [name, () => null])));
    await call();
    expect(bridge.calls).toHaveLength(1);
    const { command, args } = bridge.calls[0];
    const keys = Object.entries(args ?? {}).filter(([, value]) => value !== undefined);
    return { command, keys: keys.map(([key]) => key) };
  }

  it.each(calls)("%s names a core command with the core's argument keys", async (_label, call) => {
    const { command, keys } = await sentBy(call);
    const entry = table.get(command);
    expect(entry, `the core has no command ${command}`).toBeDefined();
    const known = entry!.args.map((arg) => arg.key);
    for (const key of keys) expect(known, `${command} does not read ${key}`).toContain(key);
    for (const arg of entry!.args.filter((a) => a.required)) {
      expect(keys, `${command} needs ${arg.key}`).toContain(arg.key);
    }
  });

  it("calls every core command but the two the page must not, and can send every key", async () => {
    const sent = new Map<string, Set<string>>();
    for (const [, call] of calls) {
      const { command, keys } = await sentBy(call);
      const seen = sent.get(command) ?? new Set<string>();
      keys.forEach((key) => seen.add(key));
      sent.set(command, seen);
    }
    const uncalled = [...table.keys()].filter((name) => !sent.has(name)).sort();
    expect(uncalled).toEqual(["get_media_directory_label", "show_local_notification"]);
    for (const [command, keys] of sent) {
      expect([...keys].sort(), command).toEqual(table.get(command)!.args.map((arg) => arg.key).sort());
    }
  });
});
