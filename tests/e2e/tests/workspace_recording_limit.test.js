// The recording's duration limit in the real window: set to one minute in the settings,
// it ends a recording of the fake core camera "Bench Scope" by itself, also while the
// workspace-name prompt holds the page's script past it. A file of its own, since the
// minutes alone are half of a file's time limit.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { mediaSeconds } from "../lib/peers.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import {
  holdKeyUntilToast,
  launchWithBenchScope,
  mediaFiles,
  mediaFolder,
  newFiles,
  recordingShows,
  waitForToast,
} from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;
let ui;
// The shell's dialogs answer from this list (read at every dialog).
let dialogs;
let dialogScript;

before(async () => {
  dialogs = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-recording-limit-dialogs-"));
  dialogScript = path.join(dialogs, "dialogs.json");
  fs.writeFileSync(dialogScript, "[]");
  ({ work, app } = await launchWithBenchScope("tarnivell-recording-limit-", { TARNIVELL_DIALOG_SCRIPT: dialogScript }));
  page = app.page;
  ui = inWindow(page);
  await pickSource(page, "Bench Scope");
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  if (dialogs) fs.rmSync(dialogs, { recursive: true, force: true });
});

describe("the recording limit", () => {
  it("ends a recording by itself after the limit set in the settings, counted from its start", async () => {
    await page.keyboard.press("Control+Comma");
    await ui.press("#settings-tab-recording");
    await ui.present("#settings-max-recording");
    await ui.press("#settings-max-recording");
    // The dialog edits the limit in minutes: one minute.
    await page.keyboard.press("Control+A");
    await page.keyboard.type("1");
    await ui.press(".modal-footer button", "Save");
    await ui.absent("#settings-max-recording");
    const saved = await page.evaluate(() => window.desktopBridge.invoke("get_app_settings"));
    assert.equal(saved.maxRecordingDurationSec, 60);
    const before = mediaFiles(app, bucket);
    const started = Date.now();
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await waitForToast(page, "Recording reached the configured duration limit and was stopped automatically.", 150000);
    // Not before the limit; how much later the toast comes depends on the machine's
    // load, so the upper bound is the stored file's length.
    const elapsed = (Date.now() - started) / 1000;
    assert.ok(elapsed >= 59, `${elapsed} s`);
    const [video] = (await newFiles(app, bucket, before, [".webm"])).filter((name) => name.endsWith(".webm"));
    const seconds = mediaSeconds(path.join(mediaFolder(app, bucket), video));
    assert.ok(seconds >= 55 && seconds < 65, `stored ${seconds} s`);
  });

  it("holds while the workspace-name prompt holds the page's script past it: stored within a second of it", async () => {
    // The prompt stays open 75 s, as a user who leaves it would, then is cancelled.
    fs.writeFileSync(dialogScript, JSON.stringify([{ kind: "prompt", answer: null, holdMs: 75000 }]));
    const before = mediaFiles(app, bucket);
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await recordingShows(page, "00:02");
    await page.keyboard.press("Control+Comma");
    await ui.present(".modal-panel-settings");
    await ui.press("[role=tab]", "Workspaces");
    // The press does not come back while the prompt is open: it is not waited for.
    const pressedAt = Date.now();
    const pressed = ui.press("button", "Save Current Workspace").catch((error) => error);
    await app.logShows('[shell] dialog kind="prompt" message="Preset name"');
    await waitForToast(page, "Recording reached the configured duration limit and was stopped automatically.", 200000);
    assert.equal(await pressed, undefined);
    // The prompt did hold the page past the limit: the limit's stop came only after it.
    assert.ok(Date.now() - pressedAt >= 74000, `${Date.now() - pressedAt} ms`);
    const [video] = (await newFiles(app, bucket, before, [".webm"])).filter((name) => name.endsWith(".webm"));
    const seconds = mediaSeconds(path.join(mediaFolder(app, bucket), video));
    assert.ok(seconds >= 55 && seconds <= 61, `stored ${seconds} s`);
    const listed = (await page.evaluate(() => window.desktopBridge.invoke("list_recent_media", { limit: 1 })))[0];
    assert.ok(listed.durationSec <= 61, JSON.stringify(listed));
  });
});
