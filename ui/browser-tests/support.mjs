// Shared pieces of the browser suite: a static server on 127.0.0.1, the capture harness
// built from the page's sources, Debian's Chromium with a fake camera, and a desktop
// bridge injected before any page script runs.
import { chromium } from "playwright-core";
import { build } from "vite";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { versionDefine } from "../version.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, "..");
export const distDir = path.resolve(uiDir, "..", "dist");
const chromiumPath = process.env.TARNIVELL_CHROMIUM || "/usr/bin/chromium";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
};

export function makeTempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Serves each mount ("/harness/" -> folder) and nothing outside those folders.
export async function serve(mounts) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const pathname = decodeURIComponent(url.pathname);
    const mount = Object.keys(mounts)
      .sort((a, b) => b.length - a.length)
      .find((prefix) => pathname.startsWith(prefix));
    if (!mount) {
      res.writeHead(404).end();
      return;
    }
    const root = mounts[mount];
    let file = path.resolve(root, "." + pathname.slice(mount.length - 1));
    if (file !== root && !file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, "index.html");
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function buildHarness(outDir) {
  await build({
    root: path.join(here, "harness"),
    base: "/harness/",
    configFile: false,
    define: versionDefine(),
    logLevel: "error",
    build: { outDir, emptyOutDir: true, target: ["chrome102", "safari15"], minify: false },
  });
}

// Chromium with a private profile. `permission` "deny" refuses camera access the way a
// user would; `cameras` sets how many fake video inputs exist.
export async function launchBrowser({ cameras = 1, permission = "allow" } = {}) {
  if (!fs.existsSync(chromiumPath)) throw new Error(`Chromium is not installed at ${chromiumPath}`);
  const work = makeTempDir("tarnivell-chromium-");
  const profile = path.join(work, "profile");
  const home = path.join(work, "home");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    // Chromium keeps its crash reports and caches under HOME and the XDG folders,
    // whatever the profile: a private HOME keeps them out of the user's. Its session
    // bus is a socket where nothing listens, neither the caller's bus nor one that
    // D-Bus would autolaunch under X and leave behind.
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, "bus")}`,
    },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      `--use-fake-device-for-media-stream=device-count=${cameras}`,
      permission === "deny" ? "--use-fake-ui-for-media-stream=deny" : "--use-fake-ui-for-media-stream",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// The test bridge: records every call in window.bridgeCalls and answers from a table;
// a command missing from the table is refused the way the shell refuses it.
export function bridgeInitScript(responses) {
  return `(() => {
    const responses = ${JSON.stringify(responses)};
    window.bridgeCalls = [];
    window.desktopBridge = {
      platform: "linux",
      invoke(command, args) {
        window.bridgeCalls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        if (Object.prototype.hasOwnProperty.call(responses, command)) {
          return Promise.resolve(JSON.parse(JSON.stringify(responses[command])));
        }
        return Promise.reject("Command " + command + " not found");
      },
      listen() { return Promise.resolve(() => Promise.resolve()); },
      window: { isFullscreen: () => Promise.resolve(false), setFullscreen: () => Promise.resolve() },
    };
  })();`;
}
