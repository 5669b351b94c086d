import { useCallback, useEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import type { PreviewMode } from "../bridge/types";
import { keyActions } from "../capture/keymap";
import { useFocusHandOff } from "../dialogs/useFocusHandOff";
import { useI18n } from "../i18n/I18nProvider";
import type { PreviewLook, PreviewState } from "../stores/previewStore";
import type { RecordingState } from "../stores/recordingStore";
import { adjustmentFilter, formatClock, formatMeasuredFps, slotErrorLines } from "./format";
import { useDrawnArea } from "./pictureArea";
import { choosePreviewVariant, describePreviewVariant, type PreviewVariant } from "./previewVariant";
import { useLiveVideo } from "./useLiveVideo";
import { useRelayViewer } from "./useRelayViewer";

export interface PreviewStageProps extends PreviewLook {
  embedded?: boolean;
  previewState: PreviewState;
  previewMode: PreviewMode;
  sourceName: string;
  hasSelectedSource: boolean;
  // The start-up lists have not come yet.
  loading?: boolean;
  previewFrameSrc?: string | null;
  previewStreamUrl?: string | null;
  previewStream?: MediaStream | null;
  previewErrorCode?: string | null;
  previewErrorMessage?: string | null;
  recordingState: RecordingState;
  recordingDurationSec: number;
  // A scheduled start is waiting (state "starting", no start running yet).
  recordingScheduled?: boolean;
  // The page's one recording runs on another slot's camera: this slot's record button
  // is that recording's stop and names it, since nothing can start here meanwhile.
  recordingElsewhere?: { name: string; state: RecordingState } | null;
  // A finished recording the core could not store waits with the page: the record
  // button's press stores it, and says so.
  recordingKept?: boolean;
  isPreviewFullscreen: boolean;
  // A missing handler disables its button.
  onRetryConnection?(): void;
  onClosePreview?(): void;
  onTakeSnapshot?(): void;
  onToggleRecording?(): void;
  onToggleFullscreen?(): void;
  onToggleMode?(): void;
  onOpenCameraSettings?(): void;
}

export function PreviewStage(props: PreviewStageProps) {
  const { t } = useI18n();
  const variantId = choosePreviewVariant(
    props.previewState,
    props.previewErrorCode,
    Boolean(props.loading) && !props.hasSelectedSource,
  );
  const variant = describePreviewVariant(variantId, t, props.hasSelectedSource);
  const stream = props.previewStream ?? null;
  // A relay stream that is connecting is loaded out of sight under the card, so that its
  // first picture (which settles the connect) is the one shown when the slot turns ready;
  // so is the one tried again for a camera that stopped sending, whose first picture
  // brings the slot back.
  const relayPending =
    (props.previewState === "connecting" || props.previewState === "disconnected") &&
    !stream &&
    Boolean(props.previewStreamUrl);
  const videoRef = useRef<HTMLVideoElement | null>(null);
  // Only the page's own stream is measured; a picture drawn from a URL has no rate.
  const measuredFps = useLiveVideo(videoRef, stream, variant.showLiveLayer);
  const shownFps = stream ? measuredFps : null;
  const showSourceChip = props.hasSelectedSource && props.sourceName !== "";

  const stageClass = [
    "preview-stage",
    `preview-stage-${props.previewState}`,
    `preview-stage-${variant.id}`,
    props.isPreviewFullscreen ? "preview-stage-fullscreen" : "",
  ]
    .filter(Boolean)
    .join(" ");

  // The stage's buttons leave when its card comes (a camera that fails) and the card's
  // when the picture comes back: a focus they held goes to the card's first button, or
  // to the slot.
  const root = useRef<HTMLElement | null>(null);
  const nextFocus = useCallback(() => {
    const stage = root.current;
    return (
      stage?.querySelector<HTMLElement>(".preview-surface button:not(:disabled)") ??
      stage?.closest<HTMLElement>(".workspace-slot") ??
      null
    );
  }, []);
  useFocusHandOff(root, variant.id, nextFocus);

  return (
    <section ref={root} className={props.embedded ? "preview panel preview-embedded" : "preview panel"}>
      <div className={stageClass}>
        {variant.showLiveLayer && props.guideGridEnabled ? <div className="preview-grid" aria-hidden="true" /> : null}
        <div className="preview-stage-sheen" aria-hidden="true" />
        {/* The live frame keeps its place from connecting to ready: its relay image is
            not mounted again, since the relay serves one viewer. */}
        {variant.showLiveLayer || relayPending ? (
          <LiveFrame
            {...props}
            pending={!variant.showLiveLayer}
            videoRef={videoRef}
            measuredFps={shownFps}
            showSourceChip={showSourceChip}
          />
        ) : null}
        {variant.showLiveLayer ? <StageActions {...props} /> : null}
        {/* A recording goes on while its camera's picture is lost (a network camera that
            stopped sending): its stop stays at hand, with nothing else to take. */}
        {!variant.showLiveLayer && props.recordingState === "recording" && !props.recordingElsewhere ? (
          <StageActions {...props} onTakeSnapshot={undefined} />
        ) : null}
        {/* Every card a slot shows (a time-out, a lost camera) is read out as it appears,
            with no dialog to carry it: the region stays while cards come and go. */}
        <div className="preview-surface-region" aria-live="polite" aria-atomic="true">
          {variant.showLiveLayer ? null : <SurfaceCard {...props} variant={variant} showSourceChip={showSourceChip} />}
        </div>
      </div>
    </section>
  );
}

interface LiveFrameProps extends PreviewStageProps {
  pending: boolean;
  videoRef: RefObject<HTMLVideoElement | null>;
  measuredFps: number | null;
  showSourceChip: boolean;
}

function LiveFrame(props: LiveFrameProps) {
  const { t } = useI18n();
  const mode = props.previewMode;
  const recording = props.recordingState === "recording";
  const pictureClass = [
    "preview-live-image",
    `preview-live-image-${mode}`,
    props.mirrorEnabled ? "preview-live-image-mirrored" : "",
  ]
    .filter(Boolean)
    .join(" ");
  // A fitted picture's element takes its drawn area only, so that a frame (and an
  // adjustment's filter over it) is not drawn over the letterbox bars as well.
  const [pictureElement, setPictureElement] = useState<HTMLImageElement | HTMLVideoElement | null>(null);
  const { videoRef } = props;
  const videoElement = useCallback(
    (element: HTMLVideoElement | null) => {
      videoRef.current = element;
      setPictureElement(element);
    },
    [videoRef],
  );
  const drawn = useDrawnArea(pictureElement, mode === "fit");
  const style: CSSProperties = {
    filter: adjustmentFilter(props.brightness, props.contrast, props.saturation),
    ...(drawn ? { width: `${drawn.width}px`, height: `${drawn.height}px` } : {}),
  };
  const modeLabel = t(mode === "fit" ? "preview.mode.fill" : "preview.mode.fit");
  const fullscreenLabel = t(props.isPreviewFullscreen ? "preview.action.exitFullscreen" : keyActions.toggleFullscreen.labelKey);
  const closeLabel = t("common.close");

  let picture;
  if (props.previewStream) {
    picture = <video ref={videoElement} className={pictureClass} style={style} autoPlay muted playsInline />;
  } else if (props.previewStreamUrl) {
    picture = (
      <RelayImage
        url={props.previewStreamUrl}
        className={pictureClass}
        style={style}
        alt={props.sourceName}
        onElement={setPictureElement}
      />
    );
  } else if (props.previewFrameSrc) {
    picture = <img ref={setPictureElement} className={pictureClass} style={style} src={props.previewFrameSrc} alt={props.sourceName} />;
  } else {
    picture = <div className={`${pictureClass} preview-live-image-fallback`} style={style} aria-hidden="true" />;
  }

  return (
    <div className={props.pending ? "preview-live-frame preview-live-frame-pending" : "preview-live-frame"}>
      <div className={`preview-live-content preview-live-content-${mode}`}>
        {props.measuredFps !== null || recording ? (
          <div className="preview-hud preview-hud-top">
            {props.measuredFps !== null ? (
              <span className="preview-hud-chip preview-hud-chip-fps" title={t("preview.hud.actualFps")}>
                <span className="preview-hud-caption">{t("preview.hud.actualFpsShort")}</span>
                <span className="preview-hud-value">{formatMeasuredFps(props.measuredFps)}</span>
              </span>
            ) : null}
            {recording ? (
              <span className="preview-hud-chip preview-hud-chip-recording">
                <span className="preview-hud-dot" aria-hidden="true" />
                <span className="preview-hud-value">{formatClock(props.recordingDurationSec)}</span>
              </span>
            ) : null}
          </div>
        ) : null}
        {props.showSourceChip ? (
          <span className="preview-source-chip" title={props.sourceName}>
            {props.sourceName}
          </span>
        ) : null}
        <div className="preview-stage-toolbar" role="toolbar" aria-label={props.sourceName}>
          <OverlayButton
            label={modeLabel}
            icon={`stage-icon-mode-${mode === "fit" ? "fill" : "fit"}`}
            onClick={props.onToggleMode}
          />
          <OverlayButton
            label={fullscreenLabel}
            icon={props.isPreviewFullscreen ? "stage-icon-exit-fullscreen" : "stage-icon-fullscreen"}
            onClick={props.onToggleFullscreen}
          />
          <OverlayButton label={closeLabel} icon="stage-icon-close" onClick={props.onClosePreview} />
        </div>
        {picture}
        {props.crosshairEnabled ? <div className="preview-crosshair" aria-hidden="true" /> : null}
      </div>
    </div>
  );
}

// The core's relay stream drawn as an image. The engine gives such an image one load
// event (its first picture) and an error only when the stream fails before any; a
// stream that breaks off later leaves the image without a picture, which is looked
// for once a second, as is a picture that changed its size.
interface RelayImageProps {
  url: string;
  className: string;
  style: CSSProperties;
  alt: string;
  onElement(element: HTMLImageElement | null): void;
}

function RelayImage({ url, className, style, alt, onElement }: RelayImageProps) {
  const viewer = useRelayViewer(url);
  const src = viewer.src ?? undefined;
  const ref = useRef<HTMLImageElement | null>(null);
  const element = useCallback(
    (image: HTMLImageElement | null) => {
      ref.current = image;
      onElement(image);
    },
    [onElement],
  );
  // Set by the load event too: a stream that breaks off within a second of its first
  // picture is never seen with one by the check below.
  const shown = useRef(false);
  useEffect(() => {
    const image = ref.current;
    if (!image) return;
    shown.current = false;
    // A camera whose picture size changes brings pictures of another size in the same stream.
    let size = "";
    const timer = setInterval(() => {
      if (image.naturalWidth > 0) {
        shown.current = true;
        const now = `${image.naturalWidth}x${image.naturalHeight}`;
        if (size && now !== size) viewer.onResized();
        size = now;
      } else if (shown.current) {
        clearInterval(timer);
        viewer.onEnded();
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [viewer]);
  const loaded = () => {
    shown.current = true;
    viewer.onFrame();
  };
  return <img ref={element} className={className} style={style} src={src} alt={alt} onLoad={loaded} onError={viewer.onEnded} />;
}

// A missing handler disables the button.
function OverlayButton({ label, icon, onClick }: { label: string; icon: string; onClick?(): void }) {
  return (
    <button
      type="button"
      className="stage-overlay-button"
      title={label}
      disabled={!onClick}
      onClick={() => onClick?.()}
    >
      <span className={`stage-icon ${icon}`} aria-hidden="true" />
    </button>
  );
}

// While a recording starts or stops the two buttons wait: they stay focusable (a
// disabled button would drop the keyboard focus) and a press does nothing.
function StageActions(props: PreviewStageProps) {
  const { t } = useI18n();
  const busy = props.recordingState === "starting" || props.recordingState === "stopping";
  // While a scheduled start waits, the record button is its cancel.
  const scheduled = props.recordingState === "starting" && props.recordingScheduled === true;
  const recording = props.recordingState === "recording";
  const elsewhere = props.recordingElsewhere ?? null;
  // Another camera's recording is stopped from here only while it records; while it
  // starts or stops the button waits.
  const recordBusy = elsewhere ? elsewhere.state !== "recording" : busy && !scheduled;
  const snapshotLabel = t(keyActions.capture.labelKey);
  const recordTitle = elsewhere
    ? t("bottom.action.stopRecordOf", { name: elsewhere.name })
    : t(
        scheduled
          ? "bottom.action.cancelScheduledRecord"
          : recording
            ? "bottom.action.stopRecord"
            : props.recordingKept
              ? "bottom.action.storeKeptRecording"
              : "bottom.action.record",
      );
  const recordClass = ["stage-action-button", "stage-action-button-record", recording || elsewhere ? "stage-action-button-recording" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div className="preview-stage-actions">
      <button
        type="button"
        className="stage-action-button stage-action-button-secondary"
        disabled={!props.onTakeSnapshot}
        aria-disabled={busy || undefined}
        onClick={() => {
          if (!busy) props.onTakeSnapshot?.();
        }}
      >
        <span className="stage-icon stage-icon-snapshot" aria-hidden="true" />
        <ActionLabel text={snapshotLabel} />
      </button>
      <button
        type="button"
        className={recordClass}
        aria-label={elsewhere ? recordTitle : undefined}
        disabled={!props.onToggleRecording}
        aria-disabled={recordBusy || undefined}
        onClick={() => {
          if (!recordBusy) props.onToggleRecording?.();
        }}
      >
        <span className="stage-icon stage-icon-record" aria-hidden="true" />
        {elsewhere ? (
          <>
            {/* The camera's name stays readable when a narrow slot cuts the label. */}
            <span className="stage-action-label" title={recordTitle}>
              {t("bottom.action.stopRecord")}
            </span>
            <span className="stage-action-owner">{elsewhere.name}</span>
          </>
        ) : (
          <ActionLabel text={recordTitle} />
        )}
        {/* The clock stays whole when a narrow slot cuts the label. It is left out of the
            button's name, which would otherwise change (and be read again) every second;
            the head-up display's chip carries it. */}
        {recording ? (
          <span className="stage-action-clock" aria-hidden="true">
            {" "}
            {formatClock(props.recordingDurationSec)}
          </span>
        ) : null}
      </button>
    </div>
  );
}

// A label the bar may cut carries its whole text as its tooltip. On the label rather
// than the button: a button's title equal to its name is read out twice.
function ActionLabel({ text }: { text: string }) {
  return (
    <span className="stage-action-label" title={text}>
      {text}
    </span>
  );
}

interface SurfaceCardProps extends PreviewStageProps {
  variant: PreviewVariant;
  showSourceChip: boolean;
}

function SurfaceCard({ variant, showSourceChip, ...props }: SurfaceCardProps) {
  const { locale, t } = useI18n();
  const explained = variant.id === "rtsp_timeout" || variant.id === "rtsp_connection_failed";
  const error = props.previewErrorMessage
    ? slotErrorLines(locale, props.previewErrorCode, props.previewErrorMessage, explained)
    : null;
  return (
    <div className={`preview-surface preview-surface-${variant.tone} preview-surface-centered`}>
      {showSourceChip ? (
        <span className="preview-source-chip preview-source-chip-surface" title={props.sourceName}>
          {props.sourceName}
        </span>
      ) : null}
      <span className={`surface-icon surface-icon-${variant.icon}`} aria-hidden="true" />
      <p className="surface-label">{variant.label}</p>
      <h2 className="surface-title">{variant.title}</h2>
      <p className="surface-body">{variant.body}</p>
      {variant.helper ? <p className="preview-helper">{variant.helper}</p> : null}
      {error?.sentence ? <p className="preview-helper preview-error-message">{error.sentence}</p> : null}
      {error?.detail ? <p className="preview-helper preview-error-detail">{error.detail}</p> : null}
      {variant.showRetry ? (
        <div className="preview-actions">
          {variant.showCameraSettings ? (
            <button
              type="button"
              className="button button-secondary"
              disabled={!props.onOpenCameraSettings}
              onClick={() => props.onOpenCameraSettings?.()}
            >
              {t("common.openCameraSettings")}
            </button>
          ) : null}
          <button
            type="button"
            className="button button-primary"
            disabled={!props.onRetryConnection}
            onClick={() => props.onRetryConnection?.()}
          >
            {variant.primaryActionLabel ?? t("common.retryConnection")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
