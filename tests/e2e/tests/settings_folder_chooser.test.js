// Choose Folder with the desktop's real chooser (zenity, installed by ./dev) under a
// private X display: its window is answered with real key events (xdotool), as a user
// types a folder into it, and a cancel changes nothing. While it is open the window
// answers and paints, and a second press opens no second chooser.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { haveXdotool, startDisplay } from "../lib/xvfb.js";
import { inWindow } from "./gallery_window.js";
import { forgetCommands, recordCommands, sentCommands } from "./workspace_window.js";

const title = "Choose a Tarnivell media folder";
const skip = haveXdotool() ? false : "needs Xvfb, openbox and xdotool";

let work;
let display;
let app;
let ui;

// What a bare name runs, as the process starter walks PATH.
function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(":")) {
    const file = path.join(dir || ".", name);
    if (fs.existsSync(file)) return fs.realpathSync(file);
  }
  return null;
}

const xdotool = (args) => display.xdotool(args);

function chooserWindow(name = title) {
  try {
    return xdotool(["search", "--name", name]).split("\n")[0] || null;
  } catch {
    return null; // xdotool exits 1 while no window matches
  }
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The chooser runs beside the window, which takes the press at once.
async function openChooser(label = "Choose Folder", name = title) {
  const point = await ui.pointAt(".modal-panel-settings button", label);
  await app.page.mouse.move(point.x, point.y);
  await app.page.mouse.click(point.x, point.y);
  const window = await waitFor("the chooser's window", () => chooserWindow(name), { timeoutMs: 30000 });
  xdotool(["windowactivate", "--sync", window]);
  return { point, window };
}

// A folder typed into the open chooser and taken. "/" opens the chooser's location
// field; the rest is typed slowly enough for its completion to keep up, and the
// trailing "/" keeps a completion from being taken.
async function typeFolder(target) {
  xdotool(["type", "/"]);
  await pause(800);
  xdotool(["type", "--delay", "120", `${target.slice(1)}/`]);
  await pause(800);
  xdotool(["key", "Return"]);
}

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-folder-chooser-"));
  fs.mkdirSync(path.join(work, "Bench Media"));
  fs.mkdirSync(path.join(work, "Second Media"));
  display = await startDisplay();
  app = await launchApp({ display: display.display });
  ui = inWindow(app.page);
  await app.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  await openSettingsByKey(app.page, ui);
});

