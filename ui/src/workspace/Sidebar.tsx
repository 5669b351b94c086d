import { useId, useState, type CSSProperties, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import type { Capabilities, SourceType } from "../bridge/types";
import { keyActions } from "../capture/keymap";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslationKey } from "../i18n/catalogue";
import type { PreviewLook, PreviewState } from "../stores/previewStore";
import { fpsLabel, resolutionLabel, withOriginalMark } from "./format";
import {
  fpsOptionsForSelection,
  isOutputLoading,
  outputNote,
  resolutionOptions,
  selectArrowTarget,
  selectDisabled,
  sliderArrowValue,
  type OutputNote,
} from "./outputOptions";

export interface SidebarProps extends PreviewLook {
  capabilities: Capabilities | null;
  sourceType: SourceType | null;
  hasCurrentSource: boolean;
  previewState: PreviewState;
  // A read of the current source's capabilities is running.
  capabilitiesLoading?: boolean;
  selectedResolution: string;
  selectedFps: number | "";
  onSelectResolution?(resolution: string): void;
  onSelectFps?(fps: number): void;
  onAdjustBrightness?(value: number): void;
  onAdjustContrast?(value: number): void;
  onAdjustSaturation?(value: number): void;
  onToggleGuideGrid?(enabled: boolean): void;
  onToggleCrosshair?(enabled: boolean): void;
  onToggleMirror?(enabled: boolean): void;
}

type CardId = "adjustments" | "output" | "tools";

const noteKeys: Record<Exclude<OutputNote, null>, TranslationKey> = {
  noSource: "sidebar.outputState.noSource",
  loading: "sidebar.outputState.loading",
  noProfiles: "sidebar.outputState.noProfiles",
  unsupported: "sidebar.outputState.unsupported",
};

// Some engines leave a clicked range or select without keyboard focus.
const focusOnPress = (event: MouseEvent<HTMLElement>) => event.currentTarget.focus();

export function Sidebar(props: SidebarProps) {
  const { t } = useI18n();
  const output = {
    hasCurrentSource: props.hasCurrentSource,
    sourceType: props.sourceType,
    capabilities: props.capabilities,
    previewState: props.previewState,
    capabilitiesLoading: props.capabilitiesLoading,
  };
  const loading = isOutputLoading(output);
  const note = outputNote(output);
  const isRtsp = props.sourceType === "rtsp";
  const original = t("sidebar.originalStream");
  const resolutions = resolutionOptions(props.capabilities);
  const rates = fpsOptionsForSelection(props.capabilities, props.selectedResolution);
  const emptyOption = t(loading ? "common.loading" : "sidebar.outputUnavailableOption");

  return (
    <aside className="sidebar panel" aria-label={t("sidebar.label")}>
      <SidebarCard id="adjustments">
        <Slider label={t("sidebar.brightness")} value={props.brightness} onChange={props.onAdjustBrightness} />
        <Slider label={t("sidebar.contrast")} value={props.contrast} onChange={props.onAdjustContrast} />
        <Slider label={t("sidebar.saturation")} value={props.saturation} onChange={props.onAdjustSaturation} />
      </SidebarCard>

      <SidebarCard id="output">
        <OptionSelect
          label={t("sidebar.resolution")}
          options={resolutions}
          value={props.selectedResolution}
          emptyText={emptyOption}
          disabled={selectDisabled(resolutions, props.sourceType)}
          labelOf={(r) =>
            withOriginalMark(resolutionLabel(r), isRtsp && r === props.capabilities?.originalPreviewResolution, original)
          }
          parse={(text) => text}
          onChange={props.onSelectResolution}
        />
        <OptionSelect
          label={t("sidebar.frameRate")}
          options={rates}
          value={props.selectedFps}
          emptyText={emptyOption}
          disabled={selectDisabled(rates, props.sourceType)}
          labelOf={(f) => withOriginalMark(fpsLabel(f), isRtsp && f === props.capabilities?.originalPreviewFps, original)}
          parse={Number}
          onChange={props.onSelectFps}
        />
        {note ? <p className="sidebar-field-note">{t(noteKeys[note])}</p> : null}
      </SidebarCard>

      <SidebarCard id="tools">
        <Toggle
          label={t(keyActions.toggleGuideGrid.labelKey)}
          value={props.guideGridEnabled}
          onChange={props.onToggleGuideGrid}
        />
        <Toggle
          label={t(keyActions.toggleCrosshair.labelKey)}
          value={props.crosshairEnabled}
          onChange={props.onToggleCrosshair}
        />
        <Toggle label={t(keyActions.toggleMirror.labelKey)} value={props.mirrorEnabled} onChange={props.onToggleMirror} />
      </SidebarCard>
    </aside>
  );
}

