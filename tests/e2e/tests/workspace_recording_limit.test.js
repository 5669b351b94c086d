// The recording's duration limit in the real window: set to one minute in the settings,
// it ends a recording of the fake core camera "Bench Scope" by itself. A file of its
// own, since the minute alone is half of a file's time limit.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp } from "../lib/app.js";
import { benchScope, writeFakeCameras } from "../lib/peers.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import { holdKeyUntilToast, mediaFiles, mediaFolder, newFiles, waitForToast } from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;
let ui;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-recording-limit-"));
  const cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, [benchScope]);
  app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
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
    await waitForToast(page, "Recording reached the configured duration limit and was stopped automatically.", 90000);
    // Not before the limit; how much later the toast comes depends on the machine's
    // load, so the upper bound is the stored file's length.
    const elapsed = (Date.now() - started) / 1000;
    assert.ok(elapsed >= 59, `${elapsed} s`);
    const [video] = (await newFiles(app, bucket, before, [".webm"])).filter((name) => name.endsWith(".webm"));
    const file = path.join(mediaFolder(app, bucket), video);
    const seconds = Number(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], {
        encoding: "utf8",
      }).trim(),
    );
    assert.ok(seconds >= 55 && seconds < 65, `stored ${seconds} s`);
  });
});
