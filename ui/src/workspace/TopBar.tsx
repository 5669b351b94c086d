import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { RtspHistoryEntry, SourceInfo } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import type { PreviewState } from "../stores/previewStore";
import { DeleteSavedSourceConfirm } from "./DeleteSavedSourceConfirm";
import { statusPillText } from "./format";
import { useMenuKeys } from "./useMenu";

export interface TopBarProps {
  sources: SourceInfo[];
  savedSources: RtspHistoryEntry[];
  selectedSourceId: string;
  layoutMode: number;
  connectedSourceCount: number;
  previewState: PreviewState;
  isWorkspaceFullscreen: boolean;
  loading: boolean;
  onSelectSource?(sourceId: string): void;
  onSelectLayout?(count: number): void;
  onToggleWorkspaceFullscreen?(): void;
  onOpenRtsp?(): void;
  onOpenOnvif?(): void;
  onOpenSettings?(): void;
  // Resolves false when the delete failed; the dialog then stays open for another try.
  onDeleteSavedSource?(sourceId: string): Promise<boolean>;
}

const layouts = [1, 2, 3, 4] as const;

export function TopBar(props: TopBarProps) {
  const { t } = useI18n();
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const pendingEntry = pendingDeleteId
    ? (props.savedSources.find((entry) => entry.sourceId === pendingDeleteId) ?? null)
    : null;

  const confirmDelete = async (sourceId: string) => {
    setDeletingId(sourceId);
    const deleted = (await props.onDeleteSavedSource?.(sourceId)) ?? true;
    setDeletingId(null);
    if (deleted) setPendingDeleteId(null);
  };

  const fullscreenLabel = t("topbar.actionWorkspaceFullscreen");
  const settingsLabel = t("topbar.actionSettings");

  return (
    <header className="topbar">
      <div className="topbar-left">
        <SourcePicker
          sources={props.sources}
          savedSources={props.savedSources}
          selectedSourceId={props.selectedSourceId}
          loading={props.loading}
          onSelectSource={props.onSelectSource}
          onRequestDelete={(id) => setPendingDeleteId(id)}
          onDropPendingDelete={() => setPendingDeleteId(null)}
        />
        <div className={`status-pill status-pill-${props.previewState}`} role="status">
          <span className={`status-dot status-${props.previewState}`} aria-hidden="true" />
          <span className="status-text">{statusPillText(t, props.previewState, props.connectedSourceCount)}</span>
        </div>
      </div>

      <div className="topbar-center">
        <span className="topbar-label" id="topbar-layout-label">
          {t("topbar.layoutLabel")}
        </span>
        <div className="layout-switch" role="group" aria-labelledby="topbar-layout-label">
          {layouts.map((count) => (
            <button
              key={count}
              type="button"
              className={count === props.layoutMode ? "layout-button layout-button-active" : "layout-button"}
              aria-pressed={count === props.layoutMode}
              disabled={!props.onSelectLayout}
              onClick={() => props.onSelectLayout?.(count)}
            >
              {count}
            </button>
          ))}
        </div>
        <button
          type="button"
          className="topbar-icon-button"
          data-workspace-fullscreen=""
          title={fullscreenLabel}
          aria-pressed={props.isWorkspaceFullscreen}
          disabled={!props.onToggleWorkspaceFullscreen}
          onClick={() => props.onToggleWorkspaceFullscreen?.()}
        >
          <span className="topbar-icon topbar-icon-fullscreen" aria-hidden="true" />
        </button>
      </div>

      <div className="topbar-right">
        <div className="topbar-button-group">
          <button
            type="button"
            className="topbar-button topbar-button-primary"
            disabled={!props.onOpenRtsp}
            onClick={() => props.onOpenRtsp?.()}
          >
            <span className="topbar-icon topbar-icon-plus" aria-hidden="true" />
            <span className="topbar-button-label">{t("topbar.actionAddRtsp")}</span>
          </button>
          <button
            type="button"
            className="topbar-button"
            disabled={!props.onOpenOnvif}
            onClick={() => props.onOpenOnvif?.()}
          >
            <span className="topbar-button-label">{t("topbar.actionDiscoverOnvif")}</span>
          </button>
        </div>
        <span className="topbar-divider" aria-hidden="true" />
        <button
          type="button"
          className="topbar-icon-button"
          title={settingsLabel}
          disabled={!props.onOpenSettings}
          onClick={() => props.onOpenSettings?.()}
        >
          <span className="topbar-icon topbar-icon-settings" aria-hidden="true" />
        </button>
      </div>

      {/* On the page's body, beside the other dialogs, so that the page behind it can be
          made inert while it is open. */}
      {pendingEntry
        ? createPortal(
            <DeleteSavedSourceConfirm
              entry={pendingEntry}
              running={deletingId !== null}
              onCancel={() => setPendingDeleteId(null)}
              onConfirm={() => void confirmDelete(pendingEntry.sourceId)}
            />,
            document.body,
          )
        : null}
    </header>
  );
}

