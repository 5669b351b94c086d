import { I18nProvider, useI18n } from "../i18n/I18nProvider";
import { localizeError } from "../i18n/catalogue";
import { useAppearance } from "../theme/useAppearance";
import { useSourceStore } from "../stores/sourceStore";
import { useAppBootstrap } from "./useAppBootstrap";
import { useSettingsActions } from "./useSettingsActions";
import { useSettingsStore, settingsSnapshot } from "../stores/settingsStore";
import { useRecentMediaStore } from "../stores/recentMediaStore";

function AppearanceRoot({ children }: { children: React.ReactNode }) {
  useAppearance();
  return <>{children}</>;
}

// The page's frame until the workspace views arrive: top bar, start-up warning, stage.
function App() {
  useAppBootstrap();
  const settings = useSettingsStore();
  const recentMedia = useRecentMediaStore();
  useSettingsActions(settingsSnapshot(settings), recentMedia);
  const { locale, t } = useI18n();
  const loading = useSourceStore((state) => state.loading);
  const lastError = useSourceStore((state) => state.lastError);
  const connected = useSourceStore((state) => state.connectedSourceIds().length);

  return (
    <div className="app-shell">
      <header className="app-topbar">
        <span className="app-topbar__title">{t("common.tarnivell")}</span>
        <span className="app-topbar__status">
          {loading ? t("common.loading") : t("topbar.connectedSourceCount", { count: connected })}
        </span>
      </header>
      {lastError ? (
        <div className="app-alert" role="alert">
          <span className="app-alert__title">{t("alerts.bootstrapWarning")}</span>
          <span>{localizeError(locale, lastError.code, lastError.message)}</span>
        </div>
      ) : null}
      <main className="app-stage">{t("preview.variant.no_camera.title")}</main>
    </div>
  );
}

export function AppRoot() {
  return (
    <I18nProvider>
      <AppearanceRoot>
        <App />
      </AppearanceRoot>
    </I18nProvider>
  );
}
