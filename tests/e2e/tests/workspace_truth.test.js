// The workspace tells the truth, in the real window with real keys and mouse: number
// fields that can be cleared and typed, a settings save the state file refuses, a
// scheduled recording cancelled by its button and by the capture key, a file deleted
// behind the app's back removed from the gallery, a closed camera whose profiles could
// not be read that does not load for ever, and the Chinese interface in Chinese.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { benchScope, writeFakeCameras } from "../lib/peers.js";
import { clickOn, pickSource, slotSettled } from "../lib/views.js";
import { typeInto as typeIntoField } from "./dialogs_window.js";
import { confirmDialog, inGallery, inWindow, infoDialog, tile } from "./gallery_window.js";
import { forgetCommands, holdKey, recordCommands, sentCommands, waitForToast } from "./workspace_window.js";

let work;
let app;
let page;
let ui;
let gallery;

const stateFile = () => path.join(app.home, ".local/share/Tarnivell/storage-state.json");
const settings = async () => (await invoke(page, "get_app_settings")).value;
const value = (selector) => page.evaluate((s) => document.querySelector(s).value, selector);
const alertText = () => ui.text(".modal-panel-settings [role=alert]");
const typeInto = (selector, text) => typeIntoField(page, ui, selector, text);

async function openSettings(tab) {
  await page.keyboard.press("Control+Comma");
  await ui.present(".modal-panel-settings");
  if (tab) await ui.press("[role=tab]", tab);
}

// A short press of the capture key; the newest capture once the core has stored it.
async function newSnapshot() {
  const before = (await invoke(page, "list_recent_media", { limit: 10 })).value.map((item) => item.path);
  await holdKey(page, "Space", 150);
  return waitFor("the new snapshot", async () =>
    (await invoke(page, "list_recent_media", { limit: 10 })).value.find((item) => !before.includes(item.path)),
  );
}

async function saveSettings() {
  await ui.press(".modal-footer button", "Save");
  await ui.absent(".modal-panel-settings");
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-workspace-truth-"));
  const cameras = path.join(work, "cameras.json");
  // The second camera's library cannot list its formats: its profiles are never read.
  const broken = { ...benchScope, name: "Broken Scope", index: 1, formatsError: "VIDIOC_ENUM_FMT: Input/output error" };
  writeFakeCameras(cameras, [benchScope, broken]);
  app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  page = app.page;
  ui = inWindow(page);
  gallery = inGallery(page, ui);
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  await recordCommands(page);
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
      await clickOn(page, '.workspace-slot .stage-overlay-button[aria-label="Close"]');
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
    await saveSettings();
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
    await saveSettings();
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
  it("shows the dialog's failure row and keeps the dialog open; a later save goes through", async () => {
    const aside = `${stateFile()}.aside`;
    fs.renameSync(stateFile(), aside);
    // A folder with something in it where the file goes: no rename replaces it, as root too.
    fs.mkdirSync(path.join(stateFile(), "in-the-way"), { recursive: true });
    try {
      await openSettings();
      await ui.choose("#settings-appearance", "light");
      await ui.press(".modal-footer button", "Save");
      await waitFor("the failure row", async () => (await alertText()) === "Initialization Warning");
      assert.equal(await ui.count(".modal-panel-settings"), 1);
      // The change is kept in memory, as the next save will write it.
      assert.equal((await settings()).appearance, "light");
    } finally {
      fs.rmSync(stateFile(), { recursive: true, force: true });
      fs.renameSync(aside, stateFile());
    }
    await ui.press(".modal-footer button", "Save");
    await ui.absent(".modal-panel-settings");
    assert.equal(JSON.parse(fs.readFileSync(stateFile(), "utf8")).settings.appearance, "light");
  });
});

describe("a scheduled recording", () => {
  before(async () => {
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
  });

  const recordButton = ".workspace-slot-active .stage-action-button-record";
  const recordLabel = () => ui.text(`${recordButton} .stage-action-label`);

  it("is cancelled by the record button's second press, and nothing starts", async () => {
    await forgetCommands(page);
    await clickOn(page, recordButton);
    await waitForToast(page, "Recording workflow armed. It will start in 10 seconds.");
    const armedAt = Date.now();
    assert.equal(await recordLabel(), "Cancel Recording");
    assert.equal(await page.evaluate((s) => document.querySelector(s).disabled, recordButton), false);
    // The user changes their mind after about three seconds.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await clickOn(page, recordButton);
    await waitForToast(page, "Scheduled recording workflow canceled.");
    assert.equal(await recordLabel(), "Start Recording");
    // Past the moment the start would have run, nothing was started.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, armedAt + 11000 - Date.now())));
    assert.deepEqual(await sentCommands(page, "start_recording"), []);
  });

  it("is cancelled by a press of the capture key", async () => {
    await forgetCommands(page);
    await holdKey(page, "Space", 600);
    await waitForToast(page, "Recording workflow armed. It will start in 10 seconds.");
    const armedAt = Date.now();
    await page.keyboard.press("Space");
    await waitForToast(page, "Scheduled recording workflow canceled.");
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, armedAt + 11000 - Date.now())));
    assert.deepEqual(await sentCommands(page, "start_recording"), []);
    // The cancelling press took no snapshot either.
    assert.deepEqual(await sentCommands(page, "take_snapshot"), []);
  });
});

describe("the gallery", () => {
  let shot;

  it("removes a file deleted behind the app's back when it is deleted there", async () => {
    shot = await newSnapshot();
    await ui.present(tile(shot));
    fs.rmSync(shot.path);
    await gallery.chooseFromMenu(shot, "Delete");
    await ui.present(confirmDialog);
    await ui.press(`${confirmDialog} .modal-footer button`, "Delete File");
    await ui.absent(tile(shot));
    assert.deepEqual(await sentCommands(page, "delete_media"), [{ path: shot.path }]);
    // What the user asked for happened: no failure is shown.
    assert.notEqual(await ui.text(".app-toast"), "Unable to delete the selected media file.");
  });
});

describe("the Chinese interface", () => {
  it("names the document's language and the media kind in the language shown", async () => {
    const item = await newSnapshot();
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en-US");
    await openSettings();
    await ui.choose("#settings-locale", "zh-CN");
    await saveSettings();
    await page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    await gallery.chooseFromMenu(item, "信息");
    await ui.present(infoDialog);
    await waitFor("the kind", async () => (await gallery.rowValue("类型")) === "JPEG 图像");
    await page.keyboard.press("Escape");
    await ui.absent(infoDialog);
    await openSettings();
    await ui.choose("#settings-locale", "en-US");
    await ui.press(".modal-footer button", "保存");
    await ui.absent(".modal-panel-settings");
    await page.waitForFunction(() => document.documentElement.lang === "en-US");
  });
});
