import { Field, FieldRow, SelectField, SwitchRow } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import {
  archiveRules,
  maxRecordingMinutes,
  minRecordingMinutes,
  namingTemplateMaxLength,
  plannedDurationRange,
  startDelayRange,
  type NumberFieldKey,
  type SettingsDraft,
} from "./settingsRules";
import { Block, translatedOptions, type NumberFields, type SettingsTabProps } from "./tabParts";

export interface RecordingTabProps extends Pick<SettingsTabProps, "draft"> {
  editAutomation(patch: Partial<SettingsDraft["recordingAutomation"]>): void;
  numbers: NumberFields;
}

// The longest recording and the timed recording workflow.
export function RecordingTab({ draft, editAutomation, numbers }: RecordingTabProps) {
  const { t } = useI18n();

  // A number field shows what is typed while it has the focus (so "45" can be cleared
  // and "20" typed); leaving it reads and clamps the text into the draft.
  const numberInput = (key: NumberFieldKey, id: string, range: { min: number; max: number }, value: number) => (
    <input
      id={id}
      type="number"
      min={range.min}
      max={range.max}
      step={1}
      value={numbers.shown(key, value)}
      onChange={(event) => numbers.typed(key, event.target.value)}
      onBlur={(event) => numbers.left(key, event.target.value)}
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

  return (
    <>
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
        options={translatedOptions(archiveRules, t)}
        onValue={(archiveRule) => editAutomation({ archiveRule })}
      />
    </>
  );
}
