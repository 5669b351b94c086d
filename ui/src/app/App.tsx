// INTERFACE STUB: the page root's composition (filled in by the views' change).
// App composes and holds no rules: controller hooks, then the tree of the views.
import { useI18n } from "../i18n/I18nProvider";
import { useWorkspaceController } from "../workspace/controller";
import { useWorkspaceShortcuts } from "../capture/shortcuts";
import { usePresetList } from "../settings/actions";
import { useAppBootstrap } from "./useAppBootstrap";
import { RecentMediaPanel } from "../gallery/RecentMediaPanel";
import { handleDeleteMedia, handleOpenMedia, handleRevealInFinder } from "../gallery/actions";
import { Dialogs } from "../dialogs/Dialogs";
import { useRecentMediaStore } from "../stores/recentMediaStore";
import { useWorkspaceStore } from "../workspace/workspaceStore";

export function App() {
  useAppBootstrap();
  useWorkspaceController();
  useWorkspaceShortcuts();
  usePresetList();
  const { t } = useI18n();
  const items = useRecentMediaStore((state) => state.recentMedia);
  const mediaDirectoryLabel = useRecentMediaStore((state) => state.mediaDirectoryLabel);
  const toast = useWorkspaceStore((state) => state.toast);
  return (
    <div className="app-shell">
      <div className="app-frame">
        <section className="workspace">
          <div className="workspace-main-column">{t("preview.variant.no_camera.title")}</div>
          <RecentMediaPanel
            items={items}
            mediaDirectoryLabel={mediaDirectoryLabel}
            onOpenMedia={handleOpenMedia}
            onRevealInFinder={handleRevealInFinder}
            onDeleteMedia={handleDeleteMedia}
          />
        </section>
      </div>
      <Dialogs />
      {toast ? <div className="app-toast">{toast}</div> : null}
    </div>
  );
}
