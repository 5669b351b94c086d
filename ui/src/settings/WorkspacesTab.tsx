import { useRef } from "react";
import { useFocusHandOff } from "../dialogs/useFocusHandOff";
import type { WorkspacePreset } from "../bridge/types";
import { SecondaryButton, SelectField } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import { Block, type SettingsTabProps } from "./tabParts";

export interface WorkspacesTabProps extends Pick<SettingsTabProps, "busy"> {
  workspacePresets: WorkspacePreset[];
  selectedPresetId: string;
  onSelectPreset(id: string): void;
  onSavePreset(): void;
  onDeletePreset(id: string): void;
  onImportPresets(file: File): void;
  onExportPresets(): void;
}

// The workspace presets: choose, save, delete, import and export. These act at once and
// are not part of the draft.
export function WorkspacesTab(props: WorkspacesTabProps) {
  const { busy } = props;
  const { t } = useI18n();
  const fileInput = useRef<HTMLInputElement | null>(null);
  const presetListed = props.workspacePresets.some((preset) => preset.id === props.selectedPresetId);
  const selectedValue = presetListed ? props.selectedPresetId : "";
  // Delete disables itself once its preset is gone, Export once the list is empty: the
  // focus they held goes to the preset list.
  const buttons = useRef<HTMLDivElement | null>(null);
  const canExport = props.workspacePresets.length > 0;
  useFocusHandOff(buttons, `${presetListed} ${canExport}`, () => document.getElementById("settings-preset"));

  return (
    <>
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
      <div className="settings-button-row" ref={buttons}>
        <SecondaryButton busy={busy} onClick={props.onSavePreset}>
          {t("settingsModal.workspaceSaveCurrent")}
        </SecondaryButton>
        <SecondaryButton busy={busy} disabled={!presetListed} onClick={() => props.onDeletePreset(props.selectedPresetId)}>
          {t("settingsModal.workspaceDeleteSelected")}
        </SecondaryButton>
        <SecondaryButton busy={busy} onClick={() => fileInput.current?.click()}>
          {t("settingsModal.workspaceImport")}
        </SecondaryButton>
        <SecondaryButton busy={busy} disabled={!canExport} onClick={props.onExportPresets}>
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
    </>
  );
}
