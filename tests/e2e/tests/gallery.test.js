// New captures in the gallery of the real window: a user picks the fake camera in the
// top bar, takes a snapshot with Space and records about three seconds with the record
// button; both appear with their pictures (the recording's is its poster), the details
// dialog reads the files, and a delete asks first, then removes the file from disk.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke } from "../lib/app.js";
import { mediaSeconds } from "../lib/peers.js";
import { confirmDialog, durationText, inGallery, inWindow, infoDialog, sizeText, tile, tileMadeFrom, tileShows } from "./gallery_window.js";
import { launchWithBenchScope, recordingShows, waitForToast } from "./workspace_window.js";

let work;
let app;
let page;
let ui;
let gallery;
let shot;
let clip;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-gallery-"));
  page = app.page;
  ui = inWindow(page);
  gallery = inGallery(page, ui);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const dataUrl = (file) => `data:image/jpeg;base64,${fs.readFileSync(file).toString("base64")}`;

describe("captures in the gallery", () => {
  it("says it holds nothing yet, with no placeholder tiles once the list is read", async () => {
    assert.equal(await ui.text(".recent-media-empty-title"), "No media yet");
    assert.equal(await ui.count(".recent-media-placeholder"), 0);
    assert.equal(await ui.text(".recent-media-count"), "0 files");
  });

  it("shows a snapshot and a recording of about 3 seconds of the camera picked in the top bar", async () => {
    await ui.press("#source-trigger");
    await ui.press('.source-menu [role="menuitemradio"]', "Bench Scope");
    await page.waitForFunction(() => document.querySelector(".preview-stage-ready video")?.readyState >= 2);

    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelectorAll(".media-tile").length === 1);

    const pressed = Date.now();
    await ui.press(".preview-stage-ready .stage-action-button-record");
    // Stopped once the clock shows three seconds or more; a busy machine may stop it later,
    // so the stored file's length is checked against the time it could have recorded at most.
    await recordingShows(page, "00:03", 60000);
    await ui.press(".preview-stage-ready .stage-action-button-record");
    // The stop's own answer: the file is final (its index written) only then, while a
    // listing during the stop can show its tile before.
    await waitForToast(page, "Recording saved to your media folder.");
    await page.waitForFunction(() => document.querySelectorAll(".media-tile").length === 2);
    const stored = (Date.now() - pressed) / 1000;

    const listed = await invoke(page, "list_recent_media", { limit: 10 });
    assert.ok(listed.ok, JSON.stringify(listed));
    const [video, image] = listed.value;
    assert.deepEqual([video.mediaType, image.mediaType], ["video", "image"]);
    assert.equal(await ui.text(".recent-media-count"), "2 files");
    const seconds = mediaSeconds(video.path);
    const storage = app.stderr.split("\n").filter((line) => line.startsWith("[storage]")).join("\n");
    // The clock counts from the press; the file from the first frame the recorder takes,
    // which the camera delivers a frame or more later (more on a busy machine). So the
    // file may fall short of the clock's three seconds by that much, never by a lost tail.
    assert.ok(seconds >= 2.75 && seconds <= stored, `recorded ${seconds} s, from the press to the stored file ${stored} s\n${storage}`);
    // The list holds whole seconds of the page's own clock; the file's length is exact.
    assert.ok(Math.abs(video.durationSec - seconds) < 1, `listed ${video.durationSec} s, stored ${seconds} s`);
    assert.equal(await ui.text(`${tile(video)} .media-tile-duration`), durationText(video.durationSec));

    // Both pictures drawn; the recording's is its poster, which the core serves for it.
    await ui.drawn(2);
    const poster = video.path.replace(/\.[^./]+$/, ".poster.jpg");
    assert.equal(video.thumbnailPath, poster);
    assert.deepEqual(await tileShows(page, tile(video), dataUrl(poster)), tileMadeFrom);
    assert.deepEqual(await tileShows(page, tile(image), dataUrl(image.path)), tileMadeFrom);
    const asked = await invoke(page, "get_media_thumbnail", { path: video.path, size: 640 });
    assert.deepEqual(asked, { ok: true, value: { dataUrl: dataUrl(poster) } });
    [clip, shot] = [video, image];
  });

  // The tests below look at the two files the one above stored.
  const needsCaptures = (t) => {
    if (clip && shot) return false;
    t.skip("no snapshot and recording were stored: the capture test above failed");
    return true;
  };

  it("shows the size, dimensions and duration of each file in its details", async (t) => {
    if (needsCaptures(t)) return;
    for (const item of [clip, shot]) {
      await gallery.chooseFromMenu(item, "Info");
      try {
        await ui.present(infoDialog);
        await page.waitForFunction((d) => !document.querySelector(`${d} .media-info-loading`), infoDialog);
        const expected = {
          "File Size": sizeText(fs.statSync(item.path).size),
          Resolution: `${item.width} × ${item.height}`,
          Duration: item.mediaType === "video" ? durationText(item.durationSec) : null,
          Path: item.path,
        };
        const labels = Object.keys(expected);
        const values = await Promise.all(labels.map(gallery.rowValue));
        assert.deepEqual(Object.fromEntries(labels.map((label, i) => [label, values[i]])), expected);
        assert.ok(item.width > 0 && item.height > 0, JSON.stringify(item));
      } finally {
        // A failed check leaves no dialog over the next test.
        await gallery.closeDialog(infoDialog);
      }
    }
  });

  it("asks before deleting the snapshot, then removes it from disk and from the gallery", async (t) => {
    if (needsCaptures(t)) return;
    const folder = path.join(app.home, "Pictures", "Tarnivell", shot.sourceBucket);
    assert.equal(path.dirname(shot.path), folder);
    assert.ok(fs.existsSync(shot.path));
    await gallery.chooseFromMenu(shot, "Delete");
    await ui.present(confirmDialog);
    await ui.press(`${confirmDialog} .modal-footer button`, "Delete File");
    await ui.absent(tile(shot));
    assert.equal(fs.existsSync(shot.path), false);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name === path.basename(shot.path)), []);
    assert.equal(await ui.text(".recent-media-count"), "1 file");
    assert.ok(fs.existsSync(clip.path));
  });
});
