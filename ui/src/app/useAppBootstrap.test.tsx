import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAppSettings } from "../bridge/backendClient";
import type { MediaItem, SourceInfo } from "../bridge/types";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import fs from "node:fs";
import path from "node:path";
import { beginStartupLoad, useAppBootstrap } from "./useAppBootstrap";
import { useSettingsActions } from "../settings/useSettingsActions";

const camera: SourceInfo = {
  id: "uvc:index:0",
  type: "uvc",
  name: "USB Microscope",
  connected: true,
  supportsPreview: true,
  supportsSnapshot: true,
  supportsRecording: true,
};
const media = [
  {
    path: "/m/cam/1.jpg",
    mediaType: "image" as const,
    createdAt: "1",
    sourceBucket: "cam",
    width: 1,
    height: 1,
    durationSec: null,
    thumbnailPath: null,
  },
];
const directory = { mode: "user_selected_dir", activePath: "/data/shots", defaultPath: "/home/u/Pictures/Tarnivell", selectedPath: "/data/shots" };

function coreBridge(overrides: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {}): FakeBridge {
  return installFakeBridge({
    get_app_settings: () => ({ ...defaultAppSettings(), locale: "zh-CN", maxRecordingDurationSec: 600 }),
    list_recent_media: () => media,
    list_sources: () => [camera],
    get_media_directory_state: () => directory,
    consume_analytics_launch_state: () => ({
      shouldTrackAppInstalled: true,
      shouldTrackAppFirstOpen: true,
      installChannel: "app_store",
    }),
    track_analytics_event: () => null,
    get_analytics_runtime_state: () => ({ configured: true, provider: "matomo" }),
    ...overrides,
  });
}

function events(bridge: FakeBridge) {
  return bridge.calls
    .filter((call) => call.command === "track_analytics_event")
    .map((call) => [call.args?.eventName, call.args?.properties]);
}

let visibility: DocumentVisibilityState = "visible";
function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
}

beforeEach(() => {
  resetStores();
  visibility = "visible";
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
});
afterEach(() => {
  cleanup();
  removeFakeBridge();
});

