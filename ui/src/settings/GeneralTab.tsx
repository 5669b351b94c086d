import type { MediaDirectoryState } from "../bridge/types";
import { FieldRow, SecondaryButton, SelectField } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import { translatedOptions, type SettingsTabProps, type TranslatedOptions } from "./tabParts";

export interface GeneralTabProps extends SettingsTabProps {
  mediaDirectoryState: MediaDirectoryState;
  onChooseMediaDirectory(): Promise<void>;
  onResetMediaDirectory(): Promise<void>;
}

const snapshotFormats = [
  { value: "jpg", label: "JPG" },
  { value: "png", label: "PNG" },
] as const;

const localeOptions: TranslatedOptions = [
  { value: "system", label: "settingsModal.localeSystem" },
  { value: "en-US", label: "settingsModal.localeEnglish" },
  { value: "zh-CN", label: "settingsModal.localeChinese" },
];

const appearanceOptions: TranslatedOptions = [
  { value: "system", label: "settingsModal.appearanceSystem" },
  { value: "light", label: "settingsModal.appearanceLight" },
  { value: "dark", label: "settingsModal.appearanceDark" },
];

// Snapshot format, media folder, language and appearance.
export function GeneralTab(props: GeneralTabProps) {
  const { draft, edit, busy, runBusy } = props;
  const { t } = useI18n();

  // Language and appearance: lists whose element, label and draft field share one name.
  const draftChoice = (key: "locale" | "appearance", options: TranslatedOptions) => (
    <SelectField
      id={`settings-${key}`}
      label={t(`settingsModal.${key}Label`)}
      value={draft[key]}
      options={translatedOptions(options, t)}
      onValue={(value) => edit({ [key]: value })}
    />
  );

  return (
    <>
      <SelectField
        id="settings-snapshot-format"
        label={t("settingsModal.snapshotFormatLabel")}
        value={draft.defaultSnapshotFormat}
        options={snapshotFormats}
        onValue={(defaultSnapshotFormat) => edit({ defaultSnapshotFormat })}
      />
      <div className="form-field">
        <span className="form-field-label">{t("settingsModal.mediaFolderLabel")}</span>
        <p className="settings-media-path">{props.mediaDirectoryState.activePath}</p>
        <div className="settings-button-row">
          <SecondaryButton busy={busy} onClick={() => void runBusy(props.onChooseMediaDirectory)}>
            {t("settingsModal.mediaFolderChoose")}
          </SecondaryButton>
          {props.mediaDirectoryState.mode !== "default_media_dir" ? (
            <SecondaryButton busy={busy} onClick={() => void runBusy(props.onResetMediaDirectory)}>
              {t("settingsModal.mediaFolderUseDefault")}
            </SecondaryButton>
          ) : null}
        </div>
      </div>
      <FieldRow>
        {draftChoice("locale", localeOptions)}
        {draftChoice("appearance", appearanceOptions)}
      </FieldRow>
    </>
  );
}
