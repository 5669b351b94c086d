import type { FeedbackSubmission } from "../bridge/types";

export const feedbackDomains = [
  "microscope",
  "endoscope",
  "otoscope",
  "repair_observation",
  "industrial_inspection",
  "education",
  "security_monitoring",
  "other",
] as const;

export const feedbackIndustries = [
  "individual",
  "education",
  "medical",
  "factory",
  "repair_service",
  "laboratory",
  "retail_commercial",
  "other",
] as const;

export const feedbackTypes = ["bug", "feature_request", "usage_question", "compatibility", "business"] as const;

export type FeedbackDomain = (typeof feedbackDomains)[number];
export type FeedbackIndustry = (typeof feedbackIndustries)[number];
export type FeedbackType = (typeof feedbackTypes)[number];

export interface FeedbackForm {
  domain: FeedbackDomain;
  industry: FeedbackIndustry;
  feedbackType: FeedbackType;
  message: string;
  contactOptIn: boolean;
  contactValue: string;
}

export function initialFeedbackForm(): FeedbackForm {
  return {
    domain: "microscope",
    industry: "individual",
    feedbackType: "bug",
    message: "",
    contactOptIn: false,
    contactValue: "",
  };
}

// Turning the opt-in off drops the contact; typing a contact turns it on.
export function setContactOptIn(form: FeedbackForm, on: boolean): FeedbackForm {
  return on ? { ...form, contactOptIn: true } : { ...form, contactOptIn: false, contactValue: "" };
}

export function setContactValue(form: FeedbackForm, value: string): FeedbackForm {
  const optIn = form.contactOptIn || value.trim() !== "";
  return { ...form, contactValue: value, contactOptIn: optIn };
}

// What is sent, or none when the message is blank (nothing is sent then).
export function feedbackSubmission(form: FeedbackForm): FeedbackSubmission | null {
  const message = form.message.trim();
  if (message === "") return null;
  const contact = form.contactValue.trim();
  return {
    domain: form.domain,
    industry: form.industry,
    feedbackType: form.feedbackType,
    message,
    contactOptIn: form.contactOptIn,
    contactValue: form.contactOptIn && contact !== "" ? contact : null,
  };
}

export function hasContact(submission: FeedbackSubmission): boolean {
  return submission.contactOptIn && (submission.contactValue ?? "").trim() !== "";
}
