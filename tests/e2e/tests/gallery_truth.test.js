// What the core stores on its own reaches the gallery of the real window, and what
// the gallery says of a capture is what the core did. Recordings an earlier run left
// (an RTSP file that still needs its final copy, page recordings cut short) are stored
// as the window starts and shown without a restart, in both languages; deleting one
// from the gallery takes its poster; a snapshot into a full data folder (a small tmpfs
// only the window sees) is said to be saved but not yet listed, and the next start
// with room lists it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "../lib/app.js";
import { PEERS_DIR, benchScope, writeFakeCameras } from "../lib/peers.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { watchToasts } from "./dialogs_window.js";
import { confirmDialog, inGallery, inWindow, tile } from "./gallery_window.js";

const asUser = process.getuid() !== 0;
const ownNamespaces = [...(asUser ? ["--user", "--map-root-user"] : []), "--mount", "--propagation", "private"];
const canMount = (() => {
  try {
    execFileSync("unshare", [...ownNamespaces, "--", "true"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

const homes = [];
let app;

after(async () => {
  await app?.close();
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
});

function newHome() {
  const home = makeHome();
  homes.push(home);
  return home;
}
const dataFolder = (home) => path.join(home, ".local", "share", "Tarnivell");
const notesFolder = (home) => path.join(dataFolder(home), "unstored-recordings");

function clip(file, format, codec) {
  execFileSync("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2", "-c:v", codec, "-f", format, file]);
}

// A recording an earlier run left with its note, as a kill leaves it: an RTSP one whose
// final copy is still to be made, or a page recording's data as handed over.
let nextId = 1700000000000;
function leaveRecording(home, road) {
  const folder = notesFolder(home);
  fs.mkdirSync(folder, { recursive: true });
  const id = `recording-${nextId++}`;
  const rtsp = road === "rtsp";
  const file = `${id}${rtsp ? ".mp4" : ".part"}`;
  clip(path.join(folder, file), rtsp ? "mp4" : "webm", rtsp ? "mpeg4" : "libvpx");
  const note = {
    recordingId: id,
    sessionId: "s",
    mediaBucket: rtsp ? "Door Cam" : "Bench Scope",
    file,
    madeByPage: !rtsp,
    mimeType: rtsp ? "video/mp4" : "video/webm",
    needsFinalCopy: rtsp,
    durationSec: 2,
    startedAt: nextId,
  };
  fs.writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(note));
}

// Waits for the log lines of `count` recordings of an earlier run stored.
function storedSoFar(app, count) {
  const stored = () => (app.stderr.match(/recording of an earlier run stored/g) || []).length;
  return waitFor(`${count} recordings of an earlier run stored`, () => stored() >= count, { timeoutMs: 120000 });
}

// The gallery's count and its tiles, beside the core's own list, within a bound
// after the last of them was stored.
async function galleryMatchesTheList(page, ui, countText) {
  const answer = await invoke(page, "list_recent_media", { limit: 10 });
  assert.ok(answer.ok, JSON.stringify(answer));
  const listed = answer.value;
  await waitFor(`the gallery showing ${listed.length}`, async () => (await ui.count(".media-tile")) === listed.length, {
    timeoutMs: 5000,
  });
  assert.equal(await ui.text(".recent-media-count"), countText(listed.length));
  return listed;
}

async function chooseLanguage(page, ui, locale, saveLabel) {
  await page.keyboard.press("Control+Comma");
  await ui.present(".modal-panel-settings");
  await ui.choose("#settings-locale", locale);
  await ui.press(".modal-footer button", saveLabel);
  await ui.absent(".modal-panel-settings");
  await page.waitForFunction((l) => document.documentElement.lang === l, locale);
}

describe("recordings an earlier run left", () => {
  it("join the gallery as they are stored, and a deleted one takes its poster", async () => {
    const home = newHome();
    leaveRecording(home, "rtsp");
    leaveRecording(home, "rtsp");
    for (let i = 0; i < 3; i++) leaveRecording(home, "page");
    // A poster a kill left after its recording was stored: nothing names it.
    fs.writeFileSync(path.join(notesFolder(home), "recording-1.poster.jpg"), "stray");
    app = await launchApp({ home });
    const { page } = app;
    const ui = inWindow(page);
    await storedSoFar(app, 5);
    const listed = await galleryMatchesTheList(page, ui, (n) => `${n} files`);
    assert.equal(listed.length, 5);
    // Then the sweep: nothing is left that no note names.
    await waitFor("the recordings folder emptied", () => fs.readdirSync(notesFolder(home)).length === 0);

    // Delete a video from the gallery: its poster goes with it.
    const video = listed.find((item) => item.mediaType === "video" && item.thumbnailPath);
    assert.ok(video && fs.existsSync(video.thumbnailPath), JSON.stringify(listed));
    const gallery = inGallery(page, ui);
    await gallery.chooseFromMenu(video, "Delete");
    await ui.present(confirmDialog);
    await ui.press(`${confirmDialog} .modal-footer button`, "Delete File");
    await ui.absent(tile(video));
    assert.equal(fs.existsSync(video.path), false);
    assert.equal(fs.existsSync(video.thumbnailPath), false);
    assert.deepEqual(
      fs.readdirSync(path.dirname(video.path)).filter((name) => name.endsWith(".poster.jpg") && name.startsWith(path.parse(video.path).name)),
      [],
    );

    // In Chinese: a start with more left shows them as well.
    await chooseLanguage(page, ui, "zh-CN", "Save");
    await app.close();
    app = null;
    leaveRecording(home, "rtsp");
    leaveRecording(home, "page");
    app = await launchApp({ home });
    const zh = inWindow(app.page);
    await storedSoFar(app, 2);
    const again = await galleryMatchesTheList(app.page, zh, (n) => `${n} 个文件`);
    assert.equal(again.length, 6);
    await app.close();
    app = null;
  });
});

describe("a snapshot into a full data folder", { skip: canMount ? false : "needs a mount namespace of its own" }, () => {
  it("is said to be saved but not yet listed, both languages, and the next start lists it", async () => {
    const home = newHome();
    const work = newHome();
    const cameras = path.join(work, "cameras.json");
    writeFakeCameras(cameras, [benchScope]);
    const data = dataFolder(home);
    fs.mkdirSync(data, { recursive: true });
    const env = { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras };
    app = await launchApp({
      home,
      env,
      wrap: ["unshare", ...ownNamespaces, "--", "/usr/bin/python3", path.join(PEERS_DIR, "in_tmpfs.py"), data, "2m"],
    });
    const { page } = app;
    const ui = inWindow(page);
    const inWindowMounts = (args) => {
      const spaces = asUser ? ["-U", "--preserve-credentials", "-m"] : ["-m"];
      return execFileSync("nsenter", ["-t", String(app.child.pid), ...spaces, "--", ...args], { encoding: "utf8" });
    };
    const fill = () => {
      try {
        inWindowMounts(["dd", "if=/dev/zero", `of=${path.join(data, "filler")}`, "bs=4096"]);
      } catch {
        // dd ends with an error once the file system is full, as meant
      }
    };
    const freeSpace = () => inWindowMounts(["rm", "-f", path.join(data, "filler")]);
    const snapshotToast = async (label, want) => {
      await watchToasts(page);
      const from = await page.evaluate(() => window.__toastsShown.length);
      await ui.press(".workspace-slot .stage-action-button", label);
      await waitFor(`the toast "${want}"`, () => page.evaluate(([at, text]) => window.__toastsShown.slice(at).includes(text), [from, want]), {
        timeoutMs: 60000,
        intervalMs: 25,
      }).catch(async (error) => {
        throw new Error(`${error.message}; shown: ${JSON.stringify(await page.evaluate((at) => window.__toastsShown.slice(at), from))}`);
      });
    };

    await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    assert.match(inWindowMounts(["findmnt", "-n", "-o", "FSTYPE", data]), /tmpfs/);
    fill();
    await snapshotToast(
      "Snapshot",
      "The snapshot was saved to your media folder but is not in the gallery yet: the disk of Tarnivell's data folder is full. It is listed at the next start.",
    );
    freeSpace();
    await chooseLanguage(page, ui, "zh-CN", "Save");
    fill();
    await snapshotToast("拍照", "照片已保存到媒体文件夹，但尚未显示在图库中：Tarnivell 数据文件夹所在的磁盘已满。下次启动时会列出。");
    const shots = fs.readdirSync(path.join(home, "Pictures", "Tarnivell", "Bench Scope")).filter((name) => name.endsWith(".jpg"));
    assert.equal(shots.length, 2);

    // The data folder as the full disk holds it, kept on a disk with room for the next start.
    const kept = path.join(work, "data");
    fs.mkdirSync(kept);
    inWindowMounts(["cp", "-a", `${data}/.`, kept]);
    await app.close();
    app = null;
    fs.rmSync(path.join(kept, "filler"), { force: true });
    fs.rmSync(data, { recursive: true, force: true });
    fs.renameSync(kept, data);

    app = await launchApp({ home, env });
    const next = inWindow(app.page);
    await app.logShows("snapshot of an earlier run listed");
    const listed = await galleryMatchesTheList(app.page, next, (n) => `${n} 个文件`);
    assert.deepEqual(listed.map((item) => path.basename(item.path)).sort(), shots.sort());
    assert.deepEqual(fs.readdirSync(path.join(data, "unlisted-snapshots")), []);
  });
});
