import { memo, type KeyboardEvent, type MouseEvent } from "react";
import type { MediaItem } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { useMenuKeys } from "../workspace/useMenu";
import { formatDuration, formatTileTime } from "./format";
import type { MediaPasses } from "./mediaPasses";
import { fileNameOf, resolveDurationSec, resolveResolutionLabel, splitFileName, tileTooltip } from "./mediaRules";
import { useMediaFileInfo, useMediaPreview } from "./useMediaPasses";
import { useTilePicture } from "./tilePicture";

export type ViewMode = "large" | "small" | "list";

export interface MediaTileProps {
  item: MediaItem;
  // Where the tile reads its own thumbnail and details.
  passes: MediaPasses;
  mode: ViewMode;
  folder: string;
  mediaDirectoryLabel: string;
  menuOpen: boolean;
  onOpen(path: string): void;
  onToggleMenu(path: string): void;
  onCloseMenu(): void;
  onInfo(path: string): void;
  onReveal(path: string): void;
  onDelete(path: string): void;
  onPictureFailed(path: string): void;
}

// Presses on the menu button and the menu stay there: they never open the file.
const keepInside = (event: MouseEvent) => event.stopPropagation();

// Renders again only when its own props, thumbnail or details change, not on another
// tile's answer.
export const MediaTile = memo(function MediaTile(props: MediaTileProps) {
  const { item, mode, folder, menuOpen } = props;
  const { t, locale } = useI18n();
  const previewMeta = useMediaPreview(props.passes, item.path);
  const info = useMediaFileInfo(props.passes, item.path);
  const resolution = resolveResolutionLabel(item, info);
  const fileName = fileNameOf(item.path);
  const name = splitFileName(fileName);
  const video = item.mediaType === "video";
  const duration = video ? formatDuration(resolveDurationSec(item, info)) : null;
  const picture = previewMeta?.assetUrl && !previewMeta.failed ? previewMeta.assetUrl : null;
  const shown = useTilePicture(picture);

  const menuKeys = useMenuKeys(menuOpen, props.onCloseMenu);
  const open = () => props.onOpen(item.path);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " " || event.key === "Spacebar") {
      event.preventDefault();
      open();
    }
  };

  const menuButton = (
    <button
      ref={menuKeys.triggerRef}
      type="button"
      className="media-tile-menu-button"
      title={t("recent.action.more")}
      aria-haspopup="menu"
      aria-expanded={menuOpen}
      onClick={(event) => {
        keepInside(event);
        menuKeys.noteTriggerClick(event);
        props.onToggleMenu(item.path);
      }}
    >
      <span className="gallery-icon gallery-icon-more" aria-hidden="true" />
    </button>
  );

  const menuEntries = [
    { id: "info", run: props.onInfo },
    { id: "reveal", run: props.onReveal },
    { id: "delete", run: props.onDelete },
  ] as const;
  const choose = (run: (path: string) => void) => (event: MouseEvent) => {
    keepInside(event);
    menuKeys.focusTrigger();
    run(item.path);
  };

  return (
    <div
      className={`media-tile media-tile-${item.mediaType} media-tile-${mode}${menuOpen ? " media-tile-menu-open" : ""}`}
      // A group named by the file rather than a button: it holds the menu button and the menu.
      role="group"
      aria-label={fileName}
      tabIndex={0}
      data-menu-root="true"
      data-path={item.path}
      title={tileTooltip(item.path, props.mediaDirectoryLabel)}
      onClick={open}
      onKeyDown={onKeyDown}
    >
      <div className="media-tile-picture">
        {mode === "list" ? (
          <span className={`gallery-icon gallery-icon-${item.mediaType}`} aria-hidden="true" />
        ) : picture && !shown ? (
          // The picture is being made at the tile's size: its place stays empty meanwhile.
          <span className="media-tile-pending" aria-hidden="true" />
        ) : picture && shown ? (
          // Decoded beside the page's drawing, not in it.
          <img
            src={shown}
            alt={fileName}
            loading="lazy"
            decoding="async"
            onError={() => props.onPictureFailed(item.path)}
          />
        ) : (
          <span className="media-tile-fallback">
            <span className={`gallery-icon gallery-icon-${item.mediaType}`} aria-hidden="true" />
            <span>{t(video ? "recent.thumbFallback.video" : "recent.thumbFallback.image")}</span>
          </span>
        )}
        {mode !== "list" ? <span className="media-tile-caption">{folder || fileName}</span> : null}
        {video ? <span className="media-tile-play" aria-hidden="true" /> : null}
        {duration && mode !== "small" ? <span className="media-tile-duration">{duration}</span> : null}
        {mode !== "list" ? menuButton : null}
      </div>
      <div className="media-tile-body">
        <div className="media-tile-row">
          <span className="media-tile-name" title={item.path}>
            {/* Cut in the middle: the time and the extension stay in view. */}
            <span className="media-tile-name-head">{name.head}</span>
            <span className="media-tile-name-tail">
              <span dir="ltr">{name.tail}</span>
            </span>
          </span>
          <span className="media-tile-time">{formatTileTime(item.createdAt, locale)}</span>
          {mode === "large" && resolution ? <span className="media-tile-resolution">{resolution}</span> : null}
          {mode === "list" ? menuButton : null}
        </div>
        {mode !== "large" ? (
          <div className="media-tile-row media-tile-tags">
            {mode === "list" ? <span className="media-tag media-tag-folder">{folder}</span> : null}
            {resolution ? <span className="media-tag media-tag-resolution">{resolution}</span> : null}
            {duration ? <span className="media-tag media-tag-duration">{duration}</span> : null}
          </div>
        ) : null}
      </div>
      {menuOpen ? (
        <div
          ref={menuKeys.menuRef}
          className="media-tile-menu"
          role="menu"
          aria-label={t("recent.action.more")}
          onKeyDown={menuKeys.onMenuKeyDown}
        >
          {menuEntries.map(({ id, run }) => (
            <button
              key={id}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className={id === "delete" ? "media-tile-menu-item media-tile-menu-item-danger" : "media-tile-menu-item"}
              onClick={choose(run)}
            >
              <span className={`gallery-icon gallery-icon-${id}`} aria-hidden="true" />
              {t(`recent.action.${id}`)}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
});
