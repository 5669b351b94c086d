import type { MediaItem } from "../bridge/types";
import type { Locale } from "../i18n/catalogue";
import { useI18n } from "../i18n/I18nProvider";
import { ConfirmDialog } from "../dialogs/DialogFrame";
import { formatCapturedAt } from "./format";
import { fileNameOf } from "./mediaRules";

export interface DeleteMediaConfirmProps {
  item: MediaItem;
  locale: Locale;
  onCancel(): void;
  onConfirm(): void;
}

export function DeleteMediaConfirm({ item, locale, onCancel, onConfirm }: DeleteMediaConfirmProps) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      labelledBy="media-delete-title"
      title={t("recent.deleteConfirm.title")}
      confirmLabel={t("recent.deleteConfirm.confirm")}
      onCancel={onCancel}
      onConfirm={onConfirm}
    >
      <p className="media-confirm-body">{t("recent.deleteConfirm.body")}</p>
      <div className="media-info-chips">
        <span className="media-chip">{fileNameOf(item.path)}</span>
        <span className="media-chip">{formatCapturedAt(item.createdAt, locale) ?? t("recent.info.unavailable")}</span>
      </div>
    </ConfirmDialog>
  );
}