interface SourcePickerProps {
  sources: SourceInfo[];
  savedSources: RtspHistoryEntry[];
  selectedSourceId: string;
  loading: boolean;
  onSelectSource?(sourceId: string): void;
  onRequestDelete(sourceId: string): void;
  onDropPendingDelete(): void;
}

function SourcePicker(props: SourcePickerProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const pickerRef = useRef<HTMLDivElement | null>(null);
  const menuKeys = useMenuKeys(open, () => setOpen(false));

  // The outside-press listener exists only while the menu is open.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (pickerRef.current && !pickerRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const selected = props.sources.find((source) => source.id === props.selectedSourceId);
  const savedIds = new Set(props.savedSources.map((entry) => entry.sourceId));
  const groups = [
    { key: "usb", title: t("topbar.sourceGroupUsb"), items: props.sources.filter((s) => s.type === "uvc"), saved: false },
    { key: "saved", title: t("topbar.sourceGroupSaved"), items: props.sources.filter((s) => savedIds.has(s.id)), saved: true },
  ].filter((group) => group.items.length > 0);
  const disabled = props.sources.length === 0 || props.loading;

  // Chosen by a key, the focus goes back to the trigger, as a menu button's does. Chosen
  // by the pointer it leaves the menu for the page, so the capture key and Enter act on
  // the workspace next instead of opening the picker again.
  const choose = (id: string, byKey: boolean) => {
    if (byKey) menuKeys.focusTrigger();
    else (document.activeElement as HTMLElement | null)?.blur();
    setOpen(false);
    props.onDropPendingDelete();
    props.onSelectSource?.(id);
  };

  return (
    <div className="source-picker" ref={pickerRef}>
      <label className="topbar-label" htmlFor="source-trigger">
        {t("topbar.sourceLabel")}
      </label>
      <div className="source-picker-anchor">
        <button
          id="source-trigger"
          ref={menuKeys.triggerRef}
          type="button"
          className={open ? "source-trigger source-trigger-open" : "source-trigger"}
          aria-haspopup="menu"
          aria-expanded={open}
          aria-controls={open ? "source-menu" : undefined}
          disabled={disabled}
          onClick={(event) => {
            menuKeys.noteTriggerClick(event);
            setOpen((value) => !value);
          }}
        >
          <span className={selected ? "source-trigger-text" : "source-trigger-text source-trigger-placeholder"}>
            {selected ? selected.name : t(props.loading ? "topbar.loadingSources" : "topbar.noSource")}
          </span>
          <span className="source-trigger-caret" aria-hidden="true" />
        </button>
        {open ? (
          <div
            id="source-menu"
            ref={menuKeys.menuRef}
            className="source-menu"
            role="menu"
            aria-label={t("topbar.sourceLabel")}
            onKeyDown={menuKeys.onMenuKeyDown}
          >
            {groups.map((group) => (
              <div key={group.key} className="source-menu-group" role="group" aria-label={group.title}>
                <p className="source-menu-group-title" aria-hidden="true">
                  {group.title}
                </p>
                {group.items.map((source) => {
                  const active = source.id === props.selectedSourceId;
                  return (
                    <div
                      key={source.id}
                      className={group.saved ? "topbar-source-row topbar-source-row-saved" : "topbar-source-row"}
                    >
                      <button
                        type="button"
                        role="menuitemradio"
                        tabIndex={-1}
                        aria-checked={active}
                        className={active ? "topbar-source-item topbar-source-item-active" : "topbar-source-item"}
                        onClick={(event) => choose(source.id, event.detail === 0)}
                      >
                        {/* A local camera's dot: plugged in or not. */}
                        {group.saved ? null : (
                          <span
                            className={source.connected ? "source-item-dot source-item-dot-online" : "source-item-dot"}
                            aria-hidden="true"
                          />
                        )}
                        {/* A name cut short shows whole as the tooltip of the name itself. */}
                        <span className="source-item-name" title={source.name}>
                          {source.name}
                        </span>
                      </button>
                      {group.saved ? (
                        <button
                          type="button"
                          role="menuitem"
                          tabIndex={-1}
                          className="topbar-source-delete"
                          title={t("topbar.actionDeleteSavedSourceNamed", { name: source.name })}
                          onClick={() => {
                            menuKeys.focusTrigger();
                            setOpen(false);
                            props.onRequestDelete(source.id);
                          }}
                        >
                          <span className="topbar-icon topbar-icon-trash" aria-hidden="true" />
                        </button>
                      ) : null}
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}
