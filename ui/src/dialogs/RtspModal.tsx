import { useState, type FormEvent } from "react";
import type { RtspHistoryEntry } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import type { RtspConnectRequest } from "../workspace/controller";
import { DialogFrame } from "../workspace/DialogFrame";
import type { RtspDraft } from "../workspace/workspaceStore";
import { Field, FieldRow, Helper, InlineError } from "./formParts";
import {
  blurNameField,
  chooseSavedSource,
  fieldsFromDraft,
  newSourceValue,
  normalizeIntoUrlField,
  submitRtspFields,
  type RtspFields,
} from "./rtspForm";
import { useFocusTrap } from "./useFocusTrap";

export interface RtspModalProps {
  savedSources: RtspHistoryEntry[];
  initialDraft: RtspDraft | null;
  isSubmitting: boolean;
  errorMessage: string | null;
  onClose(): void;
  onSubmit(request: RtspConnectRequest): void;
}

const formId = "rtsp-modal-form";

export function RtspModal(props: RtspModalProps) {
  const { savedSources, initialDraft, isSubmitting, errorMessage, onClose, onSubmit } = props;
  const { t } = useI18n();
  const panelRef = useFocusTrap(true);
  const [fields, setFields] = useState<RtspFields>(() => fieldsFromDraft(initialDraft));
  const [ownError, setOwnError] = useState<string | null>(null);

  const edit = (patch: Partial<RtspFields>) => setFields((current) => ({ ...current, ...patch }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const outcome = submitRtspFields(fields);
    setFields(outcome.fields);
    if (outcome.kind === "invalid") {
      setOwnError(t("rtspModal.requiredUrl"));
      return;
    }
    setOwnError(null);
    onSubmit(outcome.request);
  };

  const footer = (
    <>
      <button type="button" className="button button-secondary" onClick={onClose}>
        {t("common.cancel")}
      </button>
      <button type="submit" form={formId} className="button button-primary" disabled={isSubmitting}>
        {isSubmitting ? t("common.loading") : t("rtspModal.connect")}
      </button>
    </>
  );

  return (
    <DialogFrame
      kind="rtsp"
      labelledBy="rtsp-modal-title"
      eyebrow={t("topbar.actionAddRtsp")}
      title={t("rtspModal.title")}
      subtitle={t("rtspModal.subtitle")}
      closeLabel={t("common.close")}
      onCancel={onClose}
      panelRef={panelRef}
      footer={footer}
    >
      <form id={formId} className="modal-form" onSubmit={submit} noValidate>
        <Field label={t("rtspModal.savedSourceLabel")} htmlFor="rtsp-saved-source">
          <select
            id="rtsp-saved-source"
            name="rtsp-saved-source"
            value={fields.savedSourceId}
            onChange={(event) => setFields(chooseSavedSource(event.target.value, savedSources))}
          >
            <option value={newSourceValue}>{t("rtspModal.savedSourceNew")}</option>
            {savedSources.map((entry) => (
              <option key={entry.sourceId} value={entry.sourceId}>
                {entry.displayName}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("rtspModal.nameLabel")} htmlFor="rtsp-display-name">
          <input
            id="rtsp-display-name"
            name="rtsp-display-name"
            type="text"
            autoComplete="off"
            placeholder={t("rtspModal.namePlaceholder")}
            value={fields.displayName}
            onChange={(event) => edit({ displayName: event.target.value })}
            onBlur={() => {
              const moved = blurNameField(fields);
              setFields(moved.fields);
              if (moved.clearError) setOwnError(null);
            }}
          />
        </Field>
        <Field label={t("rtspModal.urlLabel")} htmlFor="rtsp-url">
          <input
            id="rtsp-url"
            name="rtsp-url"
            type="url"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder={t("rtspModal.urlPlaceholder")}
            value={fields.url}
            onChange={(event) => edit({ url: event.target.value })}
            onBlur={() => setFields(normalizeIntoUrlField(fields, fields.url))}
          />
        </Field>
        <FieldRow>
          <Field label={t("rtspModal.usernameLabel")} htmlFor="rtsp-username">
            <input
              id="rtsp-username"
              name="rtsp-username"
              type="text"
              autoComplete="off"
              placeholder={t("rtspModal.usernamePlaceholder")}
              value={fields.username}
              onChange={(event) => edit({ username: event.target.value })}
            />
          </Field>
          <Field label={t("rtspModal.passwordLabel")} htmlFor="rtsp-password">
            <input
              id="rtsp-password"
              name="rtsp-password"
              type="password"
              autoComplete="off"
              placeholder={t("rtspModal.passwordPlaceholder")}
              value={fields.password}
              onChange={(event) => edit({ password: event.target.value })}
            />
          </Field>
        </FieldRow>
        <Helper>{t("rtspModal.helper")}</Helper>
        <InlineError message={ownError ?? errorMessage} />
      </form>
    </DialogFrame>
  );
}
