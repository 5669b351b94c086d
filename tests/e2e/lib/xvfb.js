// A private X display (Xvfb, display number chosen by the server itself) with
// openbox as its window manager, for the checks that need a real window.
import { execFileSync } from "node:child_process";
import { spawnOwned } from "./owned.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Fatal, waitFor } from "./app.js";
import { privateHomeEnv } from "./home.js";

export async function startDisplay() {
  // -noreset: a server resets when its last client leaves, and drops a client that
  // connects meanwhile; the probes below come and go before openbox has connected.
  // -nolisten unix: the clients reach the server by its abstract socket only, so a
  // server killed with its test leaves no socket in /tmp/.X11-unix; -nolock leaves no
  // /tmp/.X<n>-lock either, but only root may ask for it (another user's server takes
  // the lock, which the next server on that number clears when its owner has gone).
  const lock = process.getuid() === 0 ? ["-nolock"] : [];
  const args = ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-nolisten", "unix", ...lock, "-noreset"];
  const xvfb = spawnOwned("/usr/bin/Xvfb", args, { stdio: ["ignore", "ignore", "pipe", "pipe"] });
  let xvfbErrors = "";
  xvfb.stderr.on("data", (d) => (xvfbErrors += d));
  let number = "";
  xvfb.stdio[3].on("data", (d) => (number += d.toString()));
  // openbox writes its log under the cache folder: a private HOME keeps it out of the caller's.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-openbox-home-"));
  let wm = null;
  let wmErrors = "";
  let display = null;
  // Bounds with the margin of a machine at load 40; a server or window manager that has
  // ended is told at once, with what it said.
  const alive = (child, name, said) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Fatal(`${name} ended (${child.exitCode ?? child.signalCode}): ${said().trim()}`);
    }
  };
  try {
    await waitFor(
      "Xvfb's display number",
      () => {
        alive(xvfb, "Xvfb", () => xvfbErrors);
        return /\n/.test(number);
      },
      { timeoutMs: 60000 },
    );
    display = `:${number.trim()}`;
    const env = { ...process.env, ...privateHomeEnv(home), DISPLAY: display };
    // openbox says why it stops on standard output.
    wm = spawnOwned("/usr/bin/openbox", ["--sm-disable"], { env, stdio: ["ignore", "pipe", "pipe"] });
    wm.stdout.on("data", (d) => (wmErrors += d));
    wm.stderr.on("data", (d) => (wmErrors += d));
    await waitFor(
      "openbox",
      () => {
        alive(wm, "openbox", () => wmErrors);
        return /window id/.test(xprop(display, ["-root", "_NET_SUPPORTING_WM_CHECK"]));
      },
      { timeoutMs: 60000 },
    );
  } catch (error) {
    // Nothing of a display that did not come up is left to hold the test's process.
    for (const p of [wm, xvfb]) if (p && p.exitCode === null) p.kill("SIGKILL");
    fs.rmSync(home, { recursive: true, force: true });
    throw error;
  }
  return {
    display,
    xprop: (args) => xprop(display, args),
    xwininfo: (args) => execFileSync("xwininfo", ["-display", display, ...args], { encoding: "utf8" }),
    // Real key events and window lookups on this display; its output, trimmed.
    xdotool: (args) => execFileSync("xdotool", args, { encoding: "utf8", env: { ...process.env, DISPLAY: display } }).trim(),
    screenshot: (file) => execFileSync("/usr/bin/import", ["-display", display, "-window", "root", file]),
    async stop() {
      for (const p of [wm, xvfb]) {
        if (p.exitCode === null) {
          p.kill("SIGTERM");
          await new Promise((r) => {
            p.once("exit", r);
            setTimeout(r, 3000);
          });
        }
      }
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

function xprop(display, args) {
  try {
    return execFileSync("xprop", ["-display", display, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return "";
  }
}

export function haveX() {
  return ["/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xprop", "/usr/bin/xwininfo"].every((f) => fs.existsSync(f));
}

// What the tests that answer a window with real keys need besides.
export function haveXdotool() {
  return haveX() && fs.existsSync("/usr/bin/xdotool");
}
