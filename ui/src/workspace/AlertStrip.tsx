import type { AppError } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { localizeError } from "../i18n/catalogue";

// The start-up warning: what the first load of the sources could not do.
export function AlertStrip({ error }: { error: AppError }) {
  const { locale, t } = useI18n();
  return (
    <div className="alert-strip" role="alert">
      <strong className="alert-strip-title">{t("alerts.bootstrapWarning")}</strong>
      <span className="alert-strip-text">{localizeError(locale, error.code, error.message)}</span>
    </div>
  );
}
