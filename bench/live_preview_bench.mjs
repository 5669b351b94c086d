// One live 720p30 RTSP preview in the window against the bare window showing the same
// relay stream, in interleaved rounds, each side over the same length of time:
//   - the page's responsiveness: round trips of a trivial evaluation sent every 50 ms
//     through the debugging connection (tests/e2e/lib/stall.js), median and longest;
//   - the picture's smoothness: animation frames the page draws and the longest gap
//     between two of them;
// once as the picture comes, and once more with Brightness one step off its middle
// (the sidebar's slider moved by the keyboard to 60 %), where the bare window's picture
// gets the same CSS filter.
// The same for the local camera (the core's fake camera, the engine's fake capture device
// drawn in the page's <video>), against the bare window drawing the same fake device in a
// <video> of the same size, plain and with the same filter: the engine filters a video's
// every frame on the CPU here, where the RTSP picture's filter costs little.
// The bare window's picture has the size of the app's.
// usage: node bench/live_preview_bench.mjs <tarnivell> <bare-window> <tarnivell-ipc> [rounds] [seconds]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { privateHomeEnv } from "../tests/e2e/lib/home.js";
import { bareWindowEnv } from "./processes.mjs";
import { Rounds, title, loadAverage } from "./report.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
const ours = path.resolve(process.argv[2]);
const bare = path.resolve(process.argv[3]);
const runner = path.resolve(process.argv[4]);
const rounds = Number(process.argv[5] || 3);
const seconds = Number(process.argv[6] || 6);
process.env.TARNIVELL_APP = ours;
const lib = (file) => import(path.join(root, "tests", "e2e", file));
const { launchApp, freePort, waitFor } = await lib("lib/app.js");
const { startCdpProxy } = await lib("lib/cdp-proxy.js");
const { startRtspServer } = await lib("lib/peers.js");
const { watchWindowThread } = await lib("lib/stall.js");
const { benchScope, writeFakeCameras } = await lib("lib/peers.js");
const { pickSource } = await lib("lib/views.js");
const { chromium } = await import(path.join(root, "tests", "e2e", "node_modules", "playwright-core", "index.mjs"));
const { pressControl, centreOfControl } = await import("./controls.mjs");

const SIZE = "1280x720";
const FPS = 30;
// Brightness at 60 %: the page's factor for it.
const FILTER = "brightness(1.1)";
const long = { timeoutMs: 60000 };
// TARNIVELL_BENCH_CSS: a style sheet put into the app's page before the measure, to see
// what a change of the page's drawing does.
const extraCss = process.env.TARNIVELL_BENCH_CSS || "";