// A card starts expanded each time the sidebar is mounted.
function SidebarCard({ id, children }: { id: CardId; children: ReactNode }) {
  const { t } = useI18n();
  const [collapsed, setCollapsed] = useState(false);
  const bodyId = `sidebar-card-${id}`;
  return (
    <section className={`sidebar-card sidebar-card-${id}`}>
      <button
        type="button"
        className="section-toggle"
        aria-expanded={!collapsed}
        aria-controls={bodyId}
        onClick={() => setCollapsed((value) => !value)}
      >
        <span className="section-eyebrow">{t(`sidebar.${id}Eyebrow`)}</span>
        <span className="section-title">{t(`sidebar.${id}Title`)}</span>
        <span
          className={collapsed ? "section-collapse-indicator section-collapse-indicator-collapsed" : "section-collapse-indicator"}
          aria-hidden="true"
        />
      </button>
      {collapsed ? null : (
        <div className="sidebar-card-body" id={bodyId}>
          {children}
        </div>
      )}
    </section>
  );
}

// A control of the sidebar; a missing handler disables it.
interface ControlProps<T> {
  label: string;
  value: T;
  onChange?(value: T): void;
}

function Slider({ label, value, onChange }: ControlProps<number>) {
  const id = useId();
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const next = sliderArrowValue(value, event.key);
    if (next === null) return;
    // Called also when the value stays at a bound.
    event.preventDefault();
    onChange?.(next);
  };
  return (
    <div className="sidebar-slider">
      <div className="sidebar-field-head">
        <label className="sidebar-field-label" htmlFor={id}>
          {label}
        </label>
        <span className="sidebar-slider-value">{value}%</span>
      </div>
      <input
        id={id}
        type="range"
        className="sidebar-range"
        min={0}
        max={100}
        step={1}
        value={value}
        disabled={!onChange}
        // The filled part of the track, drawn by the stylesheet.
        style={{ "--range-fill": `${value}%` } as CSSProperties}
        onChange={(event) => onChange?.(Number(event.target.value))}
        onKeyDown={onKeyDown}
        onMouseDown={focusOnPress}
      />
    </div>
  );
}

interface OptionSelectProps<T extends string | number> {
  label: string;
  options: T[];
  value: T | "";
  emptyText: string;
  disabled: boolean;
  labelOf(option: T): string;
  parse(text: string): T;
  onChange?(value: T): void;
}

function OptionSelect<T extends string | number>(props: OptionSelectProps<T>) {
  const id = useId();
  const { options } = props;
  const hasOptions = options.length > 0;
  const onKeyDown = (event: KeyboardEvent<HTMLSelectElement>) => {
    if (!hasOptions) return;
    const current = options.find((option) => option === props.value) ?? options[0];
    const next = selectArrowTarget(options, current, event.key);
    if (next === null) return;
    event.preventDefault();
    props.onChange?.(next);
  };
  return (
    <div className="sidebar-field">
      <label className="sidebar-field-label" htmlFor={id}>
        {props.label}
      </label>
      <div className="select-wrap">
        <select
          id={id}
          className="sidebar-select"
          value={hasOptions ? String(props.value) : ""}
          disabled={props.disabled || !props.onChange}
          onChange={(event) => props.onChange?.(props.parse(event.target.value))}
          onKeyDown={onKeyDown}
          onMouseDown={focusOnPress}
        >
          {hasOptions ? (
            options.map((option) => (
              <option key={String(option)} value={String(option)}>
                {props.labelOf(option)}
              </option>
            ))
          ) : (
            <option value="">{props.emptyText}</option>
          )}
        </select>
        <span className="select-caret" aria-hidden="true" />
      </div>
    </div>
  );
}

function Toggle({ label, value: checked, onChange }: ControlProps<boolean>) {
  return (
    <label className="sidebar-toggle">
      <span className="sidebar-toggle-label">{label}</span>
      <input
        type="checkbox"
        className="toggle-input"
        checked={checked}
        disabled={!onChange}
        onChange={(event) => onChange?.(event.target.checked)}
      />
      <span className={checked ? "toggle toggle-on" : "toggle"} aria-hidden="true">
        <span className="toggle-knob" />
      </span>
    </label>
  );
}
