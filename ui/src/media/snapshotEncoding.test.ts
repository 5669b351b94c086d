import { describe, expect, it } from "vitest";
import { bytesToBase64, blobToBase64 } from "./base64";
import { snapshotMimeType } from "./snapshotEncoding";

describe("Base64 and snapshot types", () => {
  it.each([0, 1, 2, 3, 32767, 32768, 32769, 100_003])("encodes %d bytes like the standard alphabet", async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 131 + (i >> 8)) & 0xff;
    const expected = Buffer.from(bytes).toString("base64");
    expect(bytesToBase64(bytes)).toBe(expected);
    expect(await blobToBase64(new Blob([bytes]))).toBe(expected);
    expect(await blobToBase64(new Blob([bytes], { type: "video/webm;codecs=vp8,opus" }))).toBe(expected);
  });

  it.each([
    ["png", "image/png"],
    ["jpg", "image/jpeg"],
    ["jpeg", "image/jpeg"],
    ["PNG", "image/jpeg"],
    ["webp", "image/jpeg"],
  ])("snapshotMimeType(%s) is %s", (format, type) => {
    expect(snapshotMimeType(format)).toBe(type);
  });
});
