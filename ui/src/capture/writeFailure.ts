import type { AppError } from "../bridge/types";
import type { TranslationKey } from "../i18n/catalogue";
import { errorText, text } from "../i18n/text";

// Why a capture could not be written, from the operating system's reason that the core
// puts after its sentence ("... Read-only file system (os error 30)"): the camera was
// fine, so the user is told about the folder instead of the catalogue's camera sentence.
export type WriteCause = "notWritable" | "noSpace" | "missing";

const byErrno: Record<number, WriteCause> = {
  1: "notWritable", // EPERM
  2: "missing", // ENOENT
  13: "notWritable", // EACCES
  20: "missing", // ENOTDIR
  28: "noSpace", // ENOSPC
  30: "notWritable", // EROFS
  122: "noSpace", // EDQUOT
};

// A stop's failure may carry the reason alone, without its number.
const byReason: [RegExp, WriteCause][] = [
  [/no space left on device|disk quota exceeded/i, "noSpace"],
  [/read-only file system|permission denied|operation not permitted/i, "notWritable"],
  [/no such file or directory|not a directory/i, "missing"],
];

const writeCodes = new Set(["CAMERA_OPEN_FAILED", "RECORDING_START_FAILED", "RECORDING_WRITE_FAILED"]);

export function writeFailureCause(error: AppError): WriteCause | null {
  if (!writeCodes.has(error.code)) return null;
  const numbered = /\(os error (\d+)\)/.exec(error.message);
  if (numbered) return byErrno[Number(numbered[1])] ?? null;
  // Only a recording's own failure is read by its words: a snapshot's unnumbered message
  // may be ffmpeg's, about the camera.
  if (error.code !== "RECORDING_WRITE_FAILED") return null;
  for (const [pattern, cause] of byReason) if (pattern.test(error.message)) return cause;
  return null;
}

export function writeCauseKey(cause: WriteCause): TranslationKey {
  return `capture.writeCause.${cause}` as TranslationKey;
}

// The toast of a capture that failed: its folder's reason when it has one, else the
// catalogue's sentence for its code.
export function captureFailureText(
  error: AppError,
  sentence: "toast.snapshotWriteFailed" | "toast.recordingStartWriteFailed" | "toast.recordingNotStored",
): string {
  const cause = writeFailureCause(error);
  return cause ? text(sentence, { cause: text(writeCauseKey(cause)) }) : errorText(error);
}

// The core wrote the capture but could not save the list that names it; its words
// then say why the data folder, not the media folder, refused.
const notListedSentence = /is in the media folder, but the list of recent media could not be saved/;

export function snapshotFailureText(error: AppError): string {
  if (!notListedSentence.test(error.message)) return captureFailureText(error, "toast.snapshotWriteFailed");
  const numbered = /\(os error (\d+)\)/.exec(error.message);
  const cause = numbered ? byErrno[Number(numbered[1])] : undefined;
  return text("toast.snapshotNotListed", { cause: text(`capture.dataCause.${cause ?? "other"}` as TranslationKey) });
}

// A stop whose recording the page still holds says so, and what brings it in.
export function keptRecordingText(error: AppError): string {
  const reason = captureFailureText(error, "toast.recordingNotStored");
  return text(writeFailureCause(error) === "noSpace" ? "toast.recordingKeptNoSpace" : "toast.recordingKept", { reason });
}
