// The gallery over a library the core already holds: capture times formatted by the
// window's own engine in both languages, folders, view modes and fallbacks, the details
// dialog, and open, reveal and delete reaching the desktop: gio is a stub first on PATH
// that records its arguments, the file manager a stand-in on a private session bus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { spawnOwned } from "../lib/owned.js";
import { PEERS_DIR, recordArguments } from "../lib/peers.js";
import { confirmDialog, inGallery, inWindow, infoDialog, sizeText, tile, tileMadeFrom, tileShows } from "./gallery_window.js";

let work;
let app;
let page;
let ui;
let gallery;
let bus;
let fileManager;
const home = () => path.join(work, "home");
const mediaRoot = () => path.join(home(), "Pictures", "Tarnivell");
const gioCalls = () => path.join(work, "gio.calls");
const gioStatus = () => path.join(work, "gio.status");
const shown = () => path.join(work, "shown");
const year = new Date().getUTCFullYear();
const items = {};

function picture(file, size) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc=size=${size}`, "-frames:v", "1", "-y", file]);
}

// A private session bus, printing its address once it listens. Its socket is
// abstract: a path under the build folder of a deep clone could pass the
// 108-byte limit of a socket's path, and an abstract name leaves no file behind.
function startBus() {
  const child = spawnOwned(
    "/usr/bin/dbus-daemon",
    [
      `--config-file=${path.join(PEERS_DIR, "dbus-session.conf")}`,
      `--address=unix:abstract=tarnivell-test-bus-${process.pid}-${Date.now()}`,
      "--nofork",
      "--print-address",
    ],
    { stdio: ["ignore", "pipe", "pipe"] },
  );
  let err = "";
  child.stderr.on("data", (d) => (err += d.toString()));
  return new Promise((resolve, reject) => {
    let out = "";
    child.once("exit", (code) => reject(new Error(`dbus-daemon exited (${code}): ${err}`)));
    child.stdout.on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) {
        child.removeAllListeners("exit");
        resolve({ child, address: out.trim() });
      }
    });
  });
}

function startFileManager(address) {
  const child = spawnOwned("/usr/bin/python3", [path.join(PEERS_DIR, "file_manager1.py"), shown()], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the file manager stand-in exited (${code})`)));
    child.stdout.on("data", (d) => {
      if (d.toString().includes("ready")) {
        child.removeAllListeners("exit");
        resolve(child);
      }
    });
  });
}

function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", () => resolve());
    child.kill("SIGKILL");
  });
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-gallery-library-"));
  const now = Date.now();
  // Today, earlier this year, and an older year (the two last near midnight, in UTC).
  const thisYear = Date.UTC(year, 0, 1, 0, 5, 9);
  const sameDayAsNow = new Date(thisYear).toISOString().slice(0, 10) === new Date(now).toISOString().slice(0, 10);
  // Named as the core names captures: the time and the extension must stay readable.
  items.today = { path: path.join(mediaRoot(), "Bench Scope", "261216153012.jpg"), createdAt: now, bucket: "Bench Scope" };
  items.early = {
    path: path.join(mediaRoot(), "Door", "early.jpg"),
    createdAt: sameDayAsNow ? Date.UTC(year, 11, 31, 0, 5, 9) : thisYear,
    bucket: "Door",
  };
  items.older = {
    path: path.join(mediaRoot(), "Door", "older.png"),
    createdAt: Date.UTC(2024, 2, 14, 0, 5, 9),
    bucket: "Door",
  };
  // No source bucket: grouped by its first folder under the media folder.
  items.loose = { path: path.join(mediaRoot(), "Loose", "loose.jpg"), createdAt: now - 1000, bucket: null };
  // A video with no poster: the fallback.
  items.clip = { path: path.join(mediaRoot(), "Door", "261216153013-2.webm"), createdAt: now - 2000, bucket: "Door" };
  picture(items.today.path, "320x240");
  picture(items.early.path, "320x240");
  picture(items.older.path, "160x120");
  picture(items.loose.path, "320x240");
  fs.writeFileSync(items.clip.path, "not a movie");
  const state = {
    recentMedia: ["today", "loose", "clip", "early", "older"].map((name) => ({
      path: items[name].path,
      mediaType: name === "clip" ? "video" : "image",
      createdAt: String(items[name].createdAt),
      sourceBucket: items[name].bucket,
      width: name === "older" ? null : 320,
      height: name === "older" ? null : 240,
      durationSec: name === "clip" ? 4 : null,
      thumbnailPath: null,
    })),
  };
  const data = path.join(work, "data");
  fs.mkdirSync(path.join(data, "Tarnivell"), { recursive: true });
  fs.writeFileSync(path.join(data, "Tarnivell", "storage-state.json"), JSON.stringify(state));

  const bin = path.join(work, "bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(
    path.join(bin, "gio"),
    [
      "#!/bin/sh",
      recordArguments(gioCalls()),
      `exit "$(cat '${gioStatus()}' 2>/dev/null || echo 0)"`,
      "",
    ].join("\n"),
    { mode: 0o755 },
  );
  bus = await startBus();
  fileManager = await startFileManager(bus.address);

  app = await launchApp({
    env: {
      HOME: home(),
      XDG_DATA_HOME: data,
      TZ: "UTC",
      PATH: `${bin}:${process.env.PATH}`,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    },
  });
  page = app.page;
  ui = inWindow(page);
  gallery = inGallery(page, ui);
  await ui.present(".media-tile");
});

