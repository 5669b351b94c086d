import { describe, expect, it } from "vitest";
import { formatRtspAddress, parseRtspAddress, rtspDisplayName, splitRtspAddress, type RtspAddress } from "./rtspAddress";

type Parts = Pick<RtspAddress, "username" | "password" | "hostname" | "port" | "path">;

describe("parseRtspAddress", () => {
  it.each<[string, Parts]>([
    ["rtsp://192.168.1.20/stream", { username: null, password: null, hostname: "192.168.1.20", port: null, path: "/stream" }],
    ["rtsp://cam.local:8554", { username: null, password: null, hostname: "cam.local", port: "8554", path: "" }],
    ["  RTSP://Cam.Local:554/a/b?x=1#f ", { username: null, password: null, hostname: "cam.local", port: "554", path: "/a/b?x=1#f" }],
    ["rtsp://admin:p%40ss@127.0.0.1:8554/test", { username: "admin", password: "p@ss", hostname: "127.0.0.1", port: "8554", path: "/test" }],
    // The user part ends at the last "@" before the path.
    ["rtsp://admin:p@ss@10.0.0.2/live", { username: "admin", password: "p@ss", hostname: "10.0.0.2", port: null, path: "/live" }],
    ["rtsp://user@host/s", { username: "user", password: null, hostname: "host", port: null, path: "/s" }],
    ["rtsp://:secret@host/s", { username: null, password: "secret", hostname: "host", port: null, path: "/s" }],
    ["rtsp://a:b:c@host", { username: "a", password: "b:c", hostname: "host", port: null, path: "" }],
    ["rtsp://us%20er:pa%3Ass@host", { username: "us er", password: "pa:ss", hostname: "host", port: null, path: "" }],
    ["rtsp://u:100%@host", { username: "u", password: "100%", hostname: "host", port: null, path: "" }],
    ["rtsp://[::1]:554/s", { username: null, password: null, hostname: "[::1]", port: "554", path: "/s" }],
    ["rtsp://u:p@[FE80::1]/s", { username: "u", password: "p", hostname: "[fe80::1]", port: null, path: "/s" }],
    ["rtsp://host:/s", { username: null, password: null, hostname: "host", port: null, path: "/s" }],
    ["rtsp://host:00554/s", { username: null, password: null, hostname: "host", port: "554", path: "/s" }],
  ])("%s", (text, parts) => {
    const parsed = parseRtspAddress(text);
    expect(parsed).toMatchObject(parts);
    expect(parsed?.host).toBe(parts.port ? `${parts.hostname}:${parts.port}` : parts.hostname);
  });

  it.each([
    "",
    "   ",
    "http://host/stream",
    "rtsp:/host",
    "rtsp://",
    "rtsp:///stream",
    "rtsp://user:pw@/stream",
    "rtsp://host:99999/s",
    "rtsp://host:12ab/s",
    "rtsp://host:1:2/s",
    "rtsp://[::1/s",
    "rtsp://[::1]x/s",
    "rtsp://[host]/s",
    "rtsp://ho st/s",
  ])("refuses %j", (text) => {
    expect(parseRtspAddress(text)).toBeNull();
  });
});

describe("formatRtspAddress and splitRtspAddress", () => {
  it("writes the address back with or without its credentials", () => {
    const parsed = parseRtspAddress("rtsp://admin:p%40ss@127.0.0.1:8554/test?a=1")!;
    expect(formatRtspAddress(parsed)).toBe("rtsp://127.0.0.1:8554/test?a=1");
    expect(formatRtspAddress(parsed, true)).toBe("rtsp://admin:p%40ss@127.0.0.1:8554/test?a=1");
    expect(formatRtspAddress(parseRtspAddress("rtsp://:pw@[::1]")!, true)).toBe("rtsp://:pw@[::1]");
  });

  it.each<[string, string, { username: string | null; password: string | null } | null, string, { username: string | null; password: string | null } | null]>([
    ["credentials in the address", "rtsp://admin:p%40ss@127.0.0.1:8554/test", null, "rtsp://127.0.0.1:8554/test", { username: "admin", password: "p@ss" }],
    ["given ones win", "rtsp://admin:old@host/s", { username: " viewer ", password: " new " }, "rtsp://host/s", { username: "viewer", password: " new " }],
    ["a blank given user keeps the address's", "rtsp://admin:old@host/s", { username: "  ", password: "new" }, "rtsp://host/s", { username: "admin", password: "new" }],
    ["no credentials anywhere", " rtsp://host/s ", { username: "", password: "" }, "rtsp://host/s", null],
    ["only a password", "rtsp://:pw@host/s", null, "rtsp://host/s", { username: null, password: "pw" }],
    ["not an rtsp address keeps the text", " http://u:p@host/s ", { username: "u2", password: null }, "http://u:p@host/s", { username: "u2", password: null }],
  ])("%s", (_label, text, given, url, auth) => {
    expect(splitRtspAddress(text, given)).toEqual({ url, auth });
  });
});

describe("rtspDisplayName", () => {
  it.each<[string, string | null, string | null, string]>([
    ["rtsp://10.0.0.2/live", "  Door  ", "RTSP Source", "Door"],
    ["rtsp://admin:pw@10.0.0.2:554/live", "   ", "RTSP Source", "10.0.0.2"],
    ["rtsp://[::1]:554/live", null, null, "[::1]"],
    ["not an address", null, "RTSP Source", "RTSP Source"],
    ["not an address", "", null, "RTSP Camera"],
  ])("%s named %j", (url, name, fallback, expected) => {
    expect(rtspDisplayName(url, name, fallback)).toBe(expected);
  });
});
