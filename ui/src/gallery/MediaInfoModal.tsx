import type { ReactNode } from "react";
import type { MediaFileInfo, MediaItem } from "../bridge/types";
import type { Locale } from "../i18n/catalogue";
import { useI18n } from "../i18n/I18nProvider";
import { DialogFrame } from "../dialogs/DialogFrame";
import { formatCapturedAt, formatDuration, formatFileSize, mediaKindLabel } from "./format";
import type { MediaPreviewMeta } from "./mediaPasses";
import {
  fileNameOf,
  folderPathOf,
  mediaFolderBucket,
  resolveDurationSec,
  resolveResolutionLabel,
} from "./mediaRules";

export interface MediaInfoModalProps {
  item: MediaItem;
  previewMeta: MediaPreviewMeta | undefined;
  fileInfo: MediaFileInfo | undefined;
  loading: boolean;
  errorMessage: string | null;
  locale: Locale;
  mediaDirectoryLabel: string;
  onClose(): void;
}

interface Row {
  label: string;
  value: string | null;
  long?: boolean;
}

function Section({ title, rows, unavailable }: { title: string; rows: Row[]; unavailable: string }) {
  return (
    <section className="media-info-section">
      <h3 className="media-info-section-title section-eyebrow">{title}</h3>
      <dl className="media-info-rows">
        {rows.map((row) => (
          <div className="media-info-row" key={row.label}>
            <dt>{row.label}</dt>
            <dd className={row.long ? "media-info-value-long" : undefined}>{row.value || unavailable}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

export function MediaInfoModal(props: MediaInfoModalProps) {
  const { item, previewMeta, fileInfo, loading, errorMessage, locale, mediaDirectoryLabel } = props;
  const { t } = useI18n();
  const { onClose } = props;
  const unavailable = t("recent.info.unavailable");
  const video = item.mediaType === "video";
  const fileName = fileInfo?.fileName || fileNameOf(item.path);
  const folder = fileInfo?.directoryPath || folderPathOf(item.path, mediaDirectoryLabel);
  const typeLabel = t(video ? "recent.mediaType.video" : "recent.mediaType.image");
  const kind = fileInfo?.kind ? mediaKindLabel(fileInfo.kind, t) : typeLabel;
  const resolution = resolveResolutionLabel(item, fileInfo);
  const duration = video ? formatDuration(resolveDurationSec(item, fileInfo)) : null;
  const extension = fileInfo?.extension ? fileInfo.extension.toUpperCase() : null;
  const picture = previewMeta?.assetUrl && !previewMeta.failed ? previewMeta.assetUrl : null;
  const chips: ReactNode[] = [kind, resolution, duration, extension]
    .filter((chip): chip is string => !!chip)
    .map((chip, index) => (
      <span className="media-chip" key={`${index}-${chip}`}>
        {chip}
      </span>
    ));

  const media: Row[] = [
    { label: t("recent.info.type"), value: kind },
    { label: t("recent.info.resolution"), value: resolution },
  ];
  if (video) {
    media.push(
      { label: t("recent.info.duration"), value: duration },
      { label: t("recent.info.codecs"), value: fileInfo?.codecs?.join(", ") || null },
      { label: t("recent.info.colorProfile"), value: fileInfo?.colorProfile || null },
    );
  }
  media.push({ label: t("recent.info.size"), value: formatFileSize(fileInfo?.fileSizeBytes) });

  const file: Row[] = [
    { label: t("recent.info.name"), value: fileName },
    { label: t("recent.info.extension"), value: extension },
    { label: t("recent.info.capturedAt"), value: formatCapturedAt(fileInfo?.createdAt || item.createdAt, locale) },
    { label: t("recent.info.modifiedAt"), value: formatCapturedAt(fileInfo?.modifiedAt, locale) },
    {
      label: t("recent.info.source"),
      value: item.sourceBucket?.trim() || mediaFolderBucket(item, mediaDirectoryLabel),
    },
  ];
  const location: Row[] = [
    { label: t("recent.info.folder"), value: folder, long: true },
    { label: t("recent.info.path"), value: fileInfo?.path || item.path, long: true },
  ];

  return (
    <DialogFrame
      kind="media-info"
      labelledBy="media-info-title"
      title={t("recent.info.title")}
      onCancel={onClose}
    >
      <div className="media-info-hero">
        <div className="media-info-picture">
          {picture ? (
            <img src={picture} alt={fileName} />
          ) : (
            <div className="media-info-picture-empty">{unavailable}</div>
          )}
          <span className="media-info-type">{typeLabel}</span>
        </div>
        <div className="media-info-summary">
          <p className="media-info-name">{fileName}</p>
          <p className="media-info-captured">{formatCapturedAt(item.createdAt, locale) ?? unavailable}</p>
          <div className="media-info-chips">{chips}</div>
        </div>
      </div>
      {loading ? <p className="media-info-loading">{t("common.loading")}</p> : null}
      {errorMessage ? (
        <div className="alert-strip media-info-error" role="alert">
          {errorMessage}
        </div>
      ) : null}
      <Section title={t("recent.info.section.media")} rows={media} unavailable={unavailable} />
      <Section title={t("recent.info.section.file")} rows={file} unavailable={unavailable} />
      <Section title={t("recent.info.section.location")} rows={location} unavailable={unavailable} />
    </DialogFrame>
  );
}
