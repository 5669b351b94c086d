// The recording's duration limit in the real window: set to one minute in the settings,
// it ends a recording of the fake core camera "Bench Scope" by itself. A file of its
// own, since the minute alone is half of a file's time limit.
import assert from "node:assert/strict";
import fs from "node:fs";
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
  waitForToast,
} from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;
let ui;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-recording-limit-"));
  page = app.page;
  ui = inWindow(page);
  await pickSource(page, "Bench Scope");
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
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
});
