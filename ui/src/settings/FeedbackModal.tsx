import { useState, type FormEvent } from "react";
import type { FeedbackSubmission } from "../bridge/types";
import { Field, FieldRow, Helper, InlineError, SwitchRow } from "../dialogs/formParts";
import { useFocusTrap } from "../dialogs/useFocusTrap";
import { useI18n } from "../i18n/I18nProvider";
import { DialogFrame } from "../workspace/DialogFrame";
import {
  feedbackDomains,
  feedbackIndustries,
  feedbackSubmission,
  feedbackTypes,
  initialFeedbackForm,
  setContactOptIn,
  setContactValue,
  type FeedbackForm,
} from "./feedbackRules";
import "./settings.css";

export interface FeedbackModalProps {
  isSubmitting: boolean;
  errorMessage: string | null;
  onClose(): void;
  onSubmit(submission: FeedbackSubmission): void;
}

const formId = "feedback-modal-form";

export function FeedbackModal(props: FeedbackModalProps) {
  const { isSubmitting, errorMessage, onClose, onSubmit } = props;
  const { t } = useI18n();
  const panelRef = useFocusTrap(true);
  const [form, setForm] = useState<FeedbackForm>(initialFeedbackForm);
  const [ownError, setOwnError] = useState<string | null>(null);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const submission = feedbackSubmission(form);
    if (!submission) {
      setOwnError(t("feedbackModal.messageRequired"));
      return;
    }
    setOwnError(null);
    onSubmit(submission);
  };

  return (
    <DialogFrame
      kind="feedback"
      labelledBy="feedback-modal-title"
      eyebrow={t("settingsModal.feedbackEntry")}
      title={t("feedbackModal.title")}
      subtitle={t("feedbackModal.subtitle")}
      closeLabel={t("common.close")}
      onCancel={onClose}
      panelRef={panelRef}
      footer={
        <>
          <button type="button" className="button button-secondary" onClick={onClose}>
            {t("common.cancel")}
          </button>
          <button type="submit" form={formId} className="button button-primary" disabled={isSubmitting}>
            {isSubmitting ? t("common.loading") : t("feedbackModal.submit")}
          </button>
        </>
      }
    >
      <form id={formId} className="modal-form" onSubmit={submit} noValidate>
        <FieldRow>
          <Field label={t("feedbackModal.domainLabel")} htmlFor="feedback-domain">
            <select
              id="feedback-domain"
              value={form.domain}
              onChange={(event) => setForm({ ...form, domain: event.target.value as FeedbackForm["domain"] })}
            >
              {feedbackDomains.map((value) => (
                <option key={value} value={value}>
                  {t(`feedbackModal.domainOption.${value}`)}
                </option>
              ))}
            </select>
          </Field>
          <Field label={t("feedbackModal.industryLabel")} htmlFor="feedback-industry">
            <select
              id="feedback-industry"
              value={form.industry}
              onChange={(event) => setForm({ ...form, industry: event.target.value as FeedbackForm["industry"] })}
            >
              {feedbackIndustries.map((value) => (
                <option key={value} value={value}>
                  {t(`feedbackModal.industryOption.${value}`)}
                </option>
              ))}
            </select>
          </Field>
        </FieldRow>
        <Field label={t("feedbackModal.typeLabel")} htmlFor="feedback-type">
          <select
            id="feedback-type"
            value={form.feedbackType}
            onChange={(event) =>
              setForm({ ...form, feedbackType: event.target.value as FeedbackForm["feedbackType"] })
            }
          >
            {feedbackTypes.map((value) => (
              <option key={value} value={value}>
                {t(`feedbackModal.typeOption.${value}`)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t("feedbackModal.messageLabel")} htmlFor="feedback-message">
          <textarea
            id="feedback-message"
            className="feedback-message"
            rows={6}
            placeholder={t("feedbackModal.messagePlaceholder")}
            value={form.message}
            onChange={(event) => setForm({ ...form, message: event.target.value })}
          />
        </Field>
        <SwitchRow
          id="feedback-contact-opt-in"
          title={t("feedbackModal.contactOptInLabel")}
          note={t("feedbackModal.contactOptInNote")}
          checked={form.contactOptIn}
          onChange={(on) => setForm(setContactOptIn(form, on))}
        />
        <Field label={t("feedbackModal.contactLabel")} htmlFor="feedback-contact">
          <input
            id="feedback-contact"
            type="text"
            autoComplete="off"
            placeholder={t("feedbackModal.contactPlaceholder")}
            value={form.contactValue}
            onChange={(event) => setForm(setContactValue(form, event.target.value))}
          />
        </Field>
        <Helper>{t("feedbackModal.privacyNote")}</Helper>
        <InlineError message={ownError ?? errorMessage} />
      </form>
    </DialogFrame>
  );
}
