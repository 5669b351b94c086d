// Starts the real tarnivell executable with a private HOME and remote debugging
// on a loopback port, and connects playwright-core to its window. One launch: a
// window that does not come up is a failure that says why, never a second try.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { startCdpProxy } from "./cdp-proxy.js";
import { spawnOwned } from "./owned.js";
import { privateHomeEnv } from "./home.js";

export const APP = process.env.TARNIVELL_APP && path.resolve(process.env.TARNIVELL_APP);
export const DIST = process.env.TARNIVELL_DIST_DIR;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Thrown by a waitFor predicate when waiting longer cannot help (the child is gone).
export class Fatal extends Error {}

export async function waitFor(what, predicate, { timeoutMs = 20000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await predicate();
      if (value) return value;
    } catch (e) {
      if (e instanceof Fatal) throw e;
      last = e;
    }
    await new Promise((r) => setTimeout(r, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

function getOk(url) {
  return new Promise((resolve) => {
    const req = http.get(url, (res) => {
      res.resume();
      resolve(res.statusCode === 200);
    });
    req.on("error", () => resolve(false));
    req.setTimeout(1000, () => req.destroy());
  });
}

// options.env: extra environment; options.display: an X display (else offscreen);
// options.wrap: a program and its arguments that start the window (its path last);
// options.home: a HOME to reuse (a restart of the app on the same state), which close()
// then leaves in place for the caller to remove (see makeHome).
export function launchApp(options = {}) {
  return launchOnce(options);
}

// The last lines of a child's standard error, for a failure's message.
function tail(text, lines = 30) {
  return text.split("\n").slice(-lines).join("\n");
}

// Where the window's thread stands, for a failure's message: an endpoint that never
// answers is that thread held at start-up. Empty when gdb is missing or cannot attach.
function windowThreadStack(pid) {
  return new Promise((resolve) => {
    execFile(
      "gdb",
      ["-p", String(pid), "-batch", "-nx", "-ex", "bt 40"],
      { timeout: 60000, maxBuffer: 16 << 20 },
      (error, stdout) => resolve(error && !stdout ? "" : stdout.split("\n").filter((l) => /^#\d/.test(l)).join("\n")),
    );
  });
}

// A private HOME that outlives one launch; the caller removes it.
export function makeHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-e2e-"));
}

async function launchOnce(options) {
  if (!APP || !fs.existsSync(APP)) throw new Error("TARNIVELL_APP must name the built tarnivell executable");
  const ownHome = !options.home;
  const home = options.home || makeHome();
  const port = await freePort();
  const env = {
    ...privateHomeEnv(home),
    // The window checks the lock nesting order as every test process does.
    TARNIVELL_CHECK_LOCK_ORDER: "1",
    // Root in CI cannot use Chromium's sandbox; tests only.
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    // The fake camera, but the real permission handler (no fake permission UI).
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream",
    ...(options.display ? { DISPLAY: options.display, QT_QPA_PLATFORM: "xcb" } : { QT_QPA_PLATFORM: "offscreen" }),
    ...(options.env || {}),
  };
  const started = Date.now();
  const argv = [...(options.wrap || []), APP];
  const child = spawnOwned(argv[0], argv.slice(1), { cwd: home, env, stdio: ["ignore", "pipe", "pipe"] });
  let spawnError = null;
  child.on("error", (e) => (spawnError = e));
  let stderr = "";
  let firstCommandMs = null;
  // Decoded as a stream: a chunk may end inside a character of a Chinese text.
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => {
    stderr += d;
    if (firstCommandMs === null && stderr.includes("[shell] first command")) firstCommandMs = Date.now() - started;
  });
  child.stdout.on("data", () => {});
  let exited = null;
  child.on("exit", (code, signal) => (exited = { code, signal }));

  const app = {
    home,
    child,
    started,
    get stderr() {
      return stderr;
    },
    // Waits until standard error holds `pattern` (a RegExp or a text): the window writes
    // a line before or as the page shows its effect, and this process reads the pipe
    // when it gets to it.
    logShows(pattern, timeoutMs = 30000) {
      const shows = () => (typeof pattern === "string" ? stderr.includes(pattern) : pattern.test(stderr));
      return waitFor(`the log line ${pattern}`, shows, { timeoutMs }).catch((error) => {
        throw new Error(`${error.message}\n--- the last lines of tarnivell's standard error ---\n${tail(stderr)}`);
      });
    },
    // From spawning the process to the shell's line about the page's first command.
    get firstCommandMs() {
      return firstCommandMs;
    },
    get exited() {
      return exited;
    },
    browser: null,
    page: null,
    proxy: null,
    async close() {
      try {
        if (this.browser) await this.browser.close().catch(() => {});
        if (this.proxy) await this.proxy.close();
      } finally {
        // A window that does not end on SIGTERM in time is killed, and is gone before
        // close() returns: a launch that follows on the same home must not meet it.
        const ended = (ms) =>
          Promise.race([new Promise((r) => child.once("exit", r)), new Promise((r) => setTimeout(r, ms))]);
        if (exited === null) {
          child.kill("SIGTERM");
          await ended(15000);
          if (exited === null) {
            child.kill("SIGKILL");
            await ended(15000);
          }
        }
        if (ownHome) fs.rmSync(home, { recursive: true, force: true });
      }
    },
  };
  let endpointAnswered = false;
  try {
    // A window's start-up takes a few seconds on a quiet machine and can take ten times
    // that with every core busy. Qt WebEngine 6.4 refuses port 0 ("Invalid port given for
    // the inspector server") and writes no DevToolsActivePort file, so the port is chosen
    // here and the engine's own line says that this child listens on it: an endpoint that
    // answers could be another program's that took the port meanwhile.
    await waitFor(
      "the window's DevTools endpoint",
      async () => {
        if (spawnError) throw new Fatal(`tarnivell could not be started: ${spawnError.message}`);
        if (exited) {
          const how = exited.signal ? `was killed by ${exited.signal}` : `exited with code ${exited.code}`;
          throw new Fatal(`tarnivell ${how} at start-up`);
        }
        if (stderr.includes("Cannot start http server for devtools")) {
          throw new Fatal(`the window could not listen on its DevTools port ${port}: another program took it after it was chosen`);
        }
        const line = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(stderr);
        return line !== null && Number(line[1]) === port && (await getOk(`http://127.0.0.1:${port}/json/version`));
      },
      { timeoutMs: 90000 },
    );
    endpointAnswered = true;
    app.proxy = await startCdpProxy(port);
    app.browser = await chromium.connectOverCDP(app.proxy.endpoint);
    const context = app.browser.contexts()[0];
    app.page = await waitFor("the window's page", () => context.pages()[0]);
    // Playwright's own 30 s bound on each wait is short for a loaded machine.
    app.page.setDefaultTimeout(90000);
    await app.page.waitForFunction(() => document.readyState === "complete" && typeof window.desktopBridge === "object");
  } catch (e) {
    const stack = !endpointAnswered && exited === null ? await windowThreadStack(child.pid) : "";
    await app.close();
    // A child that ended may still have lines on their way.
    if (exited !== null && !child.stderr.readableEnded) {
      await Promise.race([new Promise((r) => child.stderr.once("end", r)), new Promise((r) => setTimeout(r, 2000))]);
    }
    const held = stack ? `\n--- the window's thread ---\n${stack}` : "";
    throw new Error(`${e.message}${held}\n--- the last lines of tarnivell's standard error ---\n${tail(stderr)}`);
  }
  return app;
}

// Calls desktopBridge.invoke in the page and reports how the promise settled.
export function invoke(page, command, args) {
  return page.evaluate(
    ([c, a, hasArgs]) =>
      (hasArgs ? window.desktopBridge.invoke(c, a) : window.desktopBridge.invoke(c)).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error })
      ),
    [command, args, args !== undefined]
  );
}
