import type { RtspHistoryEntry } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { DialogFrame } from "./DialogFrame";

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
    <DialogFrame
      kind="media-confirm"
      labelledBy="topbar-delete-saved-source-title"
      title={t("topbar.actionDeleteSavedSource")}
      closeLabel={t("common.cancel")}
      onCancel={() => {
        if (!running) onCancel();
      }}
      footer={
        <>
          <button type="button" className="button button-secondary" disabled={running} onClick={onCancel}>
            {t("common.cancel")}
          </button>
          <button type="button" className="button button-danger" disabled={running} onClick={onConfirm}>
            {t("topbar.confirmDeleteSavedSource")}
          </button>
        </>
      }
    >
      <p className="modal-text">{t("topbar.deleteSavedSourceConfirmWindow", { name: entry.displayName })}</p>
    </DialogFrame>
  );
}
