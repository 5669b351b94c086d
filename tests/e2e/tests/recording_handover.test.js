// A page recording in the real window hands its data to the core while it records:
// the fake core camera "Bench Scope" (Chromium's fake camera behind it) recorded by the
// capture key, the pieces on the bridge's data channel, a stop that carries only the
// tail, and the stored file played through by ffmpeg.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { pickSource, slotSettled } from "../lib/views.js";
import {
  forgetCommands,
  holdKeyUntilToast,
  launchWithBenchScope,
  magic,
  mediaFiles,
  mediaFolder,
  newFiles,
  recordCommands,
  recordingShows,
  sentCommands,
  toast,
  waitForToast,
} from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-recording-handover-"));
  page = app.page;
  await recordCommands(page);
  await pickSource(page, "Bench Scope");
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The text length of each piece sent on the data channel (the command log keeps only the
// length of the recorder's large pieces).
async function appendedLengths() {
  return (await sentCommands(page, "recording:append")).map((args) => args?.large ?? JSON.stringify(args).length);
}

// ffmpeg decodes every frame of the file; its playing time as ffprobe reads it.
function playedSeconds(file) {
  execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", file, "-f", "null", "-"], { stdio: ["ignore", "ignore", "pipe"] });
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" });
  return Number(out.trim());
}

describe("a page recording handed over while it records", () => {
  it("sends its data in pieces while recording, and the stop stores a playable file from them and the tail", async () => {
    await forgetCommands(page);
    const before = mediaFiles(app, bucket);
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await waitFor("two pieces handed over while recording", async () => (await appendedLengths()).length >= 2, { timeoutMs: 30000 });
    await recordingShows(page, "00:02");
    assert.equal((await sentCommands(page, "stop_recording")).length, 0);
    await page.keyboard.press("Space");
    await waitForToast(page, "Recording saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".webm", ".poster.jpg"]);
    const video = path.join(mediaFolder(app, bucket), added.find((name) => name.endsWith(".webm")));
    assert.ok(magic.webm(fs.readFileSync(video)));
    // The recorder may begin a little after the clock: what matters is that the pieces and
    // the tail make one file that plays through.
    assert.ok(playedSeconds(video) >= 1, "the handed-over recording plays");
    // The stop carried the tail (with the poster beside it), not the whole recording
    // again: its data is less than the pieces carried, whatever the bitrate was.
    const [stop] = await sentCommands(page, "stop_recording");
    const stopData = stop.browserCapture?.dataBase64?.length;
    assert.equal(typeof stopData, "number", `the stop's arguments: ${JSON.stringify(Object.keys(stop.browserCapture ?? stop))}`);
    const handedText = (await appendedLengths()).reduce((sum, n) => sum + n, 0);
    assert.ok(stopData < handedText, `the stop's data ${stopData} characters, pieces ${handedText}`);
    const [item] = await page.evaluate(() => window.desktopBridge.invoke("list_recent_media", { limit: 1 }));
    assert.equal(item.path, video);
    assert.ok(item.thumbnailPath?.endsWith(".poster.jpg"));
  });

  it("a recording past the page's byte budget is not cut while the core takes its data", async () => {
    // The budget counts only what the page holds: handed over, the data no longer counts.
    await page.evaluate(() => (window.__tarnivellRecordingByteBudget = 300 * 1024));
    try {
      await forgetCommands(page);
      const before = mediaFiles(app, bucket);
      await holdKeyUntilToast(page, "Space", "Recording started.");
      // Base64 of 600 KiB and more handed over: twice the budget.
      await waitFor("twice the budget handed over", async () => (await appendedLengths()).reduce((a, n) => a + n, 0) > 800 * 1024, {
        timeoutMs: 60000,
      });
      assert.notEqual(await toast(page), "Recording reached the configured duration limit and was stopped automatically.");
      await page.keyboard.press("Space");
      await waitForToast(page, "Recording saved to your media folder.");
      const added = await newFiles(app, bucket, before, [".webm"]);
      const video = path.join(mediaFolder(app, bucket), added.find((name) => name.endsWith(".webm")));
      assert.ok(fs.statSync(video).size >= 600 * 1024, `${fs.statSync(video).size} bytes`);
      playedSeconds(video);
    } finally {
      await page.evaluate(() => delete window.__tarnivellRecordingByteBudget);
    }
  });
});