describe("useAppBootstrap", () => {
  it("loads the five start-up reads together and opens the analytics session", async () => {
    const bridge = coreBridge();
    renderHook(() => useAppBootstrap());
    expect(useSourceStore.getState().loading).toBe(true);
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));

    expect(bridge.calls.slice(0, 5).map((c) => c.command)).toEqual([
      "get_app_settings",
      "list_recent_media",
      "list_sources",
      "get_media_directory_state",
      "consume_analytics_launch_state",
    ]);
    expect(bridge.calls[1].args).toEqual({ limit: 10 });
    expect(useSettingsStore.getState().locale).toBe("zh-CN");
    expect(useSettingsStore.getState().maxRecordingDurationSec).toBe(600);
    expect(useRecentMediaStore.getState().recentMedia).toEqual(media);
    expect(useRecentMediaStore.getState().mediaDirectoryLabel).toBe("/data/shots");
    expect(useSourceStore.getState().currentSource?.id).toBe("uvc:index:0");
    expect(useSourceStore.getState().lastError).toBeNull();
    expect(events(bridge)).toEqual([
      ["app_installed", { install_channel: "app_store" }],
      ["app_first_open", { install_channel: "app_store" }],
      ["app_session_started", { launch_source: "desktop", install_channel: "app_store" }],
    ]);
    // All eight events are subscribed.
    expect(bridge.listeners.size).toBe(8);
  });

  it("takes the reads begun before the first render instead of sending them again", async () => {
    const startup = ["get_app_settings", "list_recent_media", "list_sources", "get_media_directory_state", "consume_analytics_launch_state"];
    const bridge = coreBridge();
    beginStartupLoad();
    beginStartupLoad();
    expect(bridge.calls.map((c) => c.command)).toEqual(startup);
    expect(useSourceStore.getState().loading).toBe(true);
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
    // Each once, and the list once more after the subscription.
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_recent_media")).toHaveLength(2));
    expect(bridge.calls.filter((c) => startup.includes(c.command)).map((c) => c.command)).toEqual([...startup, "list_recent_media"]);
    expect(useSettingsStore.getState().locale).toBe("zh-CN");
    expect(events(bridge).map(([name]) => name)).toEqual(["app_installed", "app_first_open", "app_session_started"]);
  });

  it("takes the reads index.html sent before the script ran, each once, and sends none of them again", async () => {
    const startup = ["get_app_settings", "list_recent_media", "list_sources", "get_media_directory_state", "consume_analytics_launch_state"];
    const html = fs.readFileSync(path.join(process.cwd(), "index.html"), "utf8");
    const inline = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? "";
    const bridge = coreBridge();
    try {
      new Function(inline)();
      expect(bridge.calls.map((c) => c.command)).toEqual(startup);
      beginStartupLoad();
      renderHook(() => useAppBootstrap());
      await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
      expect(globalThis.__tarnivellEarlyCalls).toEqual({});
      await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_recent_media")).toHaveLength(2));
      expect(bridge.calls.filter((c) => startup.includes(c.command)).map((c) => c.command)).toEqual([...startup, "list_recent_media"]);
      expect(useSettingsStore.getState().locale).toBe("zh-CN");
      expect(events(bridge).map(([name]) => name)).toEqual(["app_installed", "app_first_open", "app_session_started"]);
    } finally {
      delete globalThis.__tarnivellEarlyCalls;
    }
  });

  it("a read begun early that fails before the hook mounts still ends in the warning", async () => {
    const bridge = coreBridge({
      get_app_settings: () => {
        throw new Error("bridge went away");
      },
    });
    beginStartupLoad();
    await new Promise((resolve) => setTimeout(resolve, 0));
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
    expect(useSourceStore.getState().lastError).toEqual({ code: "CAMERA_OPEN_FAILED", message: "bridge went away", retryable: true });
    expect(events(bridge)).toEqual([]);
  });

  it("reads the recent media again once the subscription stands and at each recording the core stored", async () => {
    const stored: MediaItem = { ...media[0], path: "/m/cam/2.webm", mediaType: "video" };
    let listed: MediaItem[] = [media[0]];
    const bridge = coreBridge({ list_recent_media: () => listed });
    beginStartupLoad();
    // Stored after the start-up read was answered: only the read after the subscription finds it.
    listed = [stored, media[0]];
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useRecentMediaStore.getState().recentMedia).toEqual([stored, media[0]]));

    const later: MediaItem = { ...stored, path: "/m/cam/3.webm" };
    listed = [later, stored, media[0]];
    act(() => bridge.emit("recording/stopped", { state: "stopped", path: later.path }));
    await waitFor(() => expect(useRecentMediaStore.getState().recentMedia).toHaveLength(3));
  });

  it("re-lists the sources on attach and detach", async () => {
    const bridge = coreBridge();
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
    const second = { ...camera, id: "uvc:index:1", name: "Endoscope" };
    bridge.respond("list_sources", () => [camera, second]);
    act(() => bridge.emit("source/attached", { sourceId: "uvc:index:1", sourceType: "uvc" }));
    await waitFor(() => expect(useSourceStore.getState().sources).toHaveLength(2));
    bridge.respond("list_sources", () => {
      throw { code: "CAMERA_OPEN_FAILED", message: "x", retryable: true };
    });
    act(() => bridge.emit("source/detached", { sourceId: "uvc:index:1", sourceType: "uvc" }));
    await Promise.resolve();
    expect(useSourceStore.getState().sources).toHaveLength(2);
  });

  it.each<[string, unknown, string]>([
    ["an AppError rejection", { code: "RTSP_TIMEOUT", message: "core says no", retryable: false }, "Unable to bootstrap Tarnivell scaffold."],
    ["a plain text rejection", "invalid args", "Unable to bootstrap Tarnivell scaffold."],
    ["a platform error", new Error("bridge went away"), "bridge went away"],
  ])("a failed start-up read (%s) leaves defaults, a warning and no session", async (_label, failure, message) => {
    const bridge = coreBridge({
      list_sources: () => {
        throw failure;
      },
    });
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
    expect(useSourceStore.getState().lastError).toEqual({ code: "CAMERA_OPEN_FAILED", message, retryable: true });
    expect(useSettingsStore.getState().locale).toBe("system");
    expect(useRecentMediaStore.getState().recentMedia).toEqual([]);
    expect(events(bridge)).toEqual([]);

    // Only coming back to the page opens a session.
    setVisibility("hidden");
    expect(events(bridge)).toEqual([]);
    setVisibility("visible");
    expect(events(bridge)).toEqual([
      ["app_session_started", { launch_source: "foreground_resume", install_channel: "direct_download" }],
    ]);
  });

  it("closes and reopens the session as the page is hidden and shown", async () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    const bridge = coreBridge({
      consume_analytics_launch_state: () => ({ shouldTrackAppInstalled: false, shouldTrackAppFirstOpen: false, installChannel: "direct_download" }),
    });
    const { unmount } = renderHook(() => useAppBootstrap());
    await waitFor(() => expect(events(bridge)).toHaveLength(1));

    now.mockReturnValue(1_000_000 + 4 * 60_000);
    setVisibility("hidden");
    setVisibility("visible");
    now.mockReturnValue(1_000_000 + 4 * 60_000 + 10_000);
    setVisibility("hidden");
    setVisibility("hidden");
    setVisibility("visible");
    now.mockReturnValue(0); // a clock that went backwards never gives a negative duration
    unmount();

    expect(events(bridge)).toEqual([
      ["app_session_started", { launch_source: "desktop", install_channel: "direct_download" }],
      ["app_session_ended", { session_duration_bucket: "1_5m" }],
      ["app_session_started", { launch_source: "foreground_resume", install_channel: "direct_download" }],
      ["app_session_ended", { session_duration_bucket: "lt_1m" }],
      ["app_session_started", { launch_source: "foreground_resume", install_channel: "direct_download" }],
      ["app_session_ended", { session_duration_bucket: "lt_1m" }],
    ]);
    await waitFor(() => expect(bridge.unlistened).toHaveLength(8));
    // Unmounted: the page lifecycle no longer reaches the session.
    setVisibility("visible");
    window.dispatchEvent(new Event("pagehide"));
    expect(events(bridge)).toHaveLength(6);
  });

  it("closes the session when the page is being unloaded", async () => {
    const bridge = coreBridge();
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(events(bridge)).toHaveLength(3));
    window.dispatchEvent(new Event("pagehide"));
    window.dispatchEvent(new Event("beforeunload"));
    expect(events(bridge).map(([name]) => name)).toEqual([
      "app_installed",
      "app_first_open",
      "app_session_started",
      "app_session_ended",
    ]);
  });

  it("lets late results land nowhere after unmount", async () => {
    let finish!: (value: unknown) => void;
    const bridge = coreBridge({ get_app_settings: () => new Promise((resolve) => (finish = resolve)) });
    const { unmount } = renderHook(() => useAppBootstrap());
    unmount();
    finish({ ...defaultAppSettings(), locale: "zh-CN" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(useSettingsStore.getState().locale).toBe("system");
    expect(useSourceStore.getState().loading).toBe(true);
    expect(events(bridge)).toEqual([]);
  });

  it("runs against the scaffold without a bridge", async () => {
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    renderHook(() => useAppBootstrap());
    await waitFor(() => expect(useSourceStore.getState().loading).toBe(false));
    expect(useSourceStore.getState().sources.map((s) => s.name)).toEqual(["Scaffold Demo Camera"]);
    expect(useSourceStore.getState().currentSource?.id).toBe("scaffold-demo-camera");
  });
});

