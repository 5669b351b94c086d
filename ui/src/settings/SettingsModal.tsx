import { useRef, useState, type FormEvent } from "react";
import type {
  AnalyticsRuntimeState,
  AppSettings,
  AppSettingsPatch,
  MediaDirectoryState,
  WorkspacePreset,
} from "../bridge/types";
import { Field, FieldRow, Helper, InlineError, SwitchRow } from "../dialogs/formParts";
import { useFocusTrap } from "../dialogs/useFocusTrap";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslationKey } from "../i18n/catalogue";
import { DialogFrame } from "../workspace/DialogFrame";
import {
  appVersion,
  archiveRules,
  clampRecordingMinutes,
  defaultShortcutBindings,
  draftFromSettings,
  editRecordingMinutes,
  findShortcutConflict,
  maxRecordingMinutes,
  minRecordingMinutes,
  namingTemplateMaxLength,
  parseClampedInt,
  plannedDurationRange,
  settingsPatchFromDraft,
  shortcutActionLabel,
  shortcutActions,
  shortcutKeyLabel,
  shortcutKeyOptions,
  startDelayRange,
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

const formId = "settings-modal-form";

export function SettingsModal(props: SettingsModalProps) {
  const { t } = useI18n();
  const panelRef = useFocusTrap(true);
  // Taken when the dialog opens and not refreshed while it stays open.
  const [draft, setDraft] = useState<SettingsDraft>(() => draftFromSettings(props.settings));
  const [tab, setTab] = useState<SettingsTab>("general");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const edit = (patch: Partial<SettingsDraft>) => setDraft((current) => ({ ...current, ...patch }));
  const editAutomation = (patch: Partial<SettingsDraft["recordingAutomation"]>) =>
    setDraft((current) => ({ ...current, recordingAutomation: { ...current.recordingAutomation, ...patch } }));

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
          first: t(shortcutActionLabel(conflict.first)),
          second: t(shortcutActionLabel(conflict.second)),
        }),
      );
      setBusy(false);
      return;
    }
    if (await runBusy(() => props.onSave(settingsPatchFromDraft(draft)))) props.onClose();
  };

  const presetListed = props.workspacePresets.some((preset) => preset.id === props.selectedPresetId);
  const selectedValue = presetListed ? props.selectedPresetId : "";

  const footer = (
    <>
      <button type="button" className="button button-secondary" onClick={props.onClose}>
        {t("common.cancel")}
      </button>
      <button type="submit" form={formId} className="button button-primary" disabled={busy}>
        {busy ? t("common.loading") : t("common.save")}
      </button>
    </>
  );

  return (
    <DialogFrame
      kind="settings"
      labelledBy="settings-modal-title"
      eyebrow={t("topbar.actionSettings")}
      title={t("settingsModal.title")}
      subtitle={t("settingsModal.subtitle")}
      closeLabel={t("common.close")}
      onCancel={props.onClose}
      panelRef={panelRef}
      footer={footer}
    >
      <form id={formId} className="modal-form settings-body" onSubmit={save} noValidate>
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
          {tab === "general" ? (
            <div className="settings-panel" role="tabpanel" id="settings-panel-general" aria-labelledby="settings-tab-general">
              <Field label={t("settingsModal.snapshotFormatLabel")} htmlFor="settings-snapshot-format">
                <select
                  id="settings-snapshot-format"
                  value={draft.defaultSnapshotFormat}
                  onChange={(event) => edit({ defaultSnapshotFormat: event.target.value })}
                >
                  <option value="jpg">JPG</option>
                  <option value="png">PNG</option>
                </select>
              </Field>
              <div className="form-field">
                <span className="form-field-label">{t("settingsModal.mediaFolderLabel")}</span>
                <p className="settings-media-path">{props.mediaDirectoryState.activePath}</p>
                <div className="settings-button-row">
                  <button
                    type="button"
                    className="button button-secondary"
                    disabled={busy}
                    onClick={() => void runBusy(props.onChooseMediaDirectory)}
                  >
                    {t("settingsModal.mediaFolderChoose")}
                  </button>
                  {props.mediaDirectoryState.mode !== "default_media_dir" ? (
                    <button
                      type="button"
                      className="button button-secondary"
                      disabled={busy}
                      onClick={() => void runBusy(props.onResetMediaDirectory)}
                    >
                      {t("settingsModal.mediaFolderUseDefault")}
                    </button>
                  ) : null}
                </div>
              </div>
              <FieldRow>
                <Field label={t("settingsModal.localeLabel")} htmlFor="settings-locale">
                  <select id="settings-locale" value={draft.locale} onChange={(event) => edit({ locale: event.target.value })}>
                    <option value="system">{t("settingsModal.localeSystem")}</option>
                    <option value="en-US">{t("settingsModal.localeEnglish")}</option>
                    <option value="zh-CN">{t("settingsModal.localeChinese")}</option>
                  </select>
                </Field>
                <Field label={t("settingsModal.appearanceLabel")} htmlFor="settings-appearance">
                  <select
                    id="settings-appearance"
                    value={draft.appearance}
                    onChange={(event) => edit({ appearance: event.target.value })}
                  >
                    <option value="system">{t("settingsModal.appearanceSystem")}</option>
                    <option value="light">{t("settingsModal.appearanceLight")}</option>
                    <option value="dark">{t("settingsModal.appearanceDark")}</option>
                  </select>
                </Field>
              </FieldRow>
            </div>
          ) : null}

          {tab === "recording" ? (
            <div className="settings-panel" role="tabpanel" id="settings-panel-recording" aria-labelledby="settings-tab-recording">
              <Field
                label={t("settingsModal.maxRecordingDurationLabel")}
                htmlFor="settings-max-recording"
                hint={t("settingsModal.maxRecordingDurationHint", { min: minRecordingMinutes, max: maxRecordingMinutes })}
              >
                <input
                  id="settings-max-recording"
                  type="number"
                  min={minRecordingMinutes}
                  max={maxRecordingMinutes}
                  step={1}
                  value={draft.maxRecordingMinutes}
                  onChange={(event) =>
                    edit({ maxRecordingMinutes: editRecordingMinutes(event.target.value, draft.maxRecordingMinutes) })
                  }
                  onBlur={() => edit({ maxRecordingMinutes: clampRecordingMinutes(draft.maxRecordingMinutes) })}
                />
              </Field>
              <div className="settings-block">
                <p className="settings-block-title">{t("settingsModal.recordingAutomationTitle")}</p>
                <Helper>{t("settingsModal.recordingAutomationHint")}</Helper>
              </div>
              <SwitchRow
                id="settings-automation-enabled"
                title={t("settingsModal.recordingAutomationEnabledLabel")}
                checked={draft.recordingAutomation.enabled}
                onChange={(enabled) => editAutomation({ enabled })}
              />
              <FieldRow>
                <Field label={t("settingsModal.recordingAutomationStartDelayLabel")} htmlFor="settings-start-delay">
                  <input
                    id="settings-start-delay"
                    type="number"
                    min={startDelayRange.min}
                    max={startDelayRange.max}
                    step={1}
                    value={draft.recordingAutomation.startDelaySec}
                    onChange={(event) =>
                      editAutomation({
                        startDelaySec: parseClampedInt(event.target.value, startDelayRange.min, startDelayRange.max),
                      })
                    }
                  />
                </Field>
                <Field label={t("settingsModal.recordingAutomationDurationLabel")} htmlFor="settings-planned-duration">
                  <input
                    id="settings-planned-duration"
                    type="number"
                    min={plannedDurationRange.min}
                    max={plannedDurationRange.max}
                    step={1}
                    value={draft.recordingAutomation.plannedDurationSec}
                    onChange={(event) =>
                      editAutomation({
                        plannedDurationSec: parseClampedInt(
                          event.target.value,
                          plannedDurationRange.min,
                          plannedDurationRange.max,
                        ),
                      })
                    }
                  />
                </Field>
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
              <Field label={t("settingsModal.recordingArchiveRuleLabel")} htmlFor="settings-archive-rule">
                <select
                  id="settings-archive-rule"
                  value={draft.recordingAutomation.archiveRule}
                  onChange={(event) => editAutomation({ archiveRule: event.target.value })}
                >
                  {archiveRules.map((rule) => (
                    <option key={rule.value} value={rule.value}>
                      {t(rule.label)}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
          ) : null}

          {tab === "workspaces" ? (
            <div className="settings-panel" role="tabpanel" id="settings-panel-workspaces" aria-labelledby="settings-tab-workspaces">
              <div className="settings-block">
                <p className="settings-block-title">{t("settingsModal.workspaceSectionTitle")}</p>
                <Helper>{t("settingsModal.workspaceSectionHint")}</Helper>
              </div>
              <Field label={t("settingsModal.workspacePresetLabel")} htmlFor="settings-preset">
                <select
                  id="settings-preset"
                  value={selectedValue}
                  onChange={(event) => props.onSelectPreset(event.target.value)}
                >
                  <option value="">{t("topbar.noPreset")}</option>
                  {props.workspacePresets.map((preset) => (
                    <option key={preset.id} value={preset.id}>
                      {preset.name}
                    </option>
                  ))}
                </select>
              </Field>
              <div className="settings-button-row">
                <button type="button" className="button button-secondary" disabled={busy} onClick={props.onSavePreset}>
                  {t("settingsModal.workspaceSaveCurrent")}
                </button>
                <button
                  type="button"
                  className="button button-secondary"
                  disabled={busy || !presetListed}
                  onClick={() => props.onDeletePreset(props.selectedPresetId)}
                >
                  {t("settingsModal.workspaceDeleteSelected")}
                </button>
                <button
                  type="button"
                  className="button button-secondary"
                  disabled={busy}
                  onClick={() => fileInput.current?.click()}
                >
                  {t("settingsModal.workspaceImport")}
                </button>
                <button
                  type="button"
                  className="button button-secondary"
                  disabled={busy || props.workspacePresets.length === 0}
                  onClick={props.onExportPresets}
                >
                  {t("settingsModal.workspaceExport")}
                </button>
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
            </div>
          ) : null}

          {tab === "shortcuts" ? (
            <div className="settings-panel" role="tabpanel" id="settings-panel-shortcuts" aria-labelledby="settings-tab-shortcuts">
              {shortcutActions.map((action) => (
                <Field key={action} label={t(shortcutActionLabel(action))} htmlFor={`settings-shortcut-${action}`}>
                  <select
                    id={`settings-shortcut-${action}`}
                    value={draft.shortcutBindings[action]}
                    onChange={(event) =>
                      edit({ shortcutBindings: { ...draft.shortcutBindings, [action]: event.target.value } })
                    }
                  >
                    {shortcutKeyOptions.map((key) => (
                      <option key={key} value={key}>
                        {shortcutKeyLabel(key, t)}
                      </option>
                    ))}
                  </select>
                </Field>
              ))}
              <div className="settings-button-row">
                <button
                  type="button"
                  className="button button-secondary"
                  disabled={busy}
                  onClick={() => edit({ shortcutBindings: { ...defaultShortcutBindings } })}
                >
                  {t("settingsModal.shortcutsRestoreDefaults")}
                </button>
              </div>
            </div>
          ) : null}

          {tab === "about" ? (
            <div className="settings-panel" role="tabpanel" id="settings-panel-about" aria-labelledby="settings-tab-about">
              <div className="settings-block">
                <p className="settings-eyebrow">{t("settingsModal.aboutSection")}</p>
                <Helper>{t("settingsModal.aboutBody")}</Helper>
              </div>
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
                <button
                  type="button"
                  className="button button-secondary"
                  disabled={busy}
                  onClick={() => void runBusy(props.onExportDiagnostics)}
                >
                  {t("settingsModal.exportDiagnosticEntry")}
                </button>
                <button type="button" className="button button-secondary" disabled={busy} onClick={props.onOpenFeedback}>
                  {t("settingsModal.feedbackEntry")}
                </button>
              </div>
            </div>
          ) : null}
        </div>
        <InlineError message={error} />
      </form>
    </DialogFrame>
  );
}
