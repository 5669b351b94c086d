import { useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import type {
  AnalyticsRuntimeState,
  AppSettings,
  AppSettingsPatch,
  MediaDirectoryState,
  WorkspacePreset,
} from "../bridge/types";
import { keyActions } from "../capture/keymap";
import { FormDialog } from "../dialogs/DialogFrame";
import { InlineError } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslationKey } from "../i18n/catalogue";
import { AboutTab } from "./AboutTab";
import { GeneralTab } from "./GeneralTab";
import { RecordingTab } from "./RecordingTab";
import { ShortcutsTab } from "./ShortcutsTab";
import { WorkspacesTab } from "./WorkspacesTab";
import {
  commitNumberText,
  commitNumberTexts,
  draftFromSettings,
  findShortcutConflict,
  settingsPatchFromDraft,
  tabKeyTarget,
  type NumberFieldTexts,
  type SettingsDraft,
} from "./settingsRules";
import type { NumberFields, SettingsTabProps } from "./tabParts";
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

interface DialogError {
  message: string;
  detail: string | null;
}

// The core's sentences for a folder chooser that failed or could not start.
const chooserFailed = "The media directory chooser did not complete successfully.";
const chooserNotStarted = "Unable to open the media directory chooser.";

// The message of a command's rejection, when it has one.
function coreReason(failure: unknown): string | null {
  if (typeof failure !== "object" || failure === null) return typeof failure === "string" && failure.trim() ? failure : null;
  const message = (failure as { message?: unknown }).message;
  return typeof message === "string" && message.trim() ? message.trim() : null;
}

// The operating system's reason at the end of the core's message ("Is a directory (os
// error 21)") names what kept the settings file from being written.
function saveFailureCause(reason: string | null): "noSpace" | "notWritable" | "other" {
  const number = /\(os error (\d+)\)/.exec(reason ?? "");
  switch (number ? Number(number[1]) : 0) {
    case 28: // ENOSPC
    case 122: // EDQUOT
      return "noSpace";
    case 1: // EPERM
    case 13: // EACCES
    case 20: // ENOTDIR
    case 21: // EISDIR
    case 30: // EROFS
      return "notWritable";
    default:
      return "other";
  }
}