describe("useSettingsActions", () => {
  function renderActions() {
    return renderHook(() =>
      useSettingsActions(useSettingsStore.getState(), useRecentMediaStore((state) => state)),
    );
  }

  it("reads the folder and analytics state on mount and after each recent-media change", async () => {
    const bridge = coreBridge();
    const { result } = renderActions();
    await waitFor(() => expect(result.current.mediaDirectoryState).toEqual(directory));
    expect(result.current.analyticsRuntimeState).toEqual({ configured: true, provider: "matomo" });
    expect(useRecentMediaStore.getState().mediaDirectoryLabel).toBe("/data/shots");

    const moved = { ...directory, activePath: "/elsewhere" };
    bridge.respond("get_media_directory_state", () => moved);
    act(() => useRecentMediaStore.getState().setRecentMedia([...media]));
    await waitFor(() => expect(useRecentMediaStore.getState().mediaDirectoryLabel).toBe("/elsewhere"));
    expect(result.current.mediaDirectoryState).toEqual(moved);
  });

  it("keeps its defaults when the reads fail", async () => {
    coreBridge({
      get_media_directory_state: () => {
        throw "nope";
      },
      get_analytics_runtime_state: () => {
        throw "nope";
      },
    });
    const { result } = renderActions();
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(result.current.mediaDirectoryState).toEqual({
      mode: "default_media_dir",
      activePath: "~/Pictures/Tarnivell",
      defaultPath: "~/Pictures/Tarnivell",
      selectedPath: null,
    });
    expect(result.current.analyticsRuntimeState).toEqual({ configured: false, provider: null });
  });

  it("saves settings, then reads the folder again; a failed save reaches the caller", async () => {
    const bridge = coreBridge({
      update_app_settings: (args) => ({ ...defaultAppSettings(), ...(args?.patch as object) }),
    });
    const { result } = renderActions();
    await waitFor(() => expect(result.current.mediaDirectoryState).toEqual(directory));
    const before = bridge.calls.length;
    await act(() => result.current.handleSaveSettings({ appearance: "light" }));
    expect(useSettingsStore.getState().appearance).toBe("light");
    expect(bridge.calls.slice(before).map((c) => c.command)).toEqual(["update_app_settings", "get_media_directory_state"]);

    const failure = { code: "CAMERA_OPEN_FAILED", message: "disk", retryable: true };
    bridge.respond("update_app_settings", () => {
      throw failure;
    });
    await expect(result.current.handleSaveSettings({ locale: "en-US" })).rejects.toBe(failure);
  });

  it("applies a chosen folder, ignores a cancelled chooser, and resets", async () => {
    const chosen = { mode: "user_selected_dir", activePath: "/mnt/a", defaultPath: "/d", selectedPath: "/mnt/a" };
    const reset = { mode: "default_media_dir", activePath: "/d", defaultPath: "/d", selectedPath: "/mnt/a" };
    const bridge = coreBridge({ select_media_directory: () => null, reset_media_directory: () => reset });
    const { result } = renderActions();
    await waitFor(() => expect(result.current.mediaDirectoryState).toEqual(directory));

    await act(() => result.current.handleChooseMediaDirectory());
    expect(result.current.mediaDirectoryState).toEqual(directory);
    expect(useSettingsStore.getState().mediaDirectoryMode).toBe("default_media_dir");

    bridge.respond("select_media_directory", () => chosen);
    await act(() => result.current.handleChooseMediaDirectory());
    expect(result.current.mediaDirectoryState).toEqual(chosen);
    expect(useSettingsStore.getState().mediaDirectoryMode).toBe("user_selected_dir");
    expect(useRecentMediaStore.getState().mediaDirectoryLabel).toBe("/mnt/a");

    await act(() => result.current.handleResetMediaDirectory());
    expect(result.current.mediaDirectoryState).toEqual(reset);
    expect(useSettingsStore.getState().mediaDirectoryMode).toBe("default_media_dir");
    expect(useRecentMediaStore.getState().mediaDirectoryLabel).toBe("/d");
  });
});