after(async () => {
  await app?.close();
  await stop(fileManager);
  await stop(bus?.child);
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const tileTime = (item) => ui.text(`${tile(item)} .media-tile-time`);
const pad = (n) => String(n).padStart(2, "0");

async function useLanguage(locale) {
  const patched = await invoke(page, "update_app_settings", { patch: { locale } });
  assert.ok(patched.ok, JSON.stringify(patched));
  await page.reload();
  await page.waitForFunction(() => typeof window.desktopBridge === "object");
  await ui.present(".media-tile");
}

const tileTimes = () => Promise.all([tileTime(items.today), tileTime(items.early), tileTime(items.older)]);

describe("the gallery over a stored library", () => {
  it("formats capture times with the window's engine in English and Chinese", async () => {
    const today = new Date(items.today.createdAt);
    const early = new Date(items.early.createdAt);
    const todayText = `${pad(today.getUTCHours())}:${pad(today.getUTCMinutes())}`;
    const earlyDay = `${pad(early.getUTCMonth() + 1)}/${pad(early.getUTCDate())}`;
    assert.deepEqual(await tileTimes(), [todayText, `${earlyDay}, 00:05`, "03/14/2024"]);
    await gallery.chooseFromMenu(items.older, "Info");
    await ui.present(infoDialog);
    assert.equal(await ui.text(".media-info-captured"), "03/14/2024, 00:05:09");
    await page.keyboard.press("Escape");
    await ui.absent(infoDialog);

    await useLanguage("zh-CN");
    assert.deepEqual(await tileTimes(), [todayText, `${earlyDay} 00:05`, "2024/03/14"]);
    await gallery.chooseFromMenu(items.older, "信息");
    await ui.present(infoDialog);
    assert.equal(await ui.text(".media-info-captured"), "2024/03/14 00:05:09");
    assert.equal(await ui.text("#media-info-title"), "媒体信息");
    await ui.press(`${infoDialog} .modal-header .icon-button`);
    await ui.absent(infoDialog);
    await useLanguage("en-US");
  });

  it("groups by folder, filters, and switches view modes", async () => {
    const filter = ".recent-media-filter";
    assert.deepEqual(await ui.texts(`${filter} option`), ["All Folders", "Bench Scope", "Door", "Loose"]);
    assert.equal(await ui.text(".recent-media-count"), "5 files");
    await ui.choose(filter, "Door");
    await ui.textIs(".recent-media-count", "3 files");
    assert.equal(await ui.count(".media-tile"), 3);
    await ui.press('.recent-media-view-button[title="List"]');
    assert.equal(
      await page.evaluate((s) => document.querySelector(s).className, tile(items.clip)),
      "media-tile media-tile-video media-tile-list",
    );
    assert.equal(await ui.text(`${tile(items.clip)} .media-tag-folder`), "Door");
    await ui.press('.recent-media-view-button[title="Small"]');
    // A small tile shows its duration in the second row only.
    assert.equal(await ui.text(`${tile(items.clip)} .media-tag-duration`), "0:04");
    assert.equal(await ui.count(`${tile(items.clip)} .media-tile-duration`), 0);
    await ui.press('.recent-media-view-button[title="Large"]');
    await ui.choose(filter, "all");
    await page.waitForFunction(() => document.querySelectorAll(".media-tile").length === 5);
  });

  it("draws each stored picture and the fallback for a video without a poster", async () => {
    await ui.drawn(4);
    const stored = `data:image/jpeg;base64,${fs.readFileSync(items.today.path).toString("base64")}`;
    assert.deepEqual(await tileShows(page, tile(items.today), stored), tileMadeFrom);
    await ui.textIs(`${tile(items.clip)} .media-tile-fallback`, "Video Preview");
  });

  it("cuts long names in the middle and keeps the video fallback clear of the play badge", async () => {
    // Each tile's name: its tail (time and extension) whole, and what the tile shows.
    const layout = () =>
      page.evaluate(
        (selectors) =>
          selectors.map((s) => {
            const tileBox = document.querySelector(s);
            const name = tileBox.querySelector(".media-tile-name");
            const tail = name.querySelector(".media-tile-name-tail");
            const tailText = tail.firstElementChild.getBoundingClientRect();
            const right = Math.min(tail.getBoundingClientRect().right, name.getBoundingClientRect().right);
            const overlap = (a, b) => a && b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            const fallback = tileBox.querySelector(".media-tile-fallback > span:last-child")?.getBoundingClientRect();
            const badge = tileBox.querySelector(".media-tile-play")?.getBoundingClientRect();
            return {
              tail: tail.textContent,
              // The whole tail in view; at least its end (the extension) in view.
              tailWhole: tail.scrollWidth <= tail.clientWidth + 1 && tailText.right <= right + 1,
              endShown: tailText.right <= right + 1,
              fallbackOverBadge: Boolean(overlap(fallback, badge)),
            };
          }),
        [tile(items.today), tile(items.clip)],
      );
    for (const mode of ["Small", "Large"]) {
      await ui.press(`.recent-media-view-button[title="${mode}"]`);
      await page.waitForFunction((m) => document.querySelector(`.media-tile-${m}`) !== null, mode.toLowerCase());
      const [today, clip] = await layout();
      // A name with a counter may be cut at the start of its tail in a small tile, never
      // at its extension.
      assert.deepEqual(
        [today.tail, today.tailWhole, clip.tail, clip.endShown, clip.fallbackOverBadge],
        ["153012.jpg", true, "153013-2.webm", true, false],
        `${mode}: ${JSON.stringify([today, clip])}`,
      );
    }
  });

  it("shows the details the core reads, from size to folder", async () => {
    await gallery.chooseFromMenu(items.older, "Info");
    await ui.present(infoDialog);
    await waitFor("the details", async () => (await gallery.rowValue("Resolution")) === "160 × 120");
    const expectedSize = sizeText(fs.statSync(items.older.path).size);
    const rows = ["Type", "File Size", "Extension", "Source", "Folder", "Path"];
    assert.deepEqual(await Promise.all(rows.map(gallery.rowValue)), [
      "PNG image",
      expectedSize,
      "PNG",
      "Door",
      path.dirname(items.older.path),
      items.older.path,
    ]);
    await ui.pressAt(5, 5);
    await ui.absent(infoDialog);
  });

  it("opens a file with the desktop's handler by a click on its tile", async () => {
    await ui.press(`${tile(items.loose)} .media-tile-name`);
    await waitFor("gio's arguments", () => fs.existsSync(gioCalls()));
    assert.equal(fs.readFileSync(gioCalls(), "utf8"), `open\nfile://${items.loose.path}\n`);
    // The menu button opens the menu, never the file; a press outside every tile closes it.
    fs.rmSync(gioCalls());
    await ui.hover(tile(items.loose));
    await ui.press(`${tile(items.loose)} .media-tile-menu-button`);
    await ui.present(".media-tile-menu");
    await ui.press(".recent-media-eyebrow");
    await ui.absent(".media-tile-menu");
    assert.equal(fs.existsSync(gioCalls()), false);
  });

  it("shows a file in the file manager on the session bus", async () => {
    await gallery.chooseFromMenu(items.today, "Reveal");
    await waitFor("the file manager's call", () => fs.existsSync(shown()));
    assert.equal(fs.readFileSync(shown(), "utf8"), `file://${encodeURI(items.today.path)}\n`);
  });

  it("says so in a toast when the desktop cannot open the file", async () => {
    fs.writeFileSync(gioStatus(), "2");
    await ui.press(`${tile(items.loose)} .media-tile-name`);
    await ui.textIs(".app-toast", "Unable to open the selected media file.");
    fs.rmSync(gioStatus());
  });

  it("asks before a delete, then removes the file from disk and from the gallery", async () => {
    await gallery.chooseFromMenu(items.early, "Delete");
    await ui.present(confirmDialog);
    assert.equal(await ui.text(`${confirmDialog} .media-chip`), "early.jpg");
    await ui.press(`${confirmDialog} .modal-footer button`, "Cancel");
    await ui.absent(confirmDialog);
    assert.ok(fs.existsSync(items.early.path));

    await gallery.chooseFromMenu(items.early, "Delete");
    await ui.press(`${confirmDialog} .modal-footer button`, "Delete File");
    await ui.absent(tile(items.early));
    assert.equal(fs.existsSync(items.early.path), false);
    assert.equal(await ui.text(".recent-media-count"), "4 files");
  });
});
