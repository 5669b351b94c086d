import type { AppSettings, AppSettingsPatch, RecordingAutomationSettings, ShortcutBindings } from "../bridge/types";
import { keyActionList, type ShortcutId } from "../capture/keymap";
import type { TranslationKey } from "../i18n/catalogue";

// The settings dialog's fixed lists and the rules its fields follow.

// CMake's project version, put in by the build (vite.config.ts).
declare const __TARNIVELL_VERSION__: string;
export const appVersion: string = __TARNIVELL_VERSION__;

export const minRecordingMinutes = 1;
export const maxRecordingMinutes = 240;
export const startDelayRange = { min: 0, max: 1800 } as const;
export const plannedDurationRange = { min: 5, max: 1800 } as const;
export const namingTemplateMaxLength = 96;

export type ShortcutAction = ShortcutId;

export const shortcutKeyOptions: readonly string[] = ["Space", "Enter", "M", "G", "C", "F", "V", "B", "N"];

export const archiveRules: readonly { value: string; label: TranslationKey }[] = [
  { value: "source", label: "settingsModal.recordingArchiveRule.source" },
  { value: "date", label: "settingsModal.recordingArchiveRule.date" },
  { value: "date_source", label: "settingsModal.recordingArchiveRule.dateSource" },
  { value: "none", label: "settingsModal.recordingArchiveRule.none" },
];

// "Space" and "Enter" have catalogue names; letters show as themselves.
export function shortcutKeyLabel(key: string, t: (key: TranslationKey) => string): string {
  if (key === "Space") return t("settingsModal.shortcutKey.space");
  if (key === "Enter") return t("settingsModal.shortcutKey.enter");
  return key;
}

export function clampRecordingMinutes(value: number): number {
  return Math.min(maxRecordingMinutes, Math.max(minRecordingMinutes, Math.round(value)));
}

export function recordingMinutesFromSeconds(seconds: number): number {
  const finite = Number.isFinite(seconds) ? seconds : 1800;
  return clampRecordingMinutes(finite / 60);
}

// One edit of the minutes field: text that is not a number leaves the value as it was.
export function editRecordingMinutes(text: string, previous: number): number {
  const parsed = Number.parseInt(text, 10);
  if (Number.isNaN(parsed)) return previous;
  return clampRecordingMinutes(parsed);
}

// The leading base-10 integer of the text, the minimum when there is none, clamped.
export function parseClampedInt(text: string, min: number, max: number): number {
  const parsed = Number.parseInt(text, 10);
  if (Number.isNaN(parsed)) return min;
  return Math.min(max, Math.max(min, parsed));
}

// The number fields keep what is typed while they have the focus; the text is read into
// the draft when the field is left and when the form is saved.
export type NumberFieldKey = "maxRecordingMinutes" | "startDelaySec" | "plannedDurationSec";
export type NumberFieldTexts = Partial<Record<NumberFieldKey, string>>;

export function commitNumberText(draft: SettingsDraft, key: NumberFieldKey, text: string): SettingsDraft {
  if (key === "maxRecordingMinutes") {
    return { ...draft, maxRecordingMinutes: editRecordingMinutes(text, draft.maxRecordingMinutes) };
  }
  const range = key === "startDelaySec" ? startDelayRange : plannedDurationRange;
  return {
    ...draft,
    recordingAutomation: { ...draft.recordingAutomation, [key]: parseClampedInt(text, range.min, range.max) },
  };
}

export function commitNumberTexts(draft: SettingsDraft, texts: NumberFieldTexts): SettingsDraft {
  let next = draft;
  for (const key of Object.keys(texts) as NumberFieldKey[]) {
    const text = texts[key];
    if (text !== undefined) next = commitNumberText(next, key, text);
  }
  return next;
}

export interface ShortcutConflict {
  first: ShortcutAction;
  second: ShortcutAction;
}

// The first pair, earlier action with later, bound to the same key.
export function findShortcutConflict(bindings: ShortcutBindings): ShortcutConflict | null {
  for (let i = 0; i < keyActionList.length; i += 1) {
    for (let j = i + 1; j < keyActionList.length; j += 1) {
      const first = keyActionList[i].id;
      const second = keyActionList[j].id;
      if (bindings[first] === bindings[second]) return { first, second };
    }
  }
  return null;
}

// What the dialog edits: the settings as they were when it opened, minutes for seconds.
export interface SettingsDraft {
  defaultSnapshotFormat: string;
  maxRecordingMinutes: number;
  telemetryEnabled: boolean;
  locale: string;
  appearance: string;
  shortcutBindings: ShortcutBindings;
  recordingAutomation: RecordingAutomationSettings;
}

export function draftFromSettings(settings: AppSettings): SettingsDraft {
  return {
    defaultSnapshotFormat: settings.defaultSnapshotFormat,
    maxRecordingMinutes: recordingMinutesFromSeconds(settings.maxRecordingDurationSec),
    telemetryEnabled: settings.telemetryEnabled,
    locale: settings.locale,
    appearance: settings.appearance,
    shortcutBindings: { ...settings.shortcutBindings },
    recordingAutomation: { ...settings.recordingAutomation },
  };
}

// The patch saved: every setting but the media-folder mode, which the folder buttons own.
export function settingsPatchFromDraft(draft: SettingsDraft): AppSettingsPatch {
  return {
    defaultSnapshotFormat: draft.defaultSnapshotFormat,
    maxRecordingDurationSec: clampRecordingMinutes(draft.maxRecordingMinutes) * 60,
    telemetryEnabled: draft.telemetryEnabled,
    locale: draft.locale,
    appearance: draft.appearance,
    shortcutBindings: { ...draft.shortcutBindings },
    recordingAutomation: { ...draft.recordingAutomation },
  };
}

// The tab a key moves to among `count` tabs from the chosen one: Left and Right step and
// wrap, Home and End go to the ends; null for any other key.
export function tabKeyTarget(count: number, current: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowRight":
      return (current + 1) % count;
    case "ArrowLeft":
      return (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}
