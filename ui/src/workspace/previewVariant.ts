import type { TranslationKey } from "../i18n/catalogue";
import type { PreviewState } from "../stores/previewStore";

// What one slot shows: the live picture, or a card that says why there is none.

export type PreviewVariantId =
  | "no_camera"
  | "loading"
  | "connecting"
  | "ready"
  | "permission_denied"
  | "rtsp_timeout"
  | "rtsp_connection_failed"
  | "device_disconnected"
  | "failed";

export type PreviewTone = "neutral" | "accent" | "warning" | "danger";
export type PreviewIcon = "camera" | "lock" | "disconnect" | "signal" | "spark";

export interface PreviewVariant {
  id: PreviewVariantId;
  label: string;
  title: string;
  body: string;
  tone: PreviewTone;
  icon: PreviewIcon;
  showLiveLayer: boolean;
  showRetry: boolean;
  // None: the card's main button reads common.retryConnection.
  primaryActionLabel: string | null;
  // The permission card offers the system's camera settings before its retry.
  showCameraSettings: boolean;
  helper: string | null;
}

// Error codes come before "disconnected" and "failed": a failed RTSP connect whose
// error is a timeout shows the timeout card, and a network camera that stopped sending
// shows the unreachable camera's card, not the local device's.
// An empty slot before the start-up lists came says it is loading, not that nothing is there.
export function choosePreviewVariant(previewState: PreviewState, errorCode?: string | null, loading = false): PreviewVariantId {
  if (previewState === "ready") return "ready";
  if (previewState === "connecting") return "connecting";
  if (errorCode === "CAMERA_PERMISSION_DENIED") return "permission_denied";
  if (errorCode === "RTSP_TIMEOUT") return "rtsp_timeout";
  if (errorCode === "RTSP_CONNECTION_FAILED" || errorCode === "CAMERA_STREAM_STALLED") return "rtsp_connection_failed";
  if (previewState === "disconnected" || errorCode === "CAMERA_DEVICE_LOST") return "device_disconnected";
  if (previewState === "failed") return "failed";
  return loading ? "loading" : "no_camera";
}

interface VariantLook {
  tone: PreviewTone;
  icon: PreviewIcon;
  // The card's main action, or none for a card without an action row.
  action: TranslationKey | null;
  helper: boolean;
}

const looks: Record<PreviewVariantId, VariantLook> = {
  connecting: { tone: "accent", icon: "signal", action: null, helper: true },
  permission_denied: { tone: "danger", icon: "lock", action: "common.retryConnection", helper: true },
  device_disconnected: { tone: "warning", icon: "disconnect", action: "common.reconnect", helper: true },
  rtsp_timeout: { tone: "warning", icon: "signal", action: "common.reconnect", helper: true },
  rtsp_connection_failed: { tone: "warning", icon: "signal", action: "common.reconnect", helper: true },
  failed: { tone: "danger", icon: "camera", action: "common.retryConnection", helper: true },
  ready: { tone: "accent", icon: "spark", action: null, helper: false },
  no_camera: { tone: "neutral", icon: "camera", action: "preview.action.openSource", helper: true },
  loading: { tone: "neutral", icon: "camera", action: null, helper: false },
};

type VariantText = "label" | "title" | "body" | "body_selected" | "helper" | "helper_selected";

export function variantTextKey(id: PreviewVariantId, part: VariantText): TranslationKey {
  return `preview.variant.${id}.${part}` as TranslationKey;
}

export function describePreviewVariant(
  id: PreviewVariantId,
  t: (key: TranslationKey) => string,
  hasSelectedSource: boolean,
): PreviewVariant {
  const look = looks[id];
  // An empty slot has nothing to open: its card has no actions.
  const selectedEmpty = id === "no_camera" && hasSelectedSource;
  const showRetry = look.action !== null && (id !== "no_camera" || hasSelectedSource);
  return {
    id,
    label: t(variantTextKey(id, "label")),
    title: t(variantTextKey(id, "title")),
    body: t(variantTextKey(id, selectedEmpty ? "body_selected" : "body")),
    tone: look.tone,
    icon: look.icon,
    showLiveLayer: id === "ready",
    showRetry,
    primaryActionLabel: showRetry && look.action ? t(look.action) : null,
    showCameraSettings: id === "permission_denied",
    helper: look.helper ? t(variantTextKey(id, selectedEmpty ? "helper_selected" : "helper")) : null,
  };
}
