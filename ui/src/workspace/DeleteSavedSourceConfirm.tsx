import type { RtspHistoryEntry } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { ConfirmDialog } from "../dialogs/DialogFrame";

export interface DeleteSavedSourceConfirmProps {
  entry: RtspHistoryEntry;
  // The delete is running: both buttons wait and the backdrop does not cancel.
  running: boolean;
  onCancel(): void;
  onConfirm(): void;
}

export function DeleteSavedSourceConfirm({ entry, running, onCancel, onConfirm }: DeleteSavedSourceConfirmProps) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      labelledBy="topbar-delete-saved-source-title"
      title={t("topbar.actionDeleteSavedSource")}
      confirmLabel={t("topbar.confirmDeleteSavedSource")}
      running={running}
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <p className="modal-text">{t("topbar.deleteSavedSourceConfirmWindow", { name: entry.displayName })}</p>
    </ConfirmDialog>
  );
}
