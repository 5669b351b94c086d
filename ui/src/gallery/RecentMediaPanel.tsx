import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { MediaItem } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { DeleteMediaConfirm } from "./DeleteMediaConfirm";
import { MediaInfoModal } from "./MediaInfoModal";
import { MediaTile, type ViewMode } from "./MediaTile";
import { allFolders, folderList, mediaFolderBucket, visibleItems } from "./mediaRules";
import { useMediaDetails } from "./useMediaDetails";
import { useMediaPasses, useMediaPreview } from "./useMediaPasses";
import "./gallery.css";
import "./gallery-dialogs.css";

export interface RecentMediaPanelProps {
  items: MediaItem[];
  mediaDirectoryLabel: string;
  onOpenMedia(path: string): void | Promise<void>;
  onRevealInFinder(path: string): void | Promise<void>;
  onDeleteMedia(path: string): void | Promise<void>;
  // The list is still being read at start-up: placeholder tiles stand in for it.
  loading?: boolean;
}

const viewModes = ["large", "small", "list"] as const satisfies readonly ViewMode[];

export function RecentMediaPanel(props: RecentMediaPanelProps) {
  const { items, mediaDirectoryLabel, onOpenMedia, onRevealInFinder, onDeleteMedia } = props;
  const { t, locale } = useI18n();
  const passes = useMediaPasses(items);
  const [openMenu, setOpenMenu] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [folderFilter, setFolderFilter] = useState<string>(allFolders);
  const [viewMode, setViewMode] = useState<ViewMode>("large");

  const folders = useMemo(() => folderList(items, mediaDirectoryLabel), [items, mediaDirectoryLabel]);
  const filter = folderFilter === allFolders || folders.includes(folderFilter) ? folderFilter : allFolders;
  useEffect(() => {
    if (filter !== folderFilter) setFolderFilter(allFolders);
  }, [filter, folderFilter]);
  const shown = useMemo(() => visibleItems(items, filter, mediaDirectoryLabel), [items, filter, mediaDirectoryLabel]);
  const byPath = useMemo(() => new Map(items.map((item) => [item.path, item])), [items]);
  const details = useMediaDetails(passes, byPath);
  const detailsPreview = useMediaPreview(passes, details.item?.path ?? null);
  const deleteItem = pendingDelete ? byPath.get(pendingDelete) : undefined;
  const panelRef = useRef<HTMLElement | null>(null);
  // A confirmed delete, once its command has ended: where it was in the visible list.
  const [endedDelete, setEndedDelete] = useState<{ path: string; index: number } | null>(null);

  // The deleted tile took the focus with it: it goes to the tile now in its place (the
  // next one), else the one before, else the gallery itself. A delete that failed
  // leaves the tile, and the focus, where they were.
  useEffect(() => {
    if (!endedDelete) return;
    setEndedDelete(null);
    if (shown.some((item) => item.path === endedDelete.path)) return;
    const next = shown[Math.min(endedDelete.index, shown.length - 1)];
    const tile = next
      ? Array.from(panelRef.current?.querySelectorAll<HTMLElement>(".media-tile") ?? []).find(
          (element) => element.dataset.path === next.path,
        )
      : undefined;
    (tile?.querySelector<HTMLElement>(".media-tile-menu-button") ?? panelRef.current)?.focus();
  }, [endedDelete, shown]);

  // A confirmation whose item left the list closes.
  useEffect(() => {
    if (pendingDelete && !deleteItem) setPendingDelete(null);
  }, [pendingDelete, deleteItem]);

  // While a menu is open, a press outside every tile closes it.
  useEffect(() => {
    if (!openMenu) return;
    const onPointerDown = (event: Event) => {
      const target = event.target;
      if (!(target instanceof Element) || !target.closest(".media-tile")) setOpenMenu(null);
    };
    document.addEventListener("pointerdown", onPointerDown);
    return () => document.removeEventListener("pointerdown", onPointerDown);
  }, [openMenu]);

  const openFile = useCallback(
    (path: string) => {
      setOpenMenu(null);
      void onOpenMedia(path);
    },
    [onOpenMedia],
  );
  const toggleMenu = useCallback((path: string) => setOpenMenu((open) => (open === path ? null : path)), []);
  const closeMenu = useCallback(() => setOpenMenu(null), []);
  const openDetails = details.open;
  const showInfo = useCallback(
    (path: string) => {
      setOpenMenu(null);
      openDetails(path);
    },
    [openDetails],
  );
  const reveal = useCallback(
    (path: string) => {
      setOpenMenu(null);
      void onRevealInFinder(path);
    },
    [onRevealInFinder],
  );
  const askDelete = useCallback((path: string) => {
    setOpenMenu(null);
    setPendingDelete(path);
  }, []);
  const markFailed = useCallback((path: string) => passes.markPreviewFailed(path), [passes]);

  return (
    <aside
      ref={panelRef}
      className="recent-media panel"
      title={mediaDirectoryLabel}
      aria-labelledby="recent-media-title"
      // Takes the focus after a delete that leaves no tile.
      tabIndex={-1}
    >
      <header className="recent-media-header">
        <p className="recent-media-eyebrow section-eyebrow" id="recent-media-title">
          {t("recent.title")}
        </p>
        <div className="recent-media-views" role="group" aria-label={t("recent.viewLabel")}>
          {viewModes.map((mode) => (
            <button
              key={mode}
              type="button"
              className={`recent-media-view-button${mode === viewMode ? " recent-media-view-button-active" : ""}`}
              title={t(`recent.view.${mode}`)}
              aria-pressed={mode === viewMode}
              onClick={() => setViewMode(mode)}
            >
              <span className={`gallery-icon gallery-icon-view-${mode}`} aria-hidden="true" />
            </button>
          ))}
        </div>
      </header>
      <div className="recent-media-toolbar">
        <select
          className="recent-media-filter"
          aria-label={t("recent.filterLabel")}
          value={filter}
          onChange={(event) => setFolderFilter(event.target.value)}
        >
          <option value={allFolders}>{t("recent.filterAll")}</option>
          {folders.map((folder) => (
            <option key={folder} value={folder}>
              {folder}
            </option>
          ))}
        </select>
        <span className="recent-media-count">
          {shown.length === 0 && props.loading
            ? t("common.loading")
            : t(shown.length === 1 ? "recent.fileCountOne" : "recent.fileCount", { count: shown.length })}
        </span>
      </div>
      {shown.length === 0 && props.loading ? (
        <div className="recent-media-empty recent-media-loading" aria-busy="true">
          {[0, 1, 2].map((index) => (
            <div className="recent-media-placeholder" key={index} aria-hidden="true">
              <span className="recent-media-placeholder-picture" />
              <span className="recent-media-placeholder-bar recent-media-placeholder-bar-long" />
              <span className="recent-media-placeholder-bar recent-media-placeholder-bar-short" />
            </div>
          ))}
        </div>
      ) : shown.length === 0 ? (
        <div className="recent-media-empty">
          <p className="recent-media-empty-title">{t("recent.emptyTitle")}</p>
        </div>
      ) : (
        <div className={`recent-media-list recent-media-list-${viewMode}`}>
          {shown.map((item) => (
            <MediaTile
              key={`${item.path}|${item.createdAt}`}
              item={item}
              passes={passes}
              mode={viewMode}
              folder={mediaFolderBucket(item, mediaDirectoryLabel)}
              mediaDirectoryLabel={mediaDirectoryLabel}
              menuOpen={openMenu === item.path}
              onOpen={openFile}
              onToggleMenu={toggleMenu}
              onCloseMenu={closeMenu}
              onInfo={showInfo}
              onReveal={reveal}
              onDelete={askDelete}
              onPictureFailed={markFailed}
            />
          ))}
        </div>
      )}
      {/* The dialogs sit on the page's body: outside the scrolling column and its tooltip. */}
      {details.item
        ? createPortal(
            <MediaInfoModal
              item={details.item}
              previewMeta={detailsPreview}
              fileInfo={details.fileInfo}
              loading={details.loading}
              errorMessage={details.error ? (details.error.pageMessage ?? t("recent.info.loadFailed")) : null}
              locale={locale}
              mediaDirectoryLabel={mediaDirectoryLabel}
              onClose={details.close}
            />,
            document.body,
          )
        : null}
      {deleteItem
        ? createPortal(
            <DeleteMediaConfirm
              item={deleteItem}
              locale={locale}
              onCancel={() => setPendingDelete(null)}
              onConfirm={() => {
                const path = deleteItem.path;
                const index = shown.findIndex((item) => item.path === path);
                setPendingDelete(null);
                void Promise.resolve(onDeleteMedia(path)).finally(() => setEndedDelete({ path, index }));
              }}
            />,
            document.body,
          )
        : null}
    </aside>
  );
}
