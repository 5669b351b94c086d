import { describe, expect, it } from "vitest";
import type { RtspHistoryEntry } from "../bridge/types";
import {
  blurNameField,
  chooseSavedSource,
  fieldsFromDraft,
  newSourceValue,
  normalizeIntoUrlField,
  submitRtspFields,
  type RtspFields,
} from "./rtspForm";
import { splitRtspCredentials } from "./rtspCredentials";

const blank: RtspFields = fieldsFromDraft(null);
const fields = (patch: Partial<RtspFields>): RtspFields => ({ ...blank, ...patch });

describe("splitRtspCredentials", () => {
  it.each([
    ["", { username: "u", password: "p" }, "", { username: "u", password: "p" }],
    ["  rtsp://cam/live  ", { username: "", password: "" }, "rtsp://cam/live", null],
    ["rtsp://admin:p%40ss%20w@cam:554/s", { username: "", password: "" }, "rtsp://cam:554/s", { username: "admin", password: "p@ss w" }],
    ["rtsp://admin:secret@cam/s", { username: " typed ", password: " pw " }, "rtsp://cam/s", { username: "typed", password: " pw " }],
    ["rtsp://admin:secret@cam/s", { username: "", password: "mine" }, "rtsp://cam/s", { username: "admin", password: "mine" }],
    ["RTSP://Viewer@Cam.Local/s", { username: "", password: "" }, "rtsp://cam.local/s", { username: "Viewer", password: null }],
    ["http://admin:secret@cam/s", { username: "u", password: "" }, "http://admin:secret@cam/s", { username: "u", password: null }],
    ["rtsp://", { username: "", password: "" }, "rtsp://", null],
  ])("%j with %j", (text, typed, url, auth) => {
    expect(splitRtspCredentials(text, typed)).toEqual({ url, auth });
  });
});

describe("the URL field", () => {
  it("moves credentials out of a typed address into empty fields", () => {
    const next = normalizeIntoUrlField(blank, "rtsp://admin:p%25w@10.0.0.7/live");
    expect(next).toMatchObject({ url: "rtsp://10.0.0.7/live", username: "admin", password: "p%w" });
  });

  it("keeps typed credentials over those in the address", () => {
    const next = normalizeIntoUrlField(fields({ username: "me", password: "mine" }), "rtsp://admin:x@cam/s");
    expect(next).toMatchObject({ url: "rtsp://cam/s", username: "me", password: "mine" });
  });
});

describe("the name field", () => {
  it.each([
    ["rtsp://u:p@cam/s", true, { displayName: "", url: "rtsp://cam/s", username: "u", password: "p" }],
    ["  RTSP://cam/s ", true, { displayName: "", url: "rtsp://cam/s" }],
    ["Front Door", false, { displayName: "Front Door", url: "" }],
    ["rtspcam", false, { displayName: "rtspcam" }],
  ])("%j on blur", (name, clearError, expected) => {
    const result = blurNameField(fields({ displayName: name }));
    expect(result.clearError).toBe(clearError);
    expect(result.fields).toMatchObject(expected);
  });
});

describe("submitting", () => {
  it.each([
    ["a name and a URL", { displayName: " Door ", url: " rtsp://cam/s " }, { displayName: "Door", url: "rtsp://cam/s", auth: null, sourceId: null }],
    ["an address in the name field", { displayName: "rtsp://u:p@cam/s" }, { displayName: null, url: "rtsp://cam/s", auth: { username: "u", password: "p" }, sourceId: null }],
    ["a URL with a blank name", { displayName: "  ", url: "rtsp://cam/s", username: "u" }, { displayName: null, url: "rtsp://cam/s", auth: { username: "u", password: null }, sourceId: null }],
    ["another scheme with typed credentials", { url: "http://cam/s", username: "u", password: "p" }, { displayName: null, url: "http://cam/s", auth: { username: "u", password: "p" }, sourceId: null }],
    ["a saved camera", { savedSourceId: "manual-rtsp-1", displayName: "Door", url: "rtsp://cam/s" }, { displayName: "Door", url: "rtsp://cam/s", auth: null, sourceId: "manual-rtsp-1" }],
  ])("%s", (_name, patch, request) => {
    const outcome = submitRtspFields(fields(patch));
    expect(outcome.kind).toBe("submit");
    if (outcome.kind === "submit") expect(outcome.request).toEqual(request);
  });

  it.each([
    ["nothing", {}],
    ["spaces", { url: "   " }],
    ["only a name", { displayName: "Front Door" }],
    ["only credentials", { username: "u", password: "p" }],
  ])("refuses %s without a URL", (_name, patch) => {
    expect(submitRtspFields(fields(patch)).kind).toBe("invalid");
  });
});

it("fills the fields from a saved camera and empties them for a new one", () => {
  const saved: RtspHistoryEntry[] = [
    {
      sourceId: "manual-rtsp-1",
      displayName: "Door",
      url: "rtsp://cam/s",
      auth: { username: "viewer", password: null },
      lastConnectedAt: "x",
    },
  ];
  expect(chooseSavedSource("manual-rtsp-1", saved)).toEqual({
    savedSourceId: "manual-rtsp-1",
    displayName: "Door",
    url: "rtsp://cam/s",
    username: "viewer",
    password: "",
  });
  expect(chooseSavedSource(newSourceValue, saved)).toEqual(blank);
  expect(fieldsFromDraft({ displayName: "Cam", url: "rtsp://cam/" })).toMatchObject({ displayName: "Cam", url: "rtsp://cam/" });
});
