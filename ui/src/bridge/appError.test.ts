import { describe, expect, it } from "vitest";
import { normalizeAppError } from "./appError";

const D = { code: "CAMERA_OPEN_FAILED", message: "Unable to open." };

describe("normalizeAppError", () => {
  it.each<[string, unknown, { code: string; message: string }]>([
    ["a core AppError", { code: "RTSP_TIMEOUT", message: "late", retryable: false }, { code: "RTSP_TIMEOUT", message: "late" }],
    ["a code without a text message", { code: "RTSP_AUTH_FAILED", message: 42 }, { code: "RTSP_AUTH_FAILED", message: D.message }],
    ["a text message without a code", { message: "boom" }, { code: D.code, message: "boom" }],
    ["a platform error", new TypeError("bad type"), { code: D.code, message: "bad type" }],
    ["a DOMException", new DOMException("denied", "NotAllowedError"), { code: D.code, message: "denied" }],
    ["a plain text rejection", "invalid args `sessionId` for command `close_source`", D],
    ["null", null, D],
    ["an object with neither", { code: 7 }, D],
    ["a number", 3, D],
  ])("%s", (_label, failure, expected) => {
    expect(normalizeAppError(failure, D.code, D.message)).toEqual({ ...expected, retryable: true });
  });
});
