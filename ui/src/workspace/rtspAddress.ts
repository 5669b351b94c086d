import type { AuthCredentials } from "../bridge/types";

// rtsp://[user[:password]@]host[:port][/path]
//
// The window's engine (Chromium 102) does not split addresses of a scheme it does not
// know: new URL("rtsp://u:p@host:554/s") there has an empty host, user and password.
// Every place of the page that reads an RTSP address goes through this parser instead.
// Field names follow the URL interface: `hostname` keeps the brackets of an IPv6
// address, `host` is the host name with its port.

export interface RtspAddress {
  username: string | null;
  password: string | null;
  hostname: string;
  port: string | null;
  host: string;
  // Everything from the first "/", "?" or "#" after the host on, as written.
  path: string;
}

const schemePattern = /^rtsp:\/\//i;
// Characters a host name may not hold (whitespace, delimiters, controls).
const forbiddenHostChars = /[\s"<>\\^`{|}/?#@[\]%:\u0000-\u001f\u007f]/;
const ipv6Body = /^[0-9a-f:.]+$/i;

function decodeComponent(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    // A stray "%" is taken as written rather than refusing the whole address.
    return text;
  }
}

function parsePort(text: string): string | null | undefined {
  if (text === "") return null;
  if (!/^\d{1,5}$/.test(text)) return undefined;
  const value = Number(text);
  return value <= 65535 ? String(value) : undefined;
}

// The address split into its parts, or null when it is not an rtsp:// address
// (another scheme, no host, a bad port or host).
export function parseRtspAddress(text: string | null | undefined): RtspAddress | null {
  const trimmed = (text ?? "").trim();
  if (!schemePattern.test(trimmed)) return null;
  const rest = trimmed.slice("rtsp://".length);
  const authorityEnd = rest.search(/[/?#]/);
  const authority = authorityEnd < 0 ? rest : rest.slice(0, authorityEnd);
  const path = authorityEnd < 0 ? "" : rest.slice(authorityEnd);

  // The user part ends at the last "@": a password may hold "@" unencoded.
  const at = authority.lastIndexOf("@");
  let username: string | null = null;
  let password: string | null = null;
  if (at >= 0) {
    const userInfo = authority.slice(0, at);
    const colon = userInfo.indexOf(":");
    const rawUser = colon < 0 ? userInfo : userInfo.slice(0, colon);
    username = rawUser === "" ? null : decodeComponent(rawUser);
    if (colon >= 0) {
      const rawPassword = userInfo.slice(colon + 1);
      password = rawPassword === "" ? null : decodeComponent(rawPassword);
    }
  }
  const hostPort = authority.slice(at + 1);

  let hostname: string;
  let portText: string;
  if (hostPort.startsWith("[")) {
    const close = hostPort.indexOf("]");
    if (close < 0) return null;
    const body = hostPort.slice(1, close);
    if (!body.includes(":") || !ipv6Body.test(body)) return null;
    hostname = `[${body.toLowerCase()}]`;
    const after = hostPort.slice(close + 1);
    if (after !== "" && !after.startsWith(":")) return null;
    portText = after.slice(1);
  } else {
    const colon = hostPort.indexOf(":");
    hostname = (colon < 0 ? hostPort : hostPort.slice(0, colon)).toLowerCase();
    portText = colon < 0 ? "" : hostPort.slice(colon + 1);
    if (hostname === "" || forbiddenHostChars.test(hostname)) return null;
  }
  const port = parsePort(portText);
  if (port === undefined) return null;
  return { username, password, hostname, port, host: port === null ? hostname : `${hostname}:${port}`, path };
}

function encodeUserInfo(text: string): string {
  return encodeURIComponent(text);
}

// The address written back; credentials only when asked for, percent-encoded.
export function formatRtspAddress(address: RtspAddress, withCredentials = false): string {
  let userInfo = "";
  if (withCredentials && (address.username !== null || address.password !== null)) {
    userInfo = encodeUserInfo(address.username ?? "");
    if (address.password !== null) userInfo += `:${encodeUserInfo(address.password)}`;
    userInfo += "@";
  }
  return `rtsp://${userInfo}${address.host}${address.path}`;
}

export interface SplitRtspAddress {
  url: string;
  auth: AuthCredentials | null;
}

function present(value: string | null | undefined): value is string {
  return typeof value === "string" && value !== "";
}

// The address without credentials, and the credentials to use: given ones win over
// those written into the address (a user name given is trimmed, a password is not).
// Text that is not an rtsp:// address comes back trimmed, with the given credentials.
export function splitRtspAddress(text: string, given?: AuthCredentials | null): SplitRtspAddress {
  const trimmed = text.trim();
  const givenUser = given?.username?.trim() ?? "";
  const givenPassword = given?.password ?? "";
  const address = parseRtspAddress(trimmed);
  const username = present(givenUser) ? givenUser : (address?.username ?? "");
  const password = present(givenPassword) ? givenPassword : (address?.password ?? "");
  const auth = username === "" && password === "" ? null : { username: username || null, password: password || null };
  return { url: address ? formatRtspAddress(address) : trimmed, auth };
}

// The name a source gets when the user gave none: the camera's host name.
export function rtspDisplayName(
  url: string,
  name: string | null | undefined,
  fallback?: string | null,
): string {
  const trimmedName = (name ?? "").trim();
  if (trimmedName !== "") return trimmedName;
  const address = parseRtspAddress(url);
  return (address && (address.hostname || address.host)) || fallback || "RTSP Camera";
}
