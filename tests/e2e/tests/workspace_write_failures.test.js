// Captures that cannot be written, in the real window with the fake camera, driven by
// mouse presses: the media folder is a small tmpfs that only the window sees (a mount
// namespace of its own, entered with nsenter to fill it, make it read-only and free it;
// for a user who is not root, inside a user namespace of its own whose root the user is).
// A snapshot and a recording name the folder's cause in both languages, a recording into
// a read-only folder fails at its start, and a recording the full disk could not take
// is kept, said to be kept, and stored by the record button, whose label says so.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, makeHome, waitFor } from "../lib/app.js";
import { PEERS_DIR, benchScope, writeFakeCameras } from "../lib/peers.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { watchToasts } from "./dialogs_window.js";
import { inWindow } from "./gallery_window.js";
import { recordingShows } from "./workspace_window.js";

// Only root may make a mount namespace in the machine's own user namespace; anyone else
// makes one inside a user namespace of its own, where the caller is root.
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
const skip = canMount ? false : "needs a mount namespace of its own (unshare --mount)";

let work;
let home;
let app;
let page;
let ui;
let media;

// Runs a program inside the window's mount namespace, where the tmpfs is.
function inWindowMounts(args) {
  const spaces = asUser ? ["-U", "--preserve-credentials", "-m"] : ["-m"];
  return execFileSync("nsenter", ["-t", String(app.child.pid), ...spaces, "--", ...args], { encoding: "utf8" });
}
// Only the one flag changes: mount(8) would otherwise repeat the tmpfs's options as it
// lists them, owner ids of the machine's own that a user namespace does not map.
const remount = (mode) => inWindowMounts(["mount", "--options-mode", "ignore", "-o", `remount,${mode}`, media]);
function fill() {
  try {
    inWindowMounts(["dd", "if=/dev/zero", `of=${path.join(media, "filler")}`, "bs=4096"]);
  } catch {
    // dd ends with an error once the file system is full, as meant
  }
}
const freeSpace = () => inWindowMounts(["rm", "-f", path.join(media, "filler")]);

const recordLabel = () => ui.text(".workspace-slot .stage-action-button-record .stage-action-label");

// The toasts shown since `from` (the log of watchToasts stays after each has gone).
async function toastsSoFar() {
  await watchToasts(page);
  return page.evaluate(() => window.__toastsShown.length);
}
function toastSince(from, want) {
  return waitFor(
    `the toast "${want}"`,
    () => page.evaluate(([at, text]) => window.__toastsShown.slice(at).includes(text), [from, want]),
    { timeoutMs: 60000, intervalMs: 25 },
  ).catch(async (error) => {
    const shown = await page.evaluate((at) => window.__toastsShown.slice(at), from);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  });
}

async function press(label) {
  const from = await toastsSoFar();
  await ui.press(".workspace-slot .stage-action-button", label);
  return from;
}

// The record button, by its label (while it records, its clock follows the label).
async function pressRecord(label) {
  await waitFor(`the record button "${label}"`, async () => (await recordLabel()) === label);
  const from = await toastsSoFar();
  await ui.press(".workspace-slot .stage-action-button-record");
  return from;
}

async function chooseLanguage(locale, saveLabel) {
  await page.keyboard.press("Control+Comma");
  await ui.present(".modal-panel-settings");
  await ui.choose("#settings-locale", locale);
  await ui.press(".modal-footer button", saveLabel);
  await ui.absent(".modal-panel-settings");
  await page.waitForFunction((l) => document.documentElement.lang === l, locale);
}

before(async () => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-write-failures-"));
  const cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, [benchScope]);
  home = makeHome();
  media = path.join(home, "Pictures", "Tarnivell");
  fs.mkdirSync(media, { recursive: true });
  app = await launchApp({
    home,
    env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras },
    wrap: ["unshare", ...ownNamespaces, "--", "/usr/bin/python3", path.join(PEERS_DIR, "in_tmpfs.py"), media, "2m"],
  });
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  await pickSource(page, "Bench Scope");
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("captures into a media folder that cannot take them", { skip }, () => {
  it("a read-only folder: the snapshot names the folder and the recording fails at its start", async () => {
    // Only the window sees the tmpfs: this process's folder stays empty.
    assert.match(inWindowMounts(["findmnt", "-n", "-o", "FSTYPE", media]), /tmpfs/);
    remount("ro");
    try {
      let from = await press("Snapshot");
      await toastSince(from, "The snapshot was not saved: the media folder cannot be written.");
      from = await pressRecord("Start Recording");
      await toastSince(from, "Recording did not start: the media folder cannot be written.");
      assert.equal(await recordLabel(), "Start Recording");
      assert.equal(await ui.count(".workspace-slot .stage-action-clock"), 0);
    } finally {
      remount("rw");
    }
  });

  it("a full disk: the kept recording is said to be kept, and the record button stores it", async () => {
    fill();
    try {
      let from = await press("Snapshot");
      await toastSince(from, "The snapshot was not saved: the disk of the media folder is full.");
      from = await pressRecord("Start Recording");
      await toastSince(from, "Recording started.");
      await recordingShows(page, "00:02");
      from = await pressRecord("Stop Recording");
      await toastSince(
        from,
        "The recording could not be stored: the disk of the media folder is full. It is kept: free some space, then press Store Recording to store it.",
      );
      await waitFor("the store label", async () => (await recordLabel()) === "Store Recording");
    } finally {
      freeSpace();
    }
    const from = await pressRecord("Store Recording");
    await toastSince(from, "Recording saved to your media folder.");
    await waitFor("the start label", async () => (await recordLabel()) === "Start Recording");
    const stored = inWindowMounts(["ls", path.join(media, "Bench Scope")]);
    assert.match(stored, /\.webm$/m);
  });

  it("says the same in Chinese", async () => {
    await chooseLanguage("zh-CN", "Save");
    try {
      remount("ro");
      try {
        let from = await press("拍照");
        await toastSince(from, "照片未保存：媒体文件夹无法写入。");
        from = await pressRecord("开始录像");
        await toastSince(from, "录像未开始：媒体文件夹无法写入。");
      } finally {
        remount("rw");
      }
      fill();
      try {
        let from = await pressRecord("开始录像");
        await toastSince(from, "录像已开始。");
        await recordingShows(page, "00:02");
        from = await pressRecord("停止录像");
        await toastSince(from, "录像未能存储：媒体文件夹所在的磁盘已满。录像已保留：请先腾出磁盘空间，再按“存储保留的录像”来存储。");
        await waitFor("the store label", async () => (await recordLabel()) === "存储保留的录像");
      } finally {
        freeSpace();
      }
      const from = await pressRecord("存储保留的录像");
      await toastSince(from, "录像已保存到媒体文件夹。");
    } finally {
      await chooseLanguage("en-US", "保存");
    }
  });
});
