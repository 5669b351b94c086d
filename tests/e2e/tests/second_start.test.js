// A second start of the window on the data folder another window holds: it
// says so on standard error and in a dialog, in the app's chosen language,
// writes nothing, and exits once the dialog is closed with a real key press.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { APP, invoke, launchApp, waitFor } from "../lib/app.js";
import { privateHomeEnv } from "../lib/home.js";
import { spawnOwned } from "../lib/owned.js";
import { haveXdotool, startDisplay } from "../lib/xvfb.js";

const skip = haveXdotool() ? false : "needs Xvfb, openbox and xdotool";
const shots = process.env.TARNIVELL_SCREENSHOT_DIR;

let display;
let app;

const xdotool = (args) => display.xdotool(args);

// The visible windows of a process; none while it has not mapped one.
function windowsOf(pid) {
  try {
    return xdotool(["search", "--onlyvisible", "--pid", String(pid)]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// Every file below the folder with its content and modification time.
function snapshot(folder) {
  const out = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    const file = path.join(entry.path ?? entry.parentPath, entry.name);
    if (!entry.isFile()) continue;
    out[file] = `${fs.statSync(file).mtimeMs}:${fs.readFileSync(file).toString("base64")}`;
  }
  return out;
}

function startSecond() {
  const child = spawnOwned(APP, [], {
    cwd: app.home,
    env: {
      ...privateHomeEnv(app.home),
      DISPLAY: display.display,
      QT_QPA_PLATFORM: "xcb",
      QTWEBENGINE_DISABLE_SANDBOX: "1",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const run = { child, stderr: "", exited: null };
  // Decoded as a stream: a chunk may end inside a character of the Chinese line.
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (d) => (run.stderr += d));
  child.stdout.on("data", () => {});
  child.on("exit", (code, signal) => (run.exited = { code, signal }));
  return run;
}

before(async () => {
  if (skip) return;
  display = await startDisplay();
  app = await launchApp({ display: display.display });
});

after(async () => {
  await app?.close();
  await display?.stop();
});

describe("a second start on the same data folder", { skip }, () => {
  for (const [locale, text] of [
    ["en-US", "Tarnivell is already running with this data folder."],
    ["zh-CN", "Tarnivell 已在使用此数据文件夹运行。"],
  ]) {
    it(`says so in ${locale}, writes nothing and leaves when its dialog is closed`, async () => {
      assert.equal((await invoke(app.page, "update_app_settings", { patch: { locale } })).ok, true);
      const data = path.join(app.home, ".local/share/Tarnivell");
      const before = snapshot(data);
      const second = startSecond();
      try {
        await waitFor("the second start's line", () => second.stderr.includes(text), { timeoutMs: 60000 });
        const dialog = await waitFor("its dialog", () => windowsOf(second.child.pid)[0] ?? null, { timeoutMs: 60000 });
        assert.equal(second.stderr.trim(), text);
        if (shots) {
          fs.mkdirSync(shots, { recursive: true });
          execFileSync("import", ["-window", dialog, path.join(shots, `second-start-${locale}.png`)], {
            env: { ...process.env, DISPLAY: display.display },
          });
        }
        xdotool(["windowactivate", "--sync", dialog]);
        xdotool(["key", "Return"]);
        await waitFor("its exit", () => second.exited, { timeoutMs: 30000 });
        assert.deepEqual(second.exited, { code: 1, signal: null });
        assert.deepEqual(snapshot(data), before);
      } finally {
        if (!second.exited) second.child.kill("SIGKILL");
      }
      // The first window carries on.
      assert.equal((await invoke(app.page, "get_app_settings")).value.locale, locale);
    });
  }
});
