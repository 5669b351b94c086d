import { useRef, useState, type FormEvent, type ReactNode } from "react";
import type {
  AnalyticsRuntimeState,
  AppSettings,
  AppSettingsPatch,
  MediaDirectoryState,
  WorkspacePreset,
} from "../bridge/types";
import { Field, FieldRow, Helper, InlineError, SecondaryButton, SelectField, SwitchRow } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslationKey } from "../i18n/catalogue";
import { FormDialog } from "../dialogs/DialogFrame";
import { defaultShortcutBindings, keyActionList, keyActions } from "../capture/keymap";
import {
  appVersion,
  archiveRules,
  commitNumberText,
  commitNumberTexts,
  draftFromSettings,
  findShortcutConflict,
  maxRecordingMinutes,
  minRecordingMinutes,
  namingTemplateMaxLength,
  plannedDurationRange,
  settingsPatchFromDraft,
  shortcutKeyLabel,
  shortcutKeyOptions,
  startDelayRange,
  type NumberFieldKey,
  type NumberFieldTexts,
  type SettingsDraft,
} from "./settingsRules";
import "./settings.css";

export interface SettingsModalProps {
  mediaDirectoryState: MediaDirectoryState;
  analyticsRuntimeState: AnalyticsRuntimeState;
  settings: AppSettings;
  workspacePresets: WorkspacePreset[];
  selectedPresetId: string;
  onChooseMediaDirectory(): Promise<void>;
  onResetMediaDirectory(): Promise<void>;
  onSave(patch: AppSettingsPatch): Promise<void>;
  onExportDiagnostics(): Promise<void>;
  onOpenFeedback(): void;
  onSelectPreset(id: string): void;
  onSavePreset(): void;
  onDeletePreset(id: string): void;
  onImportPresets(file: File): void;
  onExportPresets(): void;
  onClose(): void;
}

type SettingsTab = "general" | "recording" | "workspaces" | "shortcuts" | "about";

const tabs: readonly { id: SettingsTab; label: TranslationKey }[] = [
  { id: "general", label: "settingsModal.captureSection" },
  { id: "recording", label: "settingsModal.recordingSection" },
  { id: "workspaces", label: "settingsModal.workspaceSection" },
  { id: "shortcuts", label: "settingsModal.shortcutsSection" },
  { id: "about", label: "settingsModal.aboutSection" },
];

const snapshotFormats = [
  { value: "jpg", label: "JPG" },
  { value: "png", label: "PNG" },
] as const;

const localeOptions: readonly { value: string; label: TranslationKey }[] = [
  { value: "system", label: "settingsModal.localeSystem" },
  { value: "en-US", label: "settingsModal.localeEnglish" },
  { value: "zh-CN", label: "settingsModal.localeChinese" },
];

const appearanceOptions: readonly { value: string; label: TranslationKey }[] = [
  { value: "system", label: "settingsModal.appearanceSystem" },
  { value: "light", label: "settingsModal.appearanceLight" },
  { value: "dark", label: "settingsModal.appearanceDark" },
];

