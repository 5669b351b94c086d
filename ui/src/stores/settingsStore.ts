import { create } from "zustand";
import { defaultAppSettings } from "../bridge/backendClient";
import type { AppSettings } from "../bridge/types";
import { changes } from "./merge";

export interface SettingsStore extends AppSettings {
  hydrate(partial: Partial<AppSettings>): void;
}

export const useSettingsStore = create<SettingsStore>()((set) => ({
  ...defaultAppSettings(),
  hydrate: (partial) => set((state) => changes(state, pickSettings(partial))),
}));

const settingKeys: (keyof AppSettings)[] = [
  "defaultSnapshotFormat",
  "mediaDirectoryMode",
  "maxRecordingDurationSec",
  "telemetryEnabled",
  "locale",
  "appearance",
  "shortcutBindings",
  "recordingAutomation",
];

// Only the settings fields: a record from the core may carry keys the page does not know.
function pickSettings(partial: Partial<AppSettings>): Partial<AppSettings> {
  const out: Partial<AppSettings> = {};
  for (const key of settingKeys) {
    if (partial[key] !== undefined) {
      (out as Record<string, unknown>)[key] = partial[key];
    }
  }
  return out;
}

export function settingsSnapshot(state: SettingsStore): AppSettings {
  const out = {} as AppSettings;
  for (const key of settingKeys) {
    (out as unknown as Record<string, unknown>)[key] = state[key];
  }
  return out;
}
