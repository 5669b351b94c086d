import { useCallback, useEffect, useRef, useState } from "react";
import { BackendClient, defaultMediaDirectoryState } from "../bridge/backendClient";
import type { AnalyticsRuntimeState, AppSettings, AppSettingsPatch, MediaDirectoryState } from "../bridge/types";
import type { RecentMediaStore } from "../stores/recentMediaStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useSettingsStore } from "../stores/settingsStore";

export interface SettingsActions {
  mediaDirectoryState: MediaDirectoryState;
  analyticsRuntimeState: AnalyticsRuntimeState;
  handleSaveSettings(patch: AppSettingsPatch): Promise<void>;
  handleChooseMediaDirectory(): Promise<void>;
  handleResetMediaDirectory(): Promise<void>;
}

export function useSettingsActions(
  _settings: AppSettings,
  recentMedia: Pick<RecentMediaStore, "recentMedia">,
): SettingsActions {
  const [mediaDirectoryState, setMediaDirectoryState] = useState<MediaDirectoryState>(defaultMediaDirectoryState);
  const [analyticsRuntimeState, setAnalyticsRuntimeState] = useState<AnalyticsRuntimeState>({
    configured: false,
    provider: null,
  });
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const applyDirectory = useCallback((state: MediaDirectoryState) => {
    if (!mounted.current) return;
    setMediaDirectoryState(state);
    useRecentMediaStore.getState().setMediaDirectoryLabel(state.activePath);
  }, []);

  // Failures of these reads change nothing and are reported nowhere.
  const refreshDirectory = useCallback(async () => {
    try {
      applyDirectory(await BackendClient.getMediaDirectoryState());
    } catch {
      // keep the last state
    }
  }, [applyDirectory]);

  const refreshAnalytics = useCallback(async () => {
    try {
      const state = await BackendClient.getAnalyticsRuntimeState();
      if (mounted.current) setAnalyticsRuntimeState(state);
    } catch {
      // keep the last state
    }
  }, []);

  // Snapshots, recordings and deletions refresh the recent-media list; the folder
  // label follows them so a change made outside the settings dialog shows up.
  // The reads go out after the effects of this render have run, so that at mount the
  // page root's start-up load, which the core answers first (in arrival order), leads.
  useEffect(() => {
    let live = true;
    void Promise.resolve().then(() => {
      if (!live) return;
      void refreshDirectory();
      void refreshAnalytics();
    });
    return () => {
      live = false;
    };
  }, [recentMedia.recentMedia, refreshDirectory, refreshAnalytics]);

  const applyDirectoryChange = useCallback(
    (state: MediaDirectoryState) => {
      useSettingsStore.getState().hydrate({ mediaDirectoryMode: state.mode });
      applyDirectory(state);
    },
    [applyDirectory],
  );

  const handleSaveSettings = useCallback(
    async (patch: AppSettingsPatch) => {
      const saved = await BackendClient.updateAppSettings(patch);
      useSettingsStore.getState().hydrate(saved);
      await refreshDirectory();
    },
    [refreshDirectory],
  );

  const handleChooseMediaDirectory = useCallback(async () => {
    const state = await BackendClient.selectMediaDirectory();
    if (state === null || state === undefined) return;
    applyDirectoryChange(state);
  }, [applyDirectoryChange]);

  const handleResetMediaDirectory = useCallback(async () => {
    applyDirectoryChange(await BackendClient.resetMediaDirectory());
  }, [applyDirectoryChange]);

  return {
    mediaDirectoryState,
    analyticsRuntimeState,
    handleSaveSettings,
    handleChooseMediaDirectory,
    handleResetMediaDirectory,
  };
}
