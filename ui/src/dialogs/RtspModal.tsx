import { useState, type FormEvent } from "react";
import type { RtspHistoryEntry } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import type { RtspConnectRequest } from "../workspace/rtspConnect";
import { FormDialog } from "./DialogFrame";
import type { RtspDraft } from "../workspace/workspaceStore";
import { FieldRow, Helper, InlineError, SelectField, TextField } from "./formParts";
import {
  blurNameField,
  chooseSavedSource,
  fieldsFromDraft,
  nameMaxLength,
  newSourceValue,
  normalizeIntoUrlField,
  submitRtspFields,
  urlMaxLength,
  type RtspFields,
} from "./rtspForm";

export interface RtspModalProps {
  savedSources: RtspHistoryEntry[];
  initialDraft: RtspDraft | null;
  isSubmitting: boolean;
  errorMessage: string | null;
  onClose(): void;
  onSubmit(request: RtspConnectRequest): void;
}

// The text inputs: their element ids and the catalogue's names for their label and placeholder.
const textFields = {
  displayName: { id: "rtsp-display-name", text: "name" },
  url: { id: "rtsp-url", text: "url" },
  username: { id: "rtsp-username", text: "username" },
  password: { id: "rtsp-password", text: "password" },
} as const;

type TextKey = keyof typeof textFields;

export function RtspModal(props: RtspModalProps) {
  const { savedSources, initialDraft, isSubmitting, errorMessage, onClose, onSubmit } = props;
  const { t } = useI18n();
  const [fields, setFields] = useState<RtspFields>(() => fieldsFromDraft(initialDraft));
  const [ownError, setOwnError] = useState<string | null>(null);

  const edit = (patch: Partial<RtspFields>) => setFields((current) => ({ ...current, ...patch }));
  const textField = (key: TextKey) => {
    const { id, text } = textFields[key];
    return {
      id,
      name: id,
      label: t(`rtspModal.${text}Label`),
      placeholder: t(`rtspModal.${text}Placeholder`),
      value: fields[key],
      onValue: (value: string) => edit({ [key]: value }),
    };
  };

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

  return (
    <FormDialog
      kind="rtsp"
      eyebrow={t("topbar.actionAddRtsp")}
      title={t("rtspModal.title")}
      subtitle={t("rtspModal.subtitle")}
      submitLabel={t("rtspModal.connect")}
      busy={isSubmitting}
      onClose={onClose}
      onSubmit={submit}
    >
      <SelectField
        id="rtsp-saved-source"
        name="rtsp-saved-source"
        label={t("rtspModal.savedSourceLabel")}
        value={fields.savedSourceId}
        options={[
          { value: newSourceValue, label: t("rtspModal.savedSourceNew") },
          ...savedSources.map((entry) => ({ value: entry.sourceId, label: entry.displayName })),
        ]}
        onValue={(sourceId) => setFields(chooseSavedSource(sourceId, savedSources))}
      />
      <TextField
        {...textField("displayName")}
        maxLength={nameMaxLength}
        onBlur={() => {
          const moved = blurNameField(fields);
          setFields(moved.fields);
          if (moved.clearError) setOwnError(null);
        }}
      />
      <TextField
        {...textField("url")}
        type="url"
        maxLength={urlMaxLength}
        autoFocus
        spellCheck={false}
        onBlur={() => setFields(normalizeIntoUrlField(fields, fields.url))}
      />
      <FieldRow>
        <TextField {...textField("username")} />
        <TextField {...textField("password")} type="password" />
      </FieldRow>
      <Helper>{t("rtspModal.helper")}</Helper>
      <InlineError message={ownError ?? errorMessage} />
    </FormDialog>
  );
}