// The settings dialog: the tab list, the draft every tab edits and the save, which sends
// the draft as one patch and closes. Each tab's fields are in a file of their own.
export function SettingsModal(props: SettingsModalProps) {
  const { t } = useI18n();
  // Taken when the dialog opens and not refreshed while it stays open.
  const [draft, setDraft] = useState<SettingsDraft>(() => draftFromSettings(props.settings));
  const [tab, setTab] = useState<SettingsTab>("general");
  const [busy, setBusy] = useState(false);
  // The save's own work: only then does Save read "Loading".
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<DialogError | null>(null);
  const [numberTexts, setNumberTexts] = useState<NumberFieldTexts>({});

  const edit = (patch: Partial<SettingsDraft>) => setDraft((current) => ({ ...current, ...patch }));
  const editAutomation = (patch: Partial<SettingsDraft["recordingAutomation"]>) =>
    setDraft((current) => ({ ...current, recordingAutomation: { ...current.recordingAutomation, ...patch } }));

  const numbers: NumberFields = {
    shown: (key, value) => numberTexts[key] ?? String(value),
    typed: (key, text) => setNumberTexts((texts) => ({ ...texts, [key]: text })),
    left: (key, text) => {
      setDraft((current) => commitNumberText(current, key, text));
      setNumberTexts((texts) => {
        const rest = { ...texts };
        delete rest[key];
        return rest;
      });
    },
  };

  // An error raised inside the page carries a text meant for the user; a command's
  // own rejection is told by the warning title with the core's reason under it (the
  // state file could not be written: "Is a directory").
  const failureText = (failure: unknown): DialogError => {
    if (failure instanceof Error) return { message: failure.message, detail: null };
    const reason = coreReason(failure);
    // The folder chooser's failure is the chooser's, told in the user's language;
    // one that could not start keeps the system's reason under it.
    if (reason?.startsWith(chooserFailed)) return { message: t("settingsModal.chooserFailed"), detail: null };
    if (reason?.startsWith(chooserNotStarted)) {
      return { message: t("settingsModal.chooserNotStarted"), detail: reason.slice(chooserNotStarted.length).trim() || null };
    }
    return { message: t("alerts.bootstrapWarning"), detail: reason };
  };

  // A save the core refused says that nothing was saved and why, in the user's
  // language; the core's words stay only where no catalogue sentence names the cause.
  const saveFailureText = (failure: unknown): DialogError => {
    if (failure instanceof Error) return { message: failure.message, detail: null };
    const reason = coreReason(failure);
    const cause = saveFailureCause(reason);
    return {
      message: t("settingsModal.saveFailed", { cause: t(`settingsModal.saveFailedCause.${cause}`) }),
      detail: cause === "other" ? reason : null,
    };
  };

  const runBusy = async (
    action: () => Promise<void>,
    describe: (failure: unknown) => DialogError = failureText,
  ): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      setError(describe(failure));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    setBusy(true);
    setSaving(true);
    setError(null);
    const conflict = findShortcutConflict(draft.shortcutBindings);
    if (conflict) {
      setError({
        message: t("settingsModal.shortcutsConflict", {
          first: t(keyActions[conflict.first].shortcutLabelKey),
          second: t(keyActions[conflict.second].shortcutLabelKey),
        }),
        detail: null,
      });
      setBusy(false);
      setSaving(false);
      return;
    }
    // A field saved while it still has the focus counts with what it holds.
    const final = commitNumberTexts(draft, numberTexts);
    setDraft(final);
    setNumberTexts({});
    const saved = await runBusy(() => props.onSave(settingsPatchFromDraft(final)), saveFailureText);
    setSaving(false);
    if (saved) props.onClose();
  };

  const tabProps: SettingsTabProps = { draft, edit, busy, runBusy };

  const moveTab = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = tabKeyTarget(tabs.length, tabs.findIndex((item) => item.id === tab), event.key);
    if (next === null) return;
    event.preventDefault();
    setTab(tabs[next].id);
    document.getElementById(`settings-tab-${tabs[next].id}`)?.focus();
  };

  return (
    <FormDialog
      kind="settings"
      eyebrow={t("topbar.actionSettings")}
      title={t("settingsModal.title")}
      subtitle={t("settingsModal.subtitle")}
      submitLabel={t("common.save")}
      busy={busy}
      submitting={saving}
      formClass="settings-body"
      onClose={props.onClose}
      onSubmit={save}
    >
      {/* One Tab stop, the chosen tab; the arrows, Home and End move to another and choose it. */}
      <div className="settings-tabs" role="tablist" aria-label={t("topbar.actionSettings")} onKeyDown={moveTab}>
        {tabs.map((item) => (
          <button
            key={item.id}
            id={`settings-tab-${item.id}`}
            type="button"
            role="tab"
            aria-selected={tab === item.id}
            aria-controls={`settings-panel-${item.id}`}
            tabIndex={tab === item.id ? 0 : -1}
            className={tab === item.id ? "settings-tab settings-tab-active" : "settings-tab"}
            onClick={() => setTab(item.id)}
          >
            {t(item.label)}
          </button>
        ))}
      </div>

      {/* Each tab takes what it needs of the dialog's own props. */}
      <div className="settings-panels">
        <TabPanel id="general" shown={tab}>
          <GeneralTab {...props} {...tabProps} />
        </TabPanel>
        <TabPanel id="recording" shown={tab}>
          <RecordingTab draft={draft} editAutomation={editAutomation} numbers={numbers} />
        </TabPanel>
        <TabPanel id="workspaces" shown={tab}>
          <WorkspacesTab {...props} busy={busy} />
        </TabPanel>
        <TabPanel id="shortcuts" shown={tab}>
          <ShortcutsTab {...tabProps} />
        </TabPanel>
        <TabPanel id="about" shown={tab}>
          <AboutTab {...props} {...tabProps} />
        </TabPanel>
      </div>
      <InlineError message={error?.message} detail={error?.detail} />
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
