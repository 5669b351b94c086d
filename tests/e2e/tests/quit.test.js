// Quitting the way a user or the desktop does: the window manager closes the
// window, or the session's end sends SIGTERM. The session's end that the page
// sends as it goes still reaches the analytics server, which answers slowly,
// before the process ends; a recording in progress is stored on the way out and
// is a full gallery item (its poster, the stored file's size and length) at the
// next start.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "../lib/app.js";
import { benchScope, mediaSeconds, writeFakeCameras } from "../lib/peers.js";
import { haveX, startDisplay } from "../lib/xvfb.js";
import { inWindow, tile, tileMadeFrom, tileShows } from "./gallery_window.js";
import { recordingShows } from "./workspace_window.js";

let x;

before(async () => {
  assert.ok(haveX(), "Xvfb, openbox and x11-utils are needed (./dev deps installs them)");
  x = await startDisplay();
});

after(async () => {
  await x?.stop();
});

const closeWindow = () =>
  execFileSync("wmctrl", ["-c", "Tarnivell"], { env: { ...process.env, DISPLAY: x.display } });

describe("the session's end", () => {
  let app;
  let server;
  const events = [];

  before(async () => {
    server = http.createServer((req, res) => {
      let body = "";
      req.on("data", (d) => (body += d));
      req.on("end", () => {
        events.push(new URLSearchParams(body).get("e_a"));
        setTimeout(() => res.writeHead(204).end(), 1000);
      });
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    app = await launchApp({
      display: x.display,
      env: { TARNIVELL_MATOMO_TRACKING_URL: `http://127.0.0.1:${server.address().port}/matomo.php` },
    });
  });

  after(async () => {
    await app?.close();
    await new Promise((r) => server.close(r));
  });

  it("is sent when the window is closed, and then the app exits", async () => {
    await waitFor("the session's start", () => events.includes("app_session_started"));
    closeWindow();
    await waitFor("the app's exit", () => app.exited, { timeoutMs: 15000 });
    assert.deepEqual(app.exited, { code: 0, signal: null });
    assert.ok(events.includes("app_session_ended"), JSON.stringify(events));
  });
});

// Bench Scope with a small picture: the page's recorder encodes in software, and with
// every core busy a 720p picture leaves it seconds behind (one frame in five seconds on a
// machine at a load of 40), so the recording would not hold the seconds the test looks for.
const smallScope = { ...benchScope, formats: [{ pixelFormat: "MJPEG", width: 320, height: 240, fps: [15] }] };

describe("a recording in progress when the window ends", () => {
  let home;
  let cameras;

  before(() => {
    home = makeHome();
    cameras = path.join(home, "cameras.json");
    writeFakeCameras(cameras, [smallScope]);
  });

  after(() => {
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  const launch = () =>
    launchApp({
      home,
      display: x.display,
      env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras },
    });

  // The local time as the twelve digits a file is named by.
  const stamp = (ms) => {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, "0");
    return [d.getFullYear() % 100, d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]
      .map(two)
      .join("");
  };

  // Picks the camera in the top bar and records until the clock shows five seconds;
  // the time of the press.
  async function recordFiveSeconds(app) {
    const ui = inWindow(app.page);
    await app.page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
    await ui.press("#source-trigger");
    await ui.press('.source-menu [role="menuitemradio"]', "Bench Scope");
    await app.page.waitForFunction(() => document.querySelector(".preview-stage-ready video")?.readyState >= 2);
    const pressedAt = Date.now();
    await ui.press(".preview-stage-ready .stage-action-button-record");
    await recordingShows(app.page, "00:05", 60000);
    return pressedAt;
  }

  // The next start: the one new recording is listed with its poster drawn in its tile
  // and the stored file's own size and length, named by when it started (between the
  // press and five seconds before the window ended).
  async function storedAtTheNextStart(known, pressedAt, endedAt) {
    const app = await launch();
    try {
      const listed = await invoke(app.page, "list_recent_media", { limit: 10 });
      assert.ok(listed.ok, JSON.stringify(listed));
      const added = listed.value.filter((item) => !known.includes(item.path));
      assert.equal(added.length, 1, JSON.stringify(listed.value));
      const [clip] = added;
      assert.equal(clip.mediaType, "video");
      const seconds = mediaSeconds(clip.path);
      assert.ok(seconds >= 4, `stored ${seconds} s of a recording ended at 00:05 or later`);
      assert.ok(Math.abs(clip.durationSec - seconds) < 0.1, `listed ${clip.durationSec} s, stored ${seconds} s`);
      const probed = execFileSync(
        "ffprobe",
        ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", clip.path],
        { encoding: "utf8" },
      );
      assert.deepEqual([clip.width, clip.height], probed.trim().split(",").map(Number));
      const named = path.basename(clip.path).slice(0, 12);
      assert.ok(
        named >= stamp(pressedAt) && named <= stamp(endedAt - 4000),
        `${path.basename(clip.path)}: pressed ${stamp(pressedAt)}, ended ${stamp(endedAt)}`,
      );
      assert.equal(clip.thumbnailPath, clip.path.replace(/\.[^./]+$/, ".poster.jpg"));
      const poster = `data:image/jpeg;base64,${fs.readFileSync(clip.thumbnailPath).toString("base64")}`;
      await app.page.waitForFunction(
        (s) => {
          const img = document.querySelector(`${s} img`);
          return Boolean(img && img.complete && img.naturalWidth > 0);
        },
        tile(clip),
      );
      assert.deepEqual(await tileShows(app.page, tile(clip), poster), tileMadeFrom);
      return listed.value.map((item) => item.path);
    } finally {
      await app.close();
    }
  }

  let known = [];

  it("stores it, playable, when SIGTERM ends the window five seconds into it", async () => {
    const app = await launch();
    let pressedAt;
    let endedAt;
    try {
      pressedAt = await recordFiveSeconds(app);
      endedAt = Date.now();
      app.child.kill("SIGTERM");
      await waitFor("the app's exit", () => app.exited, { timeoutMs: 60000 });
      assert.deepEqual(app.exited, { code: 0, signal: null }, app.stderr);
      await app.logShows(/\[shell\] quitting on a signal signal=15/);
    } finally {
      await app.close();
    }
    known = await storedAtTheNextStart(known, pressedAt, endedAt);
  });

  it("gives a tile with its poster at the next start when the window is closed during it", async () => {
    const app = await launch();
    let pressedAt;
    let endedAt;
    try {
      pressedAt = await recordFiveSeconds(app);
      endedAt = Date.now();
      closeWindow();
      await waitFor("the app's exit", () => app.exited, { timeoutMs: 60000 });
      assert.deepEqual(app.exited, { code: 0, signal: null }, app.stderr);
    } finally {
      await app.close();
    }
    await storedAtTheNextStart(known, pressedAt, endedAt);
  });
});
