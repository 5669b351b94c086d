// The workspace tells the truth, in the real window with real keys and mouse: a closed
// camera whose profiles could not be read does not load for ever, number fields can be
// cleared and typed, and a settings save the state file refuses says so.
// (workspace_schedule.test.js holds the recording, gallery and language checks.)
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { benchScope, launchWithFakeCameras } from "../lib/peers.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { clickOn, pickSource } from "../lib/views.js";
import { typeInto as typeIntoField } from "./dialogs_window.js";
import { inWindow } from "./gallery_window.js";

let work;
let app;
let page;
let ui;

const stateFile = () => path.join(app.home, ".local/share/Tarnivell/storage-state.json");
const settings = async () => (await invoke(page, "get_app_settings")).value;
const value = (selector) => page.evaluate((s) => document.querySelector(s).value, selector);
const typeInto = (selector, text) => typeIntoField(page, ui, selector, text);

const openSettings = (tab) => openSettingsByKey(page, ui, tab);

before(async () => {
  // The second camera's library cannot list its formats: its profiles are never read.
  const broken = { ...benchScope, name: "Broken Scope", index: 1, formatsError: "VIDIOC_ENUM_FMT: Input/output error" };
  ({ work, app } = await launchWithFakeCameras("tarnivell-workspace-truth-", [benchScope, broken]));
  page = app.page;
  ui = inWindow(page);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("a closed source", () => {
  it("whose profiles could not be read says they are unavailable instead of loading for ever", async () => {
    await pickSource(page, "Broken Scope");
    const stage = ".workspace-slot .preview-stage";
    const settled = await waitFor("the camera settled", () =>
      page.evaluate((s) => {
        const classes = document.querySelector(s)?.classList;
        if (!classes || classes.contains("preview-stage-connecting")) return null;
        return classes.contains("preview-stage-ready") ? "live" : "card";
      }, stage),
    );
    if (settled === "live") {
      await ui.hover(stage);
      await clickOn(page, '.workspace-slot .stage-overlay-button[title="Close"]');
    }
    await ui.present(".workspace-slot .preview-actions");
    await waitFor("the unavailable note", async () =>
      (await ui.text(".sidebar-field-note")) === "This camera did not provide selectable resolution or frame rate profiles.",
    );
    assert.deepEqual(await ui.texts(".sidebar select option"), ["Unavailable", "Unavailable"]);
  });
});

describe("the settings' number fields", () => {
  it("can be cleared and typed: 45 becomes 20 minutes, and 300 s becomes 60 s, not 560", async () => {
    await openSettings("Recording");
    await typeInto("#settings-max-recording", "45");
    await ui.press("#settings-automation-enabled");
    await typeInto("#settings-start-delay", "10");
    await saveSettings(ui);
    assert.equal((await settings()).maxRecordingDurationSec, 2700);

    await openSettings("Recording");
    assert.equal(await value("#settings-max-recording"), "45");
    await ui.press("#settings-max-recording");
    await page.keyboard.press("End");
    await page.keyboard.press("Backspace");
    await page.keyboard.press("Backspace");
    // The emptied field stays empty while it is edited.
    assert.equal(await value("#settings-max-recording"), "");
    await page.keyboard.type("20");

    assert.equal(await value("#settings-planned-duration"), "300");
    await ui.press("#settings-planned-duration");
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    assert.equal(await value("#settings-planned-duration"), "");
    await page.keyboard.type("60");
    await saveSettings(ui);
    const saved = await settings();
    assert.deepEqual(
      [saved.maxRecordingDurationSec, saved.recordingAutomation.plannedDurationSec, saved.recordingAutomation.startDelaySec],
      [1200, 60, 10],
    );
  });

  it("clamp what is left in them when the field is left", async () => {
    await openSettings("Recording");
    await typeInto("#settings-max-recording", "500");
    assert.equal(await value("#settings-max-recording"), "500");
    await ui.press("#settings-start-delay");
    assert.equal(await value("#settings-max-recording"), "240");
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-settings");
  });
});

describe("a settings save the state file refuses", () => {
  // The state file cannot be replaced while a folder with something in it stands where it
  // goes: no rename replaces it, as root too.
  async function refused(check) {
    const aside = `${stateFile()}.aside`;
    fs.renameSync(stateFile(), aside);
    fs.mkdirSync(path.join(stateFile(), "in-the-way"), { recursive: true });
    try {
      await check();
    } finally {
      fs.rmSync(stateFile(), { recursive: true, force: true });
      fs.renameSync(aside, stateFile());
    }
  }

  it("says the settings were not saved and why, keeps the dialog open; a later save goes through", async () => {
    await refused(async () => {
      await openSettings();
      await ui.choose("#settings-appearance", "light");
      await ui.press(".modal-footer button", "Save");
      const said = "The settings were not saved. Tarnivell's data folder cannot be written.";
      await waitFor("the failure row", async () => (await ui.text(".modal-panel-settings [role=alert]")) === said);
      // The catalogue names the cause: the core's English words are not repeated under it.
      assert.equal(await ui.count(".modal-panel-settings .inline-error-detail"), 0);
      assert.equal(await ui.count(".modal-panel-settings"), 1);
      // The change is kept in memory, as the next save will write it.
      assert.equal((await settings()).appearance, "light");
    });
    await saveSettings(ui);
    assert.equal(JSON.parse(fs.readFileSync(stateFile(), "utf8")).settings.appearance, "light");
  });

  it("says so in Chinese, with no English sentence, when the interface is Chinese", async () => {
    await openSettings();
    await ui.choose("#settings-locale", "zh-CN");
    await saveSettings(ui);
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    try {
      await refused(async () => {
        await page.keyboard.press("Control+Comma");
        await ui.present(".modal-panel-settings");
        await ui.choose("#settings-appearance", "dark");
        await ui.press(".modal-footer button", "保存");
        const said = "设置未保存。Tarnivell 的数据文件夹无法写入。";
        await waitFor("the failure row", async () => (await ui.text(".modal-panel-settings [role=alert]")) === said);
        const row = await ui.text(".modal-panel-settings [role=alert]");
        // The product's name is the only Latin word in it.
        assert.doesNotMatch(row.replace(/Tarnivell/g, ""), /[A-Za-z]/, row);
      });
    } finally {
      await ui.choose("#settings-locale", "en-US");
      await ui.press(".modal-footer button", "保存");
      await ui.absent(".modal-panel-settings");
    }
  });
});