after(async () => {
  await app?.close();
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("the media folder chooser", { skip }, () => {
  it("is the real program, installed and found where the core looks", () => {
    const found = onPath("zenity");
    assert.ok(found, "zenity is on PATH");
    // Not a script of some test: the packaged program.
    assert.equal(fs.readFileSync(found).subarray(0, 4).toString("latin1"), "\x7fELF");
  });

  it("takes a folder typed into its window and makes it the media folder", async () => {
    const target = path.join(work, "Bench Media");
    await openChooser();
    await typeFolder(target);
    await waitFor("the chosen folder", async () => (await ui.text(".settings-media-path")) === target, { timeoutMs: 20000 });
    assert.equal(chooserWindow(), null);
    const state = (await invoke(app.page, "get_media_directory_state")).value;
    assert.deepEqual([state.mode, state.activePath], ["user_selected_dir", target]);
    assert.equal(await ui.text(".modal-panel-settings [role=alert]"), null);
  });

  it("changes nothing when the window is cancelled", async () => {
    await openChooser();
    xdotool(["key", "Escape"]);
    await waitFor("the chooser closed", () => chooserWindow() === null, { timeoutMs: 20000 });
    // The cancel answers no folder: once the dialog is no longer busy, no failure row
    // and the folder as it was.
    await waitFor("the dialog idle", () =>
      app.page.evaluate(() =>
        [...document.querySelectorAll(".modal-panel-settings button")].some(
          (b) => b.textContent === "Choose Folder" && b.getAttribute("aria-disabled") !== "true",
        ),
      ),
    );
    assert.equal(await ui.text(".modal-panel-settings [role=alert]"), null);
    assert.equal(await ui.text(".settings-media-path"), path.join(work, "Bench Media"));
  });

  it("speaks Chinese when the app does: its title, and zenity's own words", async () => {
    await ui.choose("#settings-locale", "zh-CN");
    await saveSettings(ui);
    await app.page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    await openSettingsByKey(app.page, ui);
    const window = (await openChooser("选择文件夹", "选择 Tarnivell 媒体文件夹")).window;
    // zenity's buttons are drawn, not named to the X server: a picture of the chooser, for a
    // look, when TARNIVELL_SHOTS names a folder.
    if (process.env.TARNIVELL_SHOTS) {
      execFileSync("import", ["-window", window, path.join(process.env.TARNIVELL_SHOTS, "chooser-zh-CN.png")], {
        env: { ...process.env, DISPLAY: display.display },
      });
    }
    xdotool(["key", "Escape"]);
    await waitFor("the chooser closed", () => chooserWindow("选择 Tarnivell 媒体文件夹") === null, { timeoutMs: 20000 });
    await waitFor("the dialog idle", () =>
      app.page.evaluate(() =>
        [...document.querySelectorAll(".modal-panel-settings button")].some((b) => b.textContent === "选择文件夹" && b.getAttribute("aria-disabled") !== "true"),
      ),
    );
    await ui.choose("#settings-locale", "en-US");
    await ui.press(".modal-footer button", "保存");
    await ui.absent(".modal-panel-settings");
    await openSettingsByKey(app.page, ui);
  });

  it("leaves the window answering while it is open, and a second press opens no second one", async () => {
    const target = path.join(work, "Second Media");
    await recordCommands(app.page);
    await forgetCommands(app.page);
    const { point } = await openChooser();
    // The window draws and answers the page's calls while the chooser waits for the user.
    await app.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal((await invoke(app.page, "get_app_settings")).ok, true);

    // The busy button takes no second press; a second call all the same is given the open
    // chooser's answer.
    await app.page.mouse.click(point.x, point.y);
    assert.equal((await sentCommands(app.page, "select_media_directory")).length, 1);
    const second = invoke(app.page, "select_media_directory");
    await waitFor("the second call sent", async () => (await sentCommands(app.page, "select_media_directory")).length === 2);

    await typeFolder(target);
    const answer = await second;
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.deepEqual([answer.value.mode, answer.value.activePath], ["user_selected_dir", target]);
    await waitFor("the chosen folder", async () => (await ui.text(".settings-media-path")) === target, { timeoutMs: 20000 });
    await waitFor("the chooser closed", () => chooserWindow() === null, { timeoutMs: 20000 });
  });

  it("with Language system under a desktop locale this machine lacks, opens in its language, and a failure is its own", async (t) => {
    const lacking = "zh_CN.UTF-8";
    if (execFileSync("locale", ["-a"], { encoding: "utf8" }).split("\n").some((l) => /^zh_CN\.utf-?8$/i.test(l))) {
      t.skip(`${lacking} is installed here`);
      return;
    }
    // The real zenity, or a failing one once the flag file stands.
    const stubs = path.join(work, "stubs");
    const flag = path.join(work, "zenity-fails");
    fs.mkdirSync(stubs, { recursive: true });
    fs.writeFileSync(path.join(stubs, "zenity"), `#!/bin/sh\n[ -e '${flag}' ] && exit 255\nexec '${onPath("zenity")}' "$@"\n`, { mode: 0o755 });
    const other = await launchApp({
      display: display.display,
      env: { LANG: lacking, LC_ALL: "", LC_MESSAGES: "", LANGUAGE: "", PATH: `${stubs}:${process.env.PATH}` },
    });
    try {
      const otherUi = inWindow(other.page);
      await other.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
      await openSettingsByKey(other.page, otherUi);
      const chinese = (await other.page.evaluate(() => document.documentElement.lang)) === "zh-CN";
      const label = chinese ? "选择文件夹" : "Choose Folder";
      const press = async () => {
        const point = await otherUi.pointAt(".modal-panel-settings button", label);
        await other.page.mouse.click(point.x, point.y);
      };
      // The desktop's language gives the chooser its title, and zenity runs under it.
      await press();
      const window = await waitFor("the chooser's window", () => chooserWindow("选择 Tarnivell 媒体文件夹"), { timeoutMs: 30000 });
      xdotool(["windowactivate", "--sync", window]);
      xdotool(["key", "Escape"]);
      await waitFor("the chooser closed", () => chooserWindow("选择 Tarnivell 媒体文件夹") === null, { timeoutMs: 20000 });
      await waitFor("the dialog idle", () =>
        other.page.evaluate(
          (l) => [...document.querySelectorAll(".modal-panel-settings button")].some((b) => b.textContent === l && b.getAttribute("aria-disabled") !== "true"),
          label,
        ),
      );
      assert.equal(await otherUi.text(".modal-panel-settings [role=alert]"), null);

      // A chooser that fails is told as the chooser's, in the page's language.
      fs.writeFileSync(flag, "");
      await press();
      const alert = await waitFor("the failure", () => otherUi.text(".modal-panel-settings [role=alert]"), { timeoutMs: 20000 });
      assert.equal(alert, chinese ? "文件夹选择器运行失败，媒体文件夹未更改。" : "The folder chooser failed, so the media folder is unchanged.");
    } finally {
      fs.rmSync(flag, { force: true });
      await other.close();
    }
  });
});
