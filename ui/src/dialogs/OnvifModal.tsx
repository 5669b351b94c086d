import type { OnvifDiscoveryDevice } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { DialogFrame } from "./DialogFrame";
import { busyButton, Helper, InlineError } from "./formParts";

export interface OnvifModalProps {
  devices: OnvifDiscoveryDevice[];
  isScanning: boolean;
  errorMessage: string | null;
  onClose(): void;
  onScan(): void;
  onUseDevice(device: OnvifDiscoveryDevice): void;
}

// Every text of a device comes from the network and is shown as text only.
export function OnvifModal(props: OnvifModalProps) {
  const { devices, isScanning, errorMessage, onClose, onScan, onUseDevice } = props;
  const { t } = useI18n();
  const showEmpty = !isScanning && !errorMessage && devices.length === 0;
  const found = isScanning || errorMessage ? 0 : devices.length;

  return (
    <DialogFrame
      kind="rtsp"
      labelledBy="onvif-modal-title"
      eyebrow={t("topbar.actionDiscoverOnvif")}
      title={t("onvifModal.title")}
      subtitle={t("onvifModal.subtitle")}
      onCancel={onClose}
      footer={
        <button type="button" className="button button-secondary" onClick={onClose}>
          {t("common.close")}
        </button>
      }
    >
      <div className="onvif-toolbar">
        <button type="button" className="button button-primary" {...busyButton(isScanning, onScan)}>
          {isScanning ? t("onvifModal.scanning") : t("onvifModal.rescan")}
        </button>
      </div>
      <Helper>{t("onvifModal.helper")}</Helper>
      {/* The scan's state is read out as it changes; the region is there from the start,
          since one mounted with its text is skipped by many screen readers. */}
      <div className={showEmpty || errorMessage ? "onvif-status" : "onvif-status onvif-status-bare"} role="status">
        {isScanning ? <p className="visually-hidden">{t("onvifModal.scanning")}</p> : null}
        <InlineError message={errorMessage} inRegion />
        {showEmpty ? (
          <div className="onvif-empty">
            <p className="onvif-empty-title">{t("onvifModal.emptyTitle")}</p>
            <p className="modal-helper">{t("onvifModal.emptyBody")}</p>
          </div>
        ) : null}
        {found > 0 ? (
          <p className="visually-hidden">{t(found === 1 ? "onvifModal.foundCountOne" : "onvifModal.foundCount", { count: found })}</p>
        ) : null}
      </div>
      {showEmpty ? null : (
        <ul className="onvif-device-list">
          {devices.map((device) => (
            <li key={device.id} className="onvif-device-row">
              <div className="onvif-device-text">
                <p className="onvif-device-line">
                  <span className="onvif-device-name">{device.displayName}</span>
                  <span className="onvif-device-host">{device.host}</span>
                </p>
                <p className="onvif-device-url" title={device.serviceUrl}>
                  {device.serviceUrl}
                </p>
                <p className="onvif-device-url" title={device.suggestedRtspUrl}>
                  {device.suggestedRtspUrl}
                </p>
              </div>
              <button
                type="button"
                className="button button-secondary"
                onClick={() => onUseDevice(device)}
              >
                {t("onvifModal.useForRtsp")}
              </button>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}
