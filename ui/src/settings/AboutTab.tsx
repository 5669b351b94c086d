import { useState } from "react";
import type { AnalyticsRuntimeState } from "../bridge/types";
import { Helper, SecondaryButton, SwitchRow } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import { appVersion } from "./settingsRules";
import { Block, type SettingsTabProps } from "./tabParts";

export interface AboutTabProps extends SettingsTabProps {
  analyticsRuntimeState: AnalyticsRuntimeState;
  onExportDiagnostics(): Promise<void>;
  onOpenFeedback(): void;
}

// The version, the analytics switch and the ways to the diagnostics and the feedback.
export function AboutTab(props: AboutTabProps) {
  const { draft, edit, busy, runBusy } = props;
  const { t } = useI18n();
  // Only the control that started the export says it is working.
  const [exporting, setExporting] = useState(false);
  const exportDiagnostics = async () => {
    setExporting(true);
    try {
      await runBusy(props.onExportDiagnostics);
    } finally {
      setExporting(false);
    }
  };
  return (
    <>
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
        <SecondaryButton busy={busy} onClick={() => void exportDiagnostics()}>
          {exporting ? t("common.loading") : t("settingsModal.exportDiagnosticEntry")}
        </SecondaryButton>
        <SecondaryButton busy={busy} onClick={props.onOpenFeedback}>
          {t("settingsModal.feedbackEntry")}
        </SecondaryButton>
      </div>
    </>
  );
}
