// A recording is the size the user chose: the fake core camera "Bench Scope" offers
// 1280×720 and 640×480 (Chromium's fake camera behind it), the user picks it, changes
// the resolution live in the side panel with the keys, and records about three
// seconds; the stored file is 640×480 as ffprobe reads it, and the gallery lists it
// with the file's own size and length.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { launchWithFakeCameras } from "../lib/peers.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { durationText, infoDialog, inGallery, inWindow, tile } from "./gallery_window.js";
import { holdKeyUntilToast, mediaFiles, mediaFolder, newFiles, recordingShows, waitForToast } from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;
let ui;

before(async () => {
  ({ work, app } = await launchWithFakeCameras("tarnivell-recording-size-", [
    {
      name: "Bench Scope",
      index: 0,
      formats: [
        { pixelFormat: "MJPEG", width: 1280, height: 720, fps: [30] },
        { pixelFormat: "MJPEG", width: 640, height: 480, fps: [30] },
      ],
    },
  ]));
  page = app.page;
  ui = inWindow(page);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The side panel's select under the given label, as a selector.
async function selectLabelled(label) {
  const id = await waitFor(`the ${label} select`, () =>
    page.evaluate((name) => {
      const field = [...document.querySelectorAll(".sidebar-field")].find(
        (f) => f.querySelector(".sidebar-field-label")?.textContent === name,
      );
      return field?.querySelector("select:not([disabled])")?.id || null;
    }, label),
  );
  return `[id="${id}"]`;
}

// The live slot's picture size as its video element plays it.
const shownSize = () =>
  page.evaluate(() => {
    const video = document.querySelector(".preview-stage-ready video");
    return video && video.readyState >= 2 ? `${video.videoWidth}x${video.videoHeight}` : null;
  });

function probe(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height:format=duration", "-of", "json", file],
    { encoding: "utf8" },
  );
  const { streams, format } = JSON.parse(out);
  return { width: streams[0].width, height: streams[0].height, duration: Number(format.duration) };
}

// Every picture of the file, decoded: the sizes it holds (a stream whose frames change
// size midway shows more than one).
function decodedSizes(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-select_streams", "v:0", "-show_entries", "frame=width,height", "-of", "csv=p=0", file],
    { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 },
  );
  return [...new Set(out.trim().split("\n").filter(Boolean))];
}

describe("a recording after a live resolution change", () => {
  it("is stored at the chosen 640×480 and listed with the stored file's size and length", async () => {
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    await waitFor("the 1280×720 picture", async () => (await shownSize()) === "1280x720");

    // One press of the arrow key toward 640×480 on the focused select (the side panel's
    // selects step as its sliders do: up to the next option): each change reopens the
    // camera, so the key is not pressed again meanwhile.
    const select = await selectLabelled("Resolution");
    const direction = await page.evaluate((s) => {
      const element = document.querySelector(s);
      element.focus();
      const values = [...element.options].map((o) => o.value);
      return values.indexOf("640x480") > values.indexOf(element.value) ? "ArrowUp" : "ArrowDown";
    }, select);
    await page.keyboard.press(direction);
    await waitFor("the 640×480 picture", async () => (await shownSize()) === "640x480");
    await slotSettled(page, 0, "live");
    assert.equal(await page.evaluate((s) => document.querySelector(s).value, select), "640x480");
    await app.logShows(/preview\/reconfigure\] source="Bench Scope" resolution="640x480"/);

    const before = mediaFiles(app, bucket);
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await recordingShows(page, "00:03");
    await page.keyboard.press("Space");
    await waitForToast(page, "Recording saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".webm"]);
    const file = path.join(mediaFolder(app, bucket), added.find((name) => name.endsWith(".webm")));

    const stored = probe(file);
    assert.deepEqual([stored.width, stored.height], [640, 480]);
    assert.deepEqual(decodedSizes(file), ["640,480"]);

    const listed = await invoke(page, "list_recent_media", { limit: 1 });
    assert.ok(listed.ok, JSON.stringify(listed));
    const [item] = listed.value;
    assert.equal(item.path, file);
    assert.deepEqual([item.width, item.height], [640, 480]);
    assert.ok(Math.abs(item.durationSec - stored.duration) <= 0.1, `listed ${item.durationSec} s, ffprobe ${stored.duration} s`);

    // The gallery's tile and its details say the same.
    await ui.present(tile(item));
    await waitFor("the tile's size", async () => (await ui.text(`${tile(item)} .media-tile-resolution`)) === "640 × 480");
    assert.equal(await ui.text(`${tile(item)} .media-tile-duration`), durationText(item.durationSec));
    const gallery = inGallery(page, ui);
    await gallery.chooseFromMenu(item, "Info");
    try {
      await ui.present(infoDialog);
      await page.waitForFunction((d) => !document.querySelector(`${d} .media-info-loading`), infoDialog);
      assert.equal(await gallery.rowValue("Resolution"), "640 × 480");
      assert.equal(await gallery.rowValue("Duration"), durationText(item.durationSec));
    } finally {
      await gallery.closeDialog(infoDialog);
    }
  });
});
