// The workspace tells the truth, in the real window with real keys and mouse: a
// scheduled recording is cancelled by its button and by the capture key, and is stored
// no longer than planned though a prompt held the page past its end, a file deleted
// behind the app's back leaves the gallery when it is deleted there, and the Chinese
// interface names its document's language and the media kind in Chinese.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { mediaSeconds } from "../lib/peers.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { clickOn, pickSource, slotSettled } from "../lib/views.js";
import { typeInto as typeIntoField } from "./dialogs_window.js";
import { confirmDialog, inGallery, inWindow, infoDialog, tile } from "./gallery_window.js";
import {
  forgetCommands,
  tapKey,
  holdKeyUntilToast,
  launchWithBenchScope,
  mediaFiles,
  mediaFolder,
  newFiles,
  recordCommands,
  sentCommands,
  waitForToast,
} from "./workspace_window.js";

let work;
let app;
let page;
let ui;
let gallery;
// The shell's dialogs answer from this list (read at every dialog).
let dialogs;
let dialogScript;

const typeInto = (selector, text) => typeIntoField(page, ui, selector, text);

const openSettings = (tab) => openSettingsByKey(page, ui, tab);

// A short press of the capture key; the newest capture once the core has stored it.
async function newSnapshot() {
  const before = (await invoke(page, "list_recent_media", { limit: 10 })).value.map((item) => item.path);
  await tapKey(page, "Space");
  return waitFor("the new snapshot", async () =>
    (await invoke(page, "list_recent_media", { limit: 10 })).value.find((item) => !before.includes(item.path)),
  );
}

before(async () => {
  dialogs = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-workspace-schedule-dialogs-"));
  dialogScript = path.join(dialogs, "dialogs.json");
  fs.writeFileSync(dialogScript, "[]");
  ({ work, app } = await launchWithBenchScope("tarnivell-workspace-schedule-", { TARNIVELL_DIALOG_SCRIPT: dialogScript }));
  page = app.page;
  ui = inWindow(page);
  gallery = inGallery(page, ui);
  await recordCommands(page);
  // The timed workflow with a start delay of 10 s, set as a user sets it.
  await openSettings("Recording");
  await ui.press("#settings-automation-enabled");
  await typeInto("#settings-start-delay", "10");
  await saveSettings(ui);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  if (dialogs) fs.rmSync(dialogs, { recursive: true, force: true });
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
    await holdKeyUntilToast(page, "Space", "Recording workflow armed. It will start in 10 seconds.");
    await page.keyboard.press("Space");
    await waitForToast(page, "Scheduled recording workflow canceled.");
    // The same cancel as the button's, whose start was shown above never to come.
    assert.equal(await recordLabel(), "Start Recording");
    assert.deepEqual(await sentCommands(page, "start_recording"), []);
    // The cancelling press took no snapshot either.
    assert.deepEqual(await sentCommands(page, "take_snapshot"), []);
  });

  it("is stored no longer than planned though the workspace-name prompt held the page past its end", async () => {
    await openSettings("Recording");
    await typeInto("#settings-planned-duration", "10");
    await saveSettings(ui);
    // The prompt stays open 25 s, then is cancelled; the planned stop comes after it.
    fs.writeFileSync(dialogScript, JSON.stringify([{ kind: "prompt", answer: null, holdMs: 25000 }]));
    const before = mediaFiles(app, "Bench Scope");
    await clickOn(page, recordButton);
    await waitForToast(page, "Recording workflow armed. It will start in 10 seconds.");
    await waitForToast(page, "Recording started.", 30000);
    await openSettings("Workspaces");
    const pressedAt = Date.now();
    const pressed = ui.press("button", "Save Current Workspace").catch((error) => error);
    await app.logShows('[shell] dialog kind="prompt" message="Preset name"');
    await waitForToast(page, "Scheduled recording workflow completed and saved.", 90000);
    assert.equal(await pressed, undefined);
    assert.ok(Date.now() - pressedAt >= 24000, `${Date.now() - pressedAt} ms`);
    await page.keyboard.press("Escape");
    await ui.absent(".modal-panel-settings");
    const [video] = (await newFiles(app, "Bench Scope", before, [".webm"])).filter((name) => name.endsWith(".webm"));
    const seconds = mediaSeconds(path.join(mediaFolder(app, "Bench Scope"), video));
    assert.ok(seconds >= 8 && seconds <= 11, `stored ${seconds} s`);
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
    await saveSettings(ui);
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
