// A page recording stopped as soon as it started is still a recording: the user clicks
// the record button and clicks it again the moment the recording shows as started; the
// stored file holds at least a second of pictures, and the gallery lists it with the
// length read from that file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke } from "../lib/app.js";
import { clickOn, pickSource, slotSettled } from "../lib/views.js";
import { launchWithBenchScope, mediaFiles, mediaFolder, newFiles, waitForToast } from "./workspace_window.js";

const bucket = "Bench Scope";
const record = ".preview-stage-ready .stage-action-button-record";
let work;
let app;
let page;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-recording-short-"));
  page = app.page;
  await pickSource(page, bucket);
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function probe(file, entries, extra = []) {
  return execFileSync("ffprobe", ["-v", "error", ...extra, "-show_entries", entries, "-of", "csv=p=0", file], {
    encoding: "utf8",
  }).trim();
}

describe("a very short page recording", () => {
  it("keeps a second and is listed with its file's length", async (t) => {
    const before = mediaFiles(app, bucket);
    await clickOn(page, record);
    await waitForToast(page, "Recording started.");
    await clickOn(page, record);
    await waitForToast(page, "Recording saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".webm"]);
    const file = path.join(mediaFolder(app, bucket), added.find((name) => name.endsWith(".webm")));

    const seconds = Number(probe(file, "format=duration"));
    const frames = Number(probe(file, "stream=nb_read_frames", ["-select_streams", "v:0", "-count_frames"]));
    t.diagnostic(`stored ${seconds} s, ${frames} pictures`);
    assert.ok(seconds >= 0.9, `stored ${seconds} s`);
    assert.ok(frames >= 5, `stored ${frames} pictures`);

    const listed = await invoke(page, "list_recent_media", { limit: 10 });
    assert.ok(listed.ok, JSON.stringify(listed));
    const item = listed.value.find((each) => each.path === file);
    assert.ok(item, JSON.stringify(listed.value));
    assert.ok(Math.abs(item.durationSec - seconds) < 0.05, `listed ${item.durationSec} s, stored ${seconds} s`);
  });
});