// Over `seconds`: the evaluation ticks and the page's animation frames side by side.
async function measure(page) {
  await page.evaluate(() => {
    const gap = { frames: 0, worst: 0, last: performance.now(), on: true };
    window.__benchFrames = gap;
    const frame = (now) => {
      if (!gap.on) return;
      gap.frames += 1;
      gap.worst = Math.max(gap.worst, now - gap.last);
      gap.last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const ticks = await watchWindowThread(page);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const trips = await ticks.stop();
  const frames = await page.evaluate(() => {
    const gap = window.__benchFrames;
    gap.on = false;
    return { frames: gap.frames, worst: Math.max(gap.worst, performance.now() - gap.last) };
  });
  return { medianMs: trips.medianMs, longestMs: trips.longestMs, frames: frames.frames, gapMs: frames.worst };
}

const pictureRuns = (page, selector) =>
  page.evaluate((s) => {
    const img = document.querySelector(s);
    return Boolean(img && img.complete !== false && img.naturalWidth > 0);
  }, selector);

const videoRuns = (page, selector) =>
  page.evaluate((s) => {
    const video = document.querySelector(s);
    return Boolean(video && video.videoWidth > 0 && !video.paused);
  }, selector);

// The picture's box in the page: the bare window shows its picture at the size the slot
// gives it, since drawing a frame costs by its area and the reference must draw as much.
const boxOf = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { width: Math.round(r.width), height: Math.round(r.height) };
  }, selector);

// Brightness one step off its middle, by the keyboard as a user moves the slider, then the
// focus away from the sidebar, so its hover and focus are not what is drawn.
async function brightnessOffMiddle(page) {
  const slider = await waitFor("the Brightness slider", () => centreOfControl(page, "slider", "Brightness"), long);
  await page.mouse.click(slider.x, slider.y);
  for (let i = 0; i < 100; i += 1) {
    const value = await page.evaluate(() => document.activeElement?.value);
    if (value === "60") break;
    await page.keyboard.press(Number(value) < 60 ? "ArrowRight" : "ArrowLeft");
  }
  const filter = await page.evaluate(() => getComputedStyle(document.querySelector(".preview-live-image")).filter);
  if (filter !== FILTER) throw new Error(`the picture's filter is ${filter}, not ${FILTER}`);
  await page.keyboard.press("Tab");
}

async function oursRound(server) {
  const app = await launchApp();
  const { page } = app;
  try {
    await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
    await pressControl(page, "button", "Add RTSP");
    await pressControl(page, "textbox", "RTSP URL");
    await page.keyboard.type(server.url);
    await pressControl(page, "button", "Connect Stream");
    await waitFor("the camera's picture", () => pictureRuns(page, ".preview-live-image"), long);
    if (extraCss) await page.addStyleTag({ content: extraCss });
    const profile = [...app.stderr.matchAll(/profile_width=(\d+) profile_fps=(\d+)/g)].map((m) => ({ width: Number(m[1]), fps: Number(m[2]) })).pop();
    const box = await boxOf(page, ".preview-live-image");
    const plain = await measure(page);
    await brightnessOffMiddle(page);
    const adjusted = await measure(page);
    return { plain, adjusted, profile, box };
  } finally {
    await app.close();
  }
}

// The engine's fake capture device, in the app through the core's fake camera and in the
// bare window's page directly.
const FAKE_DEVICE = "--use-fake-device-for-media-stream";

// The app with the local camera chosen in the picker.
async function oursCameraRound() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-live-bench-camera-"));
  const cameras = path.join(home, "cameras.json");
  writeFakeCameras(cameras, [benchScope]);
  const app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  const { page } = app;
  try {
    await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
    await pickSource(page, benchScope.name);
    await waitFor("the camera's picture", () => videoRuns(page, "video.preview-live-image"), long);
    if (extraCss) await page.addStyleTag({ content: extraCss });
    // The fitted picture's element takes its drawn area once the video's size is known.
    await waitFor(
      "the picture at its drawn area",
      () =>
        page.evaluate(() => {
          const video = document.querySelector("video.preview-live-image");
          const r = video.getBoundingClientRect();
          return Math.abs(r.width / r.height - video.videoWidth / video.videoHeight) < 0.02;
        }),
      long,
    );
    const box = await boxOf(page, "video.preview-live-image");
    // The bare window asks the device for what the page got.
    const track = await page.evaluate(() => {
      const settings = document.querySelector("video.preview-live-image").srcObject.getVideoTracks()[0].getSettings();
      return { width: settings.width, height: settings.height, frameRate: settings.frameRate };
    });
    const plain = await measure(page);
    await brightnessOffMiddle(page);
    const adjusted = await measure(page);
    return { plain, adjusted, box, track };
  } finally {
    await app.close();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The bare window's page drawing the fake capture device in a <video> of the app's size.
// The engine's fake media UI grants the camera, as the app's permission handler does.
async function bareCameraRound(box, track) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-live-bench-"));
  let child = null;
  let browser = null;
  let proxy = null;
  try {
    const port = await freePort();
    const env = bareWindowEnv(home, port, `${FAKE_DEVICE} --use-fake-ui-for-media-stream`);
    child = spawn(bare, [], { cwd: home, env, stdio: ["ignore", "ignore", "ignore"] });
    await waitFor("the bare window's debugging port", async () => (await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null))?.ok, long);
    proxy = await startCdpProxy(port);
    browser = await chromium.connectOverCDP(proxy.endpoint);
    const page = await waitFor("the bare window's page", () => browser.contexts()[0]?.pages()[0], long);
    await page.waitForFunction(() => document.querySelector("#root") !== null);
    await page.evaluate(
      async ({ box: { width, height }, track: wanted }) => {
        document.body.style.margin = "0";
        document.body.style.background = "#000";
        const video = document.createElement("video");
        Object.assign(video, { autoplay: true, muted: true, playsInline: true });
        video.style.width = `${width}px`;
        video.style.height = `${height}px`;
        document.body.replaceChildren(video);
        video.srcObject = await navigator.mediaDevices.getUserMedia({
          audio: false,
          video: { width: { ideal: wanted.width }, height: { ideal: wanted.height }, frameRate: { ideal: wanted.frameRate } },
        });
      },
      { box, track },
    );
    await waitFor("the bare window's picture", () => videoRuns(page, "video"), long);
    const plain = await measure(page);
    await page.evaluate((filter) => (document.querySelector("video").style.filter = filter), FILTER);
    const adjusted = await measure(page);
    return { plain, adjusted };
  } finally {
    await browser?.close().catch(() => {});
    await proxy?.close();
    child?.kill("SIGKILL");
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The headless runner: one command per line, one answer line per call.
function startRunner(home) {
  const child = spawn(runner, [], { cwd: home, env: privateHomeEnv(home), stdio: ["pipe", "pipe", "ignore"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d.toString()));
  let id = 0;
  const call = async (cmd, args) => {
    const mine = ++id;
    child.stdin.write(`${JSON.stringify({ id: mine, cmd, args })}\n`);
    const line = await waitFor(`the runner's answer to ${cmd}`, () => out.split("\n").find((l) => l.startsWith(`{"id":${mine},`)));
    const answer = JSON.parse(line);
    if (!("ok" in answer)) throw new Error(`${cmd}: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };
  return { child, call };
}

// The bare window showing the relay the runner started with the profile the app asked for.
async function bareRound(server, profile, box) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-live-bench-"));
  const core = startRunner(home);
  let child = null;
  let browser = null;
  let proxy = null;
  try {
    const session = await core.call("open_rtsp_source", { url: server.url, sourceId: "bench", displayName: "bench" });
    const handle = await core.call("start_preview", {
      sessionId: session.sessionId,
      options: { mode: "fit", resolution: `${profile.width}x0`, fps: profile.fps },
    });
    const port = await freePort();
    const env = bareWindowEnv(home, port);
    child = spawn(bare, ["--previews", handle.streamUrl], { cwd: home, env, stdio: ["ignore", "ignore", "ignore"] });
    await waitFor("the bare window's debugging port", async () => (await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null))?.ok, long);
    proxy = await startCdpProxy(port);
    browser = await chromium.connectOverCDP(proxy.endpoint);
    const page = await waitFor("the bare window's page", () => browser.contexts()[0]?.pages()[0], long);
    await waitFor("the bare window's picture", () => pictureRuns(page, "img"), long);
    await page.evaluate(({ width, height }) => {
      const img = document.querySelector("img");
      img.style.width = `${width}px`;
      img.style.height = `${height}px`;
    }, box);
    const plain = await measure(page);
    await page.evaluate((filter) => (document.querySelector("img").style.filter = filter), FILTER);
    const adjusted = await measure(page);
    return { plain, adjusted };
  } finally {
    await browser?.close().catch(() => {});
    await proxy?.close();
    child?.kill("SIGKILL");
    core.child.stdin.end();
    core.child.kill("SIGTERM");
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const rowsOf = (what) => ({
  median: ["evaluation round trip, median", "ms", (r) => r.plain.medianMs],
  longest: ["evaluation round trip, longest", "ms", (r) => r.plain.longestMs],
  frames: ["animation frames drawn", "", (r) => r.plain.frames],
  gap: ["longest animation-frame gap", "ms", (r) => r.plain.gapMs],
  adjustedMedian: [`with ${FILTER}: evaluation, median`, "ms", (r) => r.adjusted.medianMs],
  adjustedLongest: [`with ${FILTER}: evaluation, longest`, "ms", (r) => r.adjusted.longestMs],
  adjustedFrames: [`with ${FILTER}: animation frames drawn`, "", (r) => r.adjusted.frames],
  adjustedGap: [`with ${FILTER}: longest frame gap`, "ms", (r) => r.adjusted.gapMs],
  what,
});
const sides = {
  rtsp: { rows: rowsOf("the bare window, the same relay stream in one <img>, the same ticks") },
  camera: { rows: rowsOf("the bare window, the same fake capture device in one <video>, the same ticks") },
};
for (const side of Object.values(sides)) {
  const { what, ...rows } = side.rows;
  side.what = what;
  side.rows = rows;
  side.table = Object.fromEntries(Object.entries(rows).map(([key, [name, unit]]) => [key, new Rounds(name, unit)]));
  side.kept = { ours: [], bare: [] };
}
const add = (side, a, b) => {
  for (const [key, [, , pick]] of Object.entries(side.rows)) side.table[key].add(pick(a), pick(b));
  side.kept.ours.push(a.adjusted.frames / a.plain.frames);
  side.kept.bare.push(b.adjusted.frames / b.plain.frames);
};
const missed = (side) => {
  for (const row of Object.values(side.table)) row.add(null, null);
};
const fixed = (xs) => xs.map((x) => x.toFixed(2)).join(", ");
const report = (side) => {
  for (const [key, row] of Object.entries(side.table)) row.print(key === "median" ? side.what : "");
  console.log(`  frames kept with the filter against without it: ours ${fixed(side.kept.ours)}, the bare window ${fixed(side.kept.bare)}`);
};

const results = [];
for (let round = 0; round < rounds; round++) {
  // A fresh test server each round: its shared media now and then fails when clients
  // come and go, and a round must not inherit a dead server.
  const server = await startRtspServer({ size: SIZE, fps: FPS });
  try {
    const a = await oursRound(server);
    const b = await bareRound(server, a.profile, a.box);
    add(sides.rtsp, a, b);
    results.push(`  round ${round + 1}: relay profile width ${a.profile.width}, ${a.profile.fps} fps, picture ${a.box.width}x${a.box.height} (load ${loadAverage()})`);
  } catch (error) {
    console.error(`  round ${round + 1} (RTSP) failed: ${error.message.split("\n")[0]}`);
    missed(sides.rtsp);
  } finally {
    await server.stop();
  }
  try {
    const a = await oursCameraRound();
    const b = await bareCameraRound(a.box, a.track);
    add(sides.camera, a, b);
    results.push(
      `  round ${round + 1}: local camera ${a.track.width}x${a.track.height} at ${a.track.frameRate} fps, picture ${a.box.width}x${a.box.height} (load ${loadAverage()})`,
    );
  } catch (error) {
    console.error(`  round ${round + 1} (local camera) failed: ${error.message.split("\n")[0]}`);
    missed(sides.camera);
  }
}
title(`one live RTSP preview (${SIZE}, ${FPS} fps test server) against the bare window showing the same relay, ${seconds} s each`);
report(sides.rtsp);
title(`one local camera's live preview (the fake capture device) against the bare window drawing the same device, ${seconds} s each`);
report(sides.camera);
for (const line of results) console.log(line);
console.log(`  (load average at the end ${loadAverage()})`);
