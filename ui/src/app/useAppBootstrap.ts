import { useEffect } from "react";
import { BackendClient } from "../bridge/backendClient";
import { isPlatformError } from "../bridge/appError";
import { subscribeBackendEvents } from "../bridge/events";
import type { AnalyticsLaunchState, AppSettings, MediaDirectoryState, MediaItem, SourceInfo } from "../bridge/types";
import { refreshRecentMedia } from "../capture/recentMedia";
import { sessionDurationBucket } from "../stores/constants";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useSourceStore } from "../stores/sourceStore";
import { trackEvent } from "../telemetry/analytics";

const bootstrapFallbackMessage = "Unable to bootstrap Tarnivell scaffold.";

function refreshSources(): void {
  BackendClient.listSources()
    .then((sources) => useSourceStore.getState().setSources(sources))
    .catch(() => undefined);
}

function ignore(): void {}

interface StartupState {
  settings: AppSettings;
  recentMedia: MediaItem[];
  sourceList: SourceInfo[];
  directory: MediaDirectoryState;
  launch: AnalyticsLaunchState;
}

function loadStartupState(): Promise<StartupState> {
  return Promise.all([
    BackendClient.getAppSettings(),
    BackendClient.listRecentMedia(10),
    BackendClient.listSources(),
    BackendClient.getMediaDirectoryState(),
    BackendClient.consumeAnalyticsLaunchState(),
  ]).then(([settings, recentMedia, sourceList, directory, launch]) => ({
    settings,
    recentMedia,
    sourceList,
    directory,
    launch,
  }));
}

let earlyLoad: Promise<StartupState> | null = null;

// Sends the five start-up reads as the script is evaluated, before the first render:
// the core answers them while React renders and paints, instead of after it. The
// bootstrap hook takes the answers when it mounts.
export function beginStartupLoad(): void {
  if (earlyLoad) return;
  useSourceStore.getState().setLoading(true);
  earlyLoad = loadStartupState();
  // Its failure is handled by the hook that takes it.
  earlyLoad.catch(ignore);
}

function takeStartupLoad(): Promise<StartupState> {
  const load = earlyLoad ?? loadStartupState();
  earlyLoad = null;
  return load;
}

// Loads the initial state once and keeps the analytics session open while the page is seen.
export function useAppBootstrap(): void {
  useEffect(() => {
    let mounted = true;
    let sessionOpen = false;
    let sessionOpenedAt = 0;
    let installChannel = "direct_download";

    const openSession = (launchSource: string) => {
      if (sessionOpen || !mounted) return;
      sessionOpen = true;
      sessionOpenedAt = Date.now();
      trackEvent("app_session_started", { launch_source: launchSource, install_channel: installChannel });
    };

    const closeSession = () => {
      if (!sessionOpen || !mounted) return;
      const duration = Math.max(0, Date.now() - sessionOpenedAt);
      sessionOpen = false;
      trackEvent("app_session_ended", { session_duration_bucket: sessionDurationBucket(duration) });
    };

    const onVisibilityChange = () => {
      if (document.visibilityState === "hidden") {
        closeSession();
      } else if (document.visibilityState === "visible" && !sessionOpen) {
        openSession("foreground_resume");
      }
    };

    const sources = useSourceStore.getState();
    sources.setLoading(true);

    document.addEventListener("visibilitychange", onVisibilityChange);
    window.addEventListener("pagehide", closeSession);
    window.addEventListener("beforeunload", closeSession);
    const unsubscribe = subscribeBackendEvents({
      onSourceAttached: refreshSources,
      onSourceDetached: refreshSources,
      onPreviewStarted: ignore,
      onPreviewFailed: ignore,
      onPreviewDisconnected: ignore,
      onRecordingStarted: ignore,
      // The core stored a recording the page did not ask for (one an earlier run
      // left, one its camera ended): the gallery reads the list again.
      onRecordingStopped: () => void refreshRecentMedia(),
      onRecordingFailed: ignore,
    });

    const startup = takeStartupLoad();
    const load = async () => {
      try {
        const { settings, recentMedia, sourceList, directory, launch } = await startup;
        if (!mounted) return;
        installChannel = launch.installChannel;
        useSettingsStore.getState().hydrate(settings);
        useRecentMediaStore.getState().setRecentMedia(recentMedia);
        useRecentMediaStore.getState().setMediaDirectoryLabel(directory.activePath);
        useSourceStore.getState().setSources(sourceList);

        // A recording the core stored between the start-up read and the
        // subscription sent its event to no one.
        void refreshRecentMedia();

        if (launch.shouldTrackAppInstalled) {
          trackEvent("app_installed", { install_channel: installChannel });
        }
        if (launch.shouldTrackAppFirstOpen) {
          trackEvent("app_first_open", { install_channel: installChannel });
        }
        openSession("desktop");
      } catch (error) {
        if (!mounted) return;
        useSourceStore.getState().setLastError({
          code: "CAMERA_OPEN_FAILED",
          message: isPlatformError(error) ? error.message : bootstrapFallbackMessage,
          retryable: true,
        });
      } finally {
        if (mounted) useSourceStore.getState().setLoading(false);
      }
    };
    void load();

    return () => {
      closeSession();
      mounted = false;
      document.removeEventListener("visibilitychange", onVisibilityChange);
      window.removeEventListener("pagehide", closeSession);
      window.removeEventListener("beforeunload", closeSession);
      void unsubscribe();
    };
  }, []);
}
