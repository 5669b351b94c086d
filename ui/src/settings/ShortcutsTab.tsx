import { defaultShortcutBindings, keyActionList } from "../capture/keymap";
import { SecondaryButton, SelectField } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import { shortcutKeyLabel, shortcutKeyOptions } from "./settingsRules";
import type { SettingsTabProps } from "./tabParts";

export type ShortcutsTabProps = Pick<SettingsTabProps, "draft" | "edit" | "busy">;

// One key for each action of the keymap; two actions on one key are refused at save.
export function ShortcutsTab({ draft, edit, busy }: ShortcutsTabProps) {
  const { t } = useI18n();
  return (
    <>
      {keyActionList.map((action) => (
        <SelectField
          key={action.id}
          id={`settings-shortcut-${action.id}`}
          label={t(action.shortcutLabelKey)}
          value={draft.shortcutBindings[action.id]}
          options={shortcutKeyOptions.map((key) => ({ value: key, label: shortcutKeyLabel(key, t) }))}
          onValue={(key) => edit({ shortcutBindings: { ...draft.shortcutBindings, [action.id]: key } })}
        />
      ))}
      <div className="settings-button-row">
        <SecondaryButton busy={busy} onClick={() => edit({ shortcutBindings: { ...defaultShortcutBindings } })}>
          {t("settingsModal.shortcutsRestoreDefaults")}
        </SecondaryButton>
      </div>
    </>
  );
}
