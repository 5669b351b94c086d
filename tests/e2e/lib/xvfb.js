// A private X display (Xvfb, display number chosen by the server itself) with
// openbox as its window manager, for the checks that need a real window.
import { execFileSync } from "node:child_process";
import { spawnOwned } from "./owned.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { waitFor } from "./app.js";
import { privateHomeEnv } from "./home.js";

export async function startDisplay() {
  const xvfb = spawnOwned("/usr/bin/Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let number = "";
  xvfb.stdio[3].on("data", (d) => (number += d.toString()));
  await waitFor("Xvfb's display number", () => /\n/.test(number), { timeoutMs: 15000 });
  const display = `:${number.trim()}`;
  // openbox writes its log under the cache folder: a private HOME keeps it out of the caller's.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-openbox-home-"));
  const env = { ...process.env, ...privateHomeEnv(home), DISPLAY: display };
  const wm = spawnOwned("/usr/bin/openbox", ["--sm-disable"], { env, stdio: "ignore" });
  await waitFor("openbox", () => /window id/.test(xprop(display, ["-root", "_NET_SUPPORTING_WM_CHECK"])));
  return {
    display,
    xprop: (args) => xprop(display, args),
    xwininfo: (args) => execFileSync("xwininfo", ["-display", display, ...args], { encoding: "utf8" }),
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
