import { useState, type FormEvent } from "react";
import type { FeedbackSubmission } from "../bridge/types";
import { Field, FieldRow, Helper, InlineError, SelectField, SwitchRow, TextField } from "../dialogs/formParts";
import { useI18n } from "../i18n/I18nProvider";
import type { TranslationKey } from "../i18n/catalogue";
import { FormDialog } from "../dialogs/DialogFrame";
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

export function FeedbackModal(props: FeedbackModalProps) {
  const { isSubmitting, errorMessage, onClose, onSubmit } = props;
  const { t } = useI18n();
  const [form, setForm] = useState<FeedbackForm>(initialFeedbackForm);
  const [ownError, setOwnError] = useState<string | null>(null);

  // One of the three lists: its field of the form, the name of its element and label, its options.
  const choice = <K extends "domain" | "industry" | "feedbackType">(
    key: K,
    text: "domain" | "industry" | "type",
    options: readonly FeedbackForm[K][],
    optionText: (value: FeedbackForm[K]) => TranslationKey,
  ) => (
    <SelectField
      id={`feedback-${text}`}
      label={t(`feedbackModal.${text}Label`)}
      value={form[key]}
      options={options.map((value) => ({ value, label: t(optionText(value)) }))}
      onValue={(value) => setForm({ ...form, [key]: value })}
    />
  );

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
    <FormDialog
      kind="feedback"
      eyebrow={t("settingsModal.feedbackEntry")}
      title={t("feedbackModal.title")}
      subtitle={t("feedbackModal.subtitle")}
      submitLabel={t("feedbackModal.submit")}
      busy={isSubmitting}
      onClose={onClose}
      onSubmit={submit}
    >
      <FieldRow>
        {choice("domain", "domain", feedbackDomains, (value) => `feedbackModal.domainOption.${value}`)}
        {choice("industry", "industry", feedbackIndustries, (value) => `feedbackModal.industryOption.${value}`)}
      </FieldRow>
      {choice("feedbackType", "type", feedbackTypes, (value) => `feedbackModal.typeOption.${value}`)}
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
      <TextField
        id="feedback-contact"
        label={t("feedbackModal.contactLabel")}
        placeholder={t("feedbackModal.contactPlaceholder")}
        value={form.contactValue}
        onValue={(value) => setForm(setContactValue(form, value))}
      />
      <Helper>{t("feedbackModal.privacyNote")}</Helper>
      <InlineError message={ownError ?? errorMessage} />
    </FormDialog>
  );
}
