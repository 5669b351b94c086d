import type { AuthCredentials, RtspHistoryEntry } from "../bridge/types";
import type { RtspConnectRequest } from "../workspace/rtspConnect";
import type { RtspDraft } from "../workspace/workspaceStore";
import { splitRtspCredentials } from "./rtspCredentials";

// The RTSP dialog's fields and what its blur and submit steps do with them.

export const newSourceValue = "__new__";

// The longest name and address the core stores in its history (in characters; an
// input counts UTF-16 units, never fewer): a longer one would fail the connect only
// after the camera answered.
export const nameMaxLength = 1024;
export const urlMaxLength = 4096;

export interface RtspFields {
  savedSourceId: string;
  displayName: string;
  url: string;
  username: string;
  password: string;
}

export function fieldsFromDraft(draft: RtspDraft | null | undefined): RtspFields {
  return {
    savedSourceId: newSourceValue,
    displayName: draft?.displayName ?? "",
    url: draft?.url ?? "",
    username: "",
    password: "",
  };
}

export function chooseSavedSource(value: string, savedSources: readonly RtspHistoryEntry[]): RtspFields {
  const entry = value === newSourceValue ? undefined : savedSources.find((item) => item.sourceId === value);
  if (!entry) return fieldsFromDraft(null);
  return {
    savedSourceId: entry.sourceId,
    displayName: entry.displayName,
    url: entry.url,
    username: entry.auth?.username ?? "",
    password: entry.auth?.password ?? "",
  };
}

export function startsWithRtsp(text: string): boolean {
  return text.trim().toLowerCase().startsWith("rtsp://");
}

// Text put into the URL field: credentials written into it move to their own fields,
// unless those already hold typed ones.
export function normalizeIntoUrlField(fields: RtspFields, text: string): RtspFields {
  const split = splitRtspCredentials(text, { username: fields.username, password: fields.password });
  return { ...fields, url: split.url, username: split.auth?.username ?? "", password: split.auth?.password ?? "" };
}

// An address typed into the name field belongs in the URL field; the dialog's error
// goes with it (clearError).
export function blurNameField(fields: RtspFields): { fields: RtspFields; clearError: boolean } {
  const name = fields.displayName.trim();
  if (!startsWithRtsp(name)) return { fields, clearError: false };
  return { fields: { ...normalizeIntoUrlField(fields, name), displayName: "" }, clearError: true };
}

function credentials(username: string, password: string): AuthCredentials | null {
  if (username === "" && password === "") return null;
  return { username: username === "" ? null : username, password: password === "" ? null : password };
}

export type RtspSubmitOutcome =
  | { kind: "invalid"; fields: RtspFields }
  | { kind: "submit"; fields: RtspFields; request: RtspConnectRequest };

export function submitRtspFields(input: RtspFields): RtspSubmitOutcome {
  let fields = input;
  let nameIsAddress = false;
  if (fields.url.trim() === "" && fields.displayName.trim() !== "") {
    const moved = blurNameField(fields);
    nameIsAddress = moved.clearError;
    fields = moved.fields;
  }
  let text = fields.url;
  if (text.trim() === "" && startsWithRtsp(fields.displayName)) {
    text = fields.displayName;
    nameIsAddress = true;
  }
  fields = normalizeIntoUrlField(fields, text);
  const url = fields.url.trim();
  fields = { ...fields, url };
  if (url === "") return { kind: "invalid", fields };
  const name = fields.displayName.trim();
  return {
    kind: "submit",
    fields,
    request: {
      displayName: name === "" || nameIsAddress ? null : name,
      url,
      auth: credentials(fields.username, fields.password),
      sourceId: fields.savedSourceId === newSourceValue ? null : fields.savedSourceId,
    },
  };
}
