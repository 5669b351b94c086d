// Real peers for the end-to-end tests: the GStreamer RTSP server of tests/peers on
// 127.0.0.1, and the fake camera file the core's scripted camera library reads.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchApp } from "./app.js";
import { privateHomeEnv } from "./home.js";
import { spawnOwned } from "./owned.js";

const here = path.dirname(fileURLToPath(import.meta.url));
export const PEERS_DIR = path.resolve(here, "../../peers");

// options: { auth: "user:pass", mount: "/stream", size: "640x360", fps: 15 (or "1/2": one
// picture every two seconds), udpOnly: true (a TCP transport is answered 461),
// resizeAfter: 6, resize: "1280x720" (the camera's picture size changes 6 s after its
// first stream began) }
// Resolves to { url, port, stop(), resizedAt } once the server prints its READY line;
// `resizedAt` becomes the time (Date.now()) the server says it changed the size. The server
// has a private HOME and XDG folders, removed at stop(): GStreamer keeps its plugin
// registry in the cache folder, which is not the caller's (GST_REGISTRY, when the test
// command sets it, names a registry shared by the run's peers).
export function startRtspServer(options = {}) {
  const args = [path.join(PEERS_DIR, "rtsp_server.py")];
  if (options.auth) args.push("--auth", options.auth);
  if (options.mount) args.push("--mount", options.mount);
  if (options.size) args.push("--size", options.size);
  if (options.fps) args.push("--fps", String(options.fps));
  if (options.udpOnly) args.push("--udp-only");
  if (options.shared) args.push("--shared");
  if (options.resize) args.push("--resize-after", String(options.resizeAfter), "--resize", options.resize);
  // The system interpreter: it has python3-gi.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-rtsp-home-"));
  const child = spawnOwned("/usr/bin/python3", args, {
    env: { ...process.env, ...privateHomeEnv(home) },
    stdio: ["pipe", "pipe", "pipe"],
  });
  child.once("close", () => fs.rmSync(home, { recursive: true, force: true }));
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d.toString()));
  const stop = () =>
    new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once("exit", () => resolve());
      child.kill("SIGKILL");
    });
  return new Promise((resolve, reject) => {
    let out = "";
    let server = null;
    // Python and GStreamer start in about a second on a quiet machine and in tens of
    // seconds with every core busy (the more without a plugin registry yet).
    const timer = setTimeout(() => {
      void stop();
      reject(new Error(`the RTSP server did not start in 60 s: ${stderr}`));
    }, 60000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the RTSP server exited (${code}): ${stderr}`));
    });
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = /READY (rtsp:\/\/127\.0\.0\.1:(\d+)\S*)/.exec(out);
      if (m && !server) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        server = { url: m[1], port: Number(m[2]), child, stop, resizedAt: null };
        resolve(server);
      }
      if (server && server.resizedAt === null && /^RESIZED$/m.test(out)) server.resizedAt = Date.now();
    });
  });
}

// Writes the fake camera file (see src/platform/camera_backend_fake.hpp); rewriting it
// plugs cameras in and out, since the fake library reads it at every listing.
export function writeFakeCameras(file, devices, extra = {}) {
  fs.writeFileSync(file, JSON.stringify({ permission: "granted", ...extra, devices }));
}

// The window over the fake camera library with these cameras, ready for a pick in the
// top bar; `work` is a private folder (holding `cameras`, the file to rewrite to plug
// cameras in and out) that the caller removes; `env` adds to the window's environment.
export async function launchWithFakeCameras(prefix, devices, env = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, devices);
  const app = await launchApp({ env: { ...env, TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  await app.page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  return { work, cameras, app };
}

export const benchScope = {
  name: "Bench Scope",
  index: 0,
  formats: [{ pixelFormat: "MJPEG", width: 1280, height: 720, fps: [30, 15] }],
};

// A stored file's length in seconds, as ffprobe reads it.
export function mediaSeconds(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], {
    encoding: "utf8",
  });
  return Number(out.trim());
}

// A shell line for a stand-in tool that records its arguments, one per line, in `file`.
// Each call writes the file whole (a temporary name, then a rename), so a test that
// sees the file sees every argument of the call, never the first line alone.
export function recordArguments(file) {
  return `{ cat '${file}' 2>/dev/null; printf '%s\\n' "$@"; } >'${file}.part' && mv '${file}.part' '${file}'`;
}
