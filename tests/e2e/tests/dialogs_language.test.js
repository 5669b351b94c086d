// The shell's own dialogs in the app's language, in the real window under a private X
// display: with Chinese chosen, the preset name prompt and the import's file dialog are
// Qt's with Qt's own Chinese texts, the prompt at its layout's size, and a cancel by key
// changes nothing.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { haveXdotool, startDisplay } from "../lib/xvfb.js";
import { inWindow } from "./gallery_window.js";

const skip = haveXdotool() ? false : "needs Xvfb, openbox and xdotool";

let display;
let app;
let ui;

const xdotool = (args) => display.xdotool(args);

// The shown windows of the app's name: the main window, and a dialog while one is open.
// Only shown ones: the toolkit makes hidden windows of that name as well, late on a busy
// machine, and one of those is no prompt.
function appWindows() {
  try {
    return xdotool(["search", "--onlyvisible", "--name", "^Tarnivell$"]).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 while no window matches
  }
}

// A shown window by its whole name, compared here: xdotool's own pattern may not take
// Chinese text.
function windowNamed(name) {
  let ids = [];
  try {
    ids = xdotool(["search", "--onlyvisible", "--name", "."]).split("\n").filter(Boolean);
  } catch {
    return null;
  }
  for (const id of ids) {
    try {
      if (xdotool(["getwindowname", id]) === name) return id;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

before(async () => {
  if (skip) return;
  display = await startDisplay();
  app = await launchApp({ display: display.display });
  ui = inWindow(app.page);
  await app.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  await openSettingsByKey(app.page, ui);
  await ui.choose("#settings-locale", "zh-CN");
  await saveSettings(ui);
  await app.page.waitForFunction(() => document.documentElement.lang === "zh-CN");
});

after(async () => {
  await app?.close();
  await display?.stop();
});

describe("the shell's dialogs", { skip }, () => {
  it("speak Chinese with Qt's own words when the app does, and the prompt is drawn whole", async () => {
    const before = appWindows();
    await openSettingsByKey(app.page, ui);
    await ui.press("[role=tab]", "工作区");
    // The prompt blocks the page until it is answered: the press is not awaited.
    const point = await ui.pointAt("button", "保存当前工作区");
    await app.page.mouse.move(point.x, point.y);
    void app.page.mouse.click(point.x, point.y).catch(() => undefined);
    // The shell takes Qt's Chinese texts just before it opens the prompt.
    await app.logShows(/\[shell\] dialog language language="zh-CN" loaded=true/);
    const prompt = await waitFor("the prompt's window", () => appWindows().find((id) => !before.includes(id)) ?? null, {
      timeoutMs: 30000,
    });
    if (process.env.TARNIVELL_SHOTS) display.screenshot(path.join(process.env.TARNIVELL_SHOTS, "prompt-zh-CN.png"));
    // Its layout's size and room for a name: it used to open about 200 px wide with its
    // buttons' row cut off.
    const geometry = xdotool(["getwindowgeometry", prompt]);
    const [, width, height] = /Geometry: (\d+)x(\d+)/.exec(geometry).map(Number);
    assert.ok(width >= 360 && height >= 100, geometry);
    xdotool(["windowactivate", "--sync", prompt]);
    xdotool(["key", "Escape"]);
    await waitFor("the prompt closed", () => !appWindows().includes(prompt), { timeoutMs: 20000 });

    // The import's file dialog is Qt's as well.
    const importPoint = await ui.pointAt("button", "导入预设");
    await app.page.mouse.move(importPoint.x, importPoint.y);
    await app.page.mouse.click(importPoint.x, importPoint.y);
    const chooser = await waitFor("the file dialog", () => windowNamed("打开"), { timeoutMs: 30000 });
    if (process.env.TARNIVELL_SHOTS) display.screenshot(path.join(process.env.TARNIVELL_SHOTS, "import-zh-CN.png"));
    xdotool(["windowactivate", "--sync", chooser]);
    xdotool(["key", "Escape"]);
    await waitFor("the file dialog closed", () => windowNamed("打开") === null, { timeoutMs: 20000 });
    await ui.press(".modal-footer button", "取消");
    await ui.absent(".modal-panel-settings");
  });
});