export function SettingsModal(props: SettingsModalProps) {
  const { t } = useI18n();
  // Taken when the dialog opens and not refreshed while it stays open.
  const [draft, setDraft] = useState<SettingsDraft>(() => draftFromSettings(props.settings));
  const [tab, setTab] = useState<SettingsTab>("general");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [numberTexts, setNumberTexts] = useState<NumberFieldTexts>({});
  const fileInput = useRef<HTMLInputElement | null>(null);

  const edit = (patch: Partial<SettingsDraft>) => setDraft((current) => ({ ...current, ...patch }));
  const editAutomation = (patch: Partial<SettingsDraft["recordingAutomation"]>) =>
    setDraft((current) => ({ ...current, recordingAutomation: { ...current.recordingAutomation, ...patch } }));

  const translated = (options: readonly { value: string; label: TranslationKey }[]) =>
    options.map((option) => ({ value: option.value, label: t(option.label) }));

  // Language and appearance: lists whose element, label and draft field share one name.
  const draftChoice = (key: "locale" | "appearance", options: readonly { value: string; label: TranslationKey }[]) => (
    <SelectField
      id={`settings-${key}`}
      label={t(`settingsModal.${key}Label`)}
      value={draft[key]}
      options={translated(options)}
      onValue={(value) => edit({ [key]: value })}
    />
  );

  // A number field shows what is typed while it has the focus (so "45" can be cleared
  // and "20" typed); leaving it reads and clamps the text into the draft.
  const numberInput = (key: NumberFieldKey, id: string, range: { min: number; max: number }, value: number) => (
    <input
      id={id}
      type="number"
      min={range.min}
      max={range.max}
      step={1}
      value={numberTexts[key] ?? String(value)}
      onChange={(event) => {
        const typed = event.target.value;
        setNumberTexts((texts) => ({ ...texts, [key]: typed }));
      }}
      onBlur={(event) => {
        const typed = event.target.value;
        setDraft((current) => commitNumberText(current, key, typed));
        setNumberTexts((texts) => {
          const rest = { ...texts };
          delete rest[key];
          return rest;
        });
      }}
    />
  );

  // The two whole-second fields of the automation.
  const secondsField = (
    key: "startDelaySec" | "plannedDurationSec",
    id: string,
    text: "StartDelay" | "Duration",
    range: { min: number; max: number },
  ) => (
    <Field label={t(`settingsModal.recordingAutomation${text}Label`)} htmlFor={id}>
      {numberInput(key, id, range, draft.recordingAutomation[key])}
    </Field>
  );

  // An error raised inside the page carries a text meant for the user; a command's
  // own rejection does not.
  const failureText = (failure: unknown) =>
    failure instanceof Error ? failure.message : t("alerts.bootstrapWarning");

  const runBusy = async (action: () => Promise<void>): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      setError(failureText(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const conflict = findShortcutConflict(draft.shortcutBindings);
    if (conflict) {
      setError(
        t("settingsModal.shortcutsConflict", {
          first: t(keyActions[conflict.first].shortcutLabelKey),
          second: t(keyActions[conflict.second].shortcutLabelKey),
        }),
      );
      setBusy(false);
      return;
    }
    // A field saved while it still has the focus counts with what it holds.
    const final = commitNumberTexts(draft, numberTexts);
    setDraft(final);
    setNumberTexts({});
    if (await runBusy(() => props.onSave(settingsPatchFromDraft(final)))) props.onClose();
  };

  const presetListed = props.workspacePresets.some((preset) => preset.id === props.selectedPresetId);
  const selectedValue = presetListed ? props.selectedPresetId : "";

  return (
    <FormDialog
      kind="settings"
      eyebrow={t("topbar.actionSettings")}
      title={t("settingsModal.title")}
      subtitle={t("settingsModal.subtitle")}
      submitLabel={t("common.save")}
      busy={busy}
      formClass="settings-body"
      onClose={props.onClose}
      onSubmit={save}
    >
      <div className="settings-tabs" role="tablist" aria-label={t("topbar.actionSettings")}>
        {tabs.map((item) => (
          <button
            key={item.id}
            id={`settings-tab-${item.id}`}
            type="button"
            role="tab"
            aria-selected={tab === item.id}
            aria-controls={`settings-panel-${item.id}`}
            className={tab === item.id ? "settings-tab settings-tab-active" : "settings-tab"}
            onClick={() => setTab(item.id)}
          >
            {t(item.label)}
          </button>
        ))}
      </div>

      <div className="settings-panels">
        <TabPanel id="general" shown={tab}>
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
              <SecondaryButton disabled={busy} onClick={() => void runBusy(props.onChooseMediaDirectory)}>
                {t("settingsModal.mediaFolderChoose")}
              </SecondaryButton>
              {props.mediaDirectoryState.mode !== "default_media_dir" ? (
                <SecondaryButton disabled={busy} onClick={() => void runBusy(props.onResetMediaDirectory)}>
                  {t("settingsModal.mediaFolderUseDefault")}
                </SecondaryButton>
              ) : null}
            </div>
          </div>
          <FieldRow>
            {draftChoice("locale", localeOptions)}
            {draftChoice("appearance", appearanceOptions)}
          </FieldRow>
        </TabPanel>

        <TabPanel id="recording" shown={tab}>
          <Field
            label={t("settingsModal.maxRecordingDurationLabel")}
            htmlFor="settings-max-recording"
            hint={t("settingsModal.maxRecordingDurationHint", { min: minRecordingMinutes, max: maxRecordingMinutes })}
          >
            {numberInput(
              "maxRecordingMinutes",
              "settings-max-recording",
              { min: minRecordingMinutes, max: maxRecordingMinutes },
              draft.maxRecordingMinutes,
            )}
          </Field>
          <Block title={t("settingsModal.recordingAutomationTitle")} hint={t("settingsModal.recordingAutomationHint")} />
          <SwitchRow
            id="settings-automation-enabled"
            title={t("settingsModal.recordingAutomationEnabledLabel")}
            checked={draft.recordingAutomation.enabled}
            onChange={(enabled) => editAutomation({ enabled })}
          />
          <FieldRow>
            {secondsField("startDelaySec", "settings-start-delay", "StartDelay", startDelayRange)}
            {secondsField("plannedDurationSec", "settings-planned-duration", "Duration", plannedDurationRange)}
          </FieldRow>
          <Field
            label={t("settingsModal.recordingNamingTemplateLabel")}
            htmlFor="settings-naming-template"
            hint={t("settingsModal.recordingNamingTemplateHint")}
          >
            <input
              id="settings-naming-template"
              type="text"
              maxLength={namingTemplateMaxLength}
              value={draft.recordingAutomation.namingTemplate}
              onChange={(event) => editAutomation({ namingTemplate: event.target.value })}
            />
          </Field>
          <SelectField
            id="settings-archive-rule"
            label={t("settingsModal.recordingArchiveRuleLabel")}
            value={draft.recordingAutomation.archiveRule}
            options={translated(archiveRules)}
            onValue={(archiveRule) => editAutomation({ archiveRule })}
          />
        </TabPanel>

        <TabPanel id="workspaces" shown={tab}>
          <Block title={t("settingsModal.workspaceSectionTitle")} hint={t("settingsModal.workspaceSectionHint")} />
          <SelectField
            id="settings-preset"
            label={t("settingsModal.workspacePresetLabel")}
            value={selectedValue}
            options={[
              { value: "", label: t("topbar.noPreset") },
              ...props.workspacePresets.map((preset) => ({ value: preset.id, label: preset.name })),
            ]}
            onValue={props.onSelectPreset}
          />
          <div className="settings-button-row">
            <SecondaryButton disabled={busy} onClick={props.onSavePreset}>
              {t("settingsModal.workspaceSaveCurrent")}
            </SecondaryButton>
            <SecondaryButton disabled={busy || !presetListed} onClick={() => props.onDeletePreset(props.selectedPresetId)}>
              {t("settingsModal.workspaceDeleteSelected")}
            </SecondaryButton>
            <SecondaryButton disabled={busy} onClick={() => fileInput.current?.click()}>
              {t("settingsModal.workspaceImport")}
            </SecondaryButton>
            <SecondaryButton disabled={busy || props.workspacePresets.length === 0} onClick={props.onExportPresets}>
              {t("settingsModal.workspaceExport")}
            </SecondaryButton>
          </div>
          <input
            ref={fileInput}
            id="settings-preset-file"
            className="settings-file-input"
            type="file"
            accept="application/json,.json"
            tabIndex={-1}
            aria-hidden="true"
            onChange={(event) => {
              const file = event.target.files?.[0];
              if (file) props.onImportPresets(file);
              // Reset, so that the same file can be chosen again.
              event.target.value = "";
            }}
          />
        </TabPanel>

        <TabPanel id="shortcuts" shown={tab}>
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
            <SecondaryButton disabled={busy} onClick={() => edit({ shortcutBindings: { ...defaultShortcutBindings } })}>
              {t("settingsModal.shortcutsRestoreDefaults")}
            </SecondaryButton>
          </div>
        </TabPanel>

        <TabPanel id="about" shown={tab}>
          <Block eyebrow title={t("settingsModal.aboutSection")} hint={t("settingsModal.aboutBody")} />
          <div className="settings-about-card">
            <span className="settings-about-name">{t("common.tarnivell")}</span>
            <span className="settings-about-version">{t("settingsModal.aboutVersion", { version: appVersion })}</span>
          </div>
          <SwitchRow
            id="settings-telemetry"
            title={t("settingsModal.telemetryLabel")}
            note={
              props.analyticsRuntimeState.configured
                ? t("settingsModal.telemetryHintConfigured", {
                    provider: props.analyticsRuntimeState.provider ?? "Matomo",
                  })
                : t("settingsModal.telemetryHintUnavailable")
            }
            checked={draft.telemetryEnabled}
            onChange={(telemetryEnabled) => edit({ telemetryEnabled })}
          />
          <Helper>{t("settingsModal.telemetryPrivacyNote")}</Helper>
          <Helper>{t("settingsModal.feedbackPrivacyNote")}</Helper>
          <div className="settings-button-row">
            <SecondaryButton disabled={busy} onClick={() => void runBusy(props.onExportDiagnostics)}>
              {t("settingsModal.exportDiagnosticEntry")}
            </SecondaryButton>
            <SecondaryButton disabled={busy} onClick={props.onOpenFeedback}>
              {t("settingsModal.feedbackEntry")}
            </SecondaryButton>
          </div>
        </TabPanel>
      </div>
      <InlineError message={error} />
    </FormDialog>
  );
}

// Only the chosen tab's panel is mounted.
function TabPanel({ id, shown, children }: { id: SettingsTab; shown: SettingsTab; children: ReactNode }) {
  if (id !== shown) return null;
  return (
    <div className="settings-panel" role="tabpanel" id={`settings-panel-${id}`} aria-labelledby={`settings-tab-${id}`}>
      {children}
    </div>
  );
}

function Block({ title, hint, eyebrow = false }: { title: ReactNode; hint: ReactNode; eyebrow?: boolean }) {
  return (
    <div className="settings-block">
      <p className={eyebrow ? "settings-eyebrow" : "settings-block-title"}>{title}</p>
      <Helper>{hint}</Helper>
    </div>
  );
}
