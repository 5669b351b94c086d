import type { ReactNode } from "react";
import { Helper } from "../dialogs/formParts";
import type { TranslationKey } from "../i18n/catalogue";
import type { NumberFieldKey, SettingsDraft } from "./settingsRules";

// What the settings dialog hands its tabs: the draft it saves, and whether one of its
// commands is running (every button waits then).
export interface SettingsTabProps {
  draft: SettingsDraft;
  edit(patch: Partial<SettingsDraft>): void;
  busy: boolean;
  // Runs a command with the buttons waiting; its failure shows under the tabs.
  runBusy(action: () => Promise<void>): Promise<boolean>;
}

// The texts typed into the number fields. The dialog keeps them, not the tab, so that a
// save counts a field that still has the focus.
export interface NumberFields {
  shown(key: NumberFieldKey, value: number): string;
  typed(key: NumberFieldKey, text: string): void;
  left(key: NumberFieldKey, text: string): void;
}

export type TranslatedOptions = readonly { value: string; label: TranslationKey }[];

export function translatedOptions(options: TranslatedOptions, t: (key: TranslationKey) => string) {
  return options.map((option) => ({ value: option.value, label: t(option.label) }));
}

export function Block({ title, hint, eyebrow = false }: { title: ReactNode; hint: ReactNode; eyebrow?: boolean }) {
  return (
    <div className="settings-block">
      <p className={eyebrow ? "settings-eyebrow" : "settings-block-title"}>{title}</p>
      <Helper>{hint}</Helper>
    </div>
  );
}
