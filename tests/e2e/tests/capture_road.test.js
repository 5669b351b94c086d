// The page's local-camera road inside the real window: Qt WebEngine's own camera
// capture (Chromium's fake camera behind the shell's permission handler), snapshot
// encoding, the media recorder, and the hand-off of the bytes to the core.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp } from "../lib/app.js";
import { buildHarness } from "../../../ui/browser-tests/support.mjs";

let app;
let page;
let work;
let opened;

const magic = {
  jpeg: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  webm: (b) => b.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])),
};

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-capture-road-"));
  await buildHarness(path.join(work, "harness"));
  const cameras = path.join(work, "cameras.json");
  fs.writeFileSync(
    cameras,
    JSON.stringify({
      permission: "granted",
      devices: [{ name: "Bench Scope", index: 0, formats: [{ pixelFormat: "MJPEG", width: 640, height: 480, fps: [30] }] }],
    }),
  );
  app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  page = app.page;
  const assets = path.join(work, "harness", "assets");
  const script = fs.readdirSync(assets).find((name) => name.endsWith(".js"));
  await page.addScriptTag({ content: fs.readFileSync(path.join(assets, script), "utf8"), type: "module" });
  await page.waitForFunction(() => window.harness?.ready === true);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("the local-camera road in the real window", () => {
  it("mounts the page, whose start-up load the real core answers", async () => {
    await page.waitForFunction(() => document.querySelector(".status-pill")?.textContent === "No Preview");
    const shown = await page.evaluate(() => ({
      picker: document.querySelector("#source-trigger")?.textContent,
      warning: document.querySelector(".alert-strip")?.textContent ?? null,
      theme: document.documentElement.getAttribute("data-theme"),
    }));
    assert.deepEqual(shown, { picker: "Select Source", warning: null, theme: "light" });
  });

  it("opens the camera in the page, snapshots it and records WebM", async () => {
    opened = await page.evaluate(async () => {
      const { capture, BackendClient } = window.harness;
      const source = (await BackendClient.listSources()).find((s) => s.type === "uvc");
      const session = await BackendClient.openUvcSource(source.id);
      const route = capture.usesBrowserMedia(source);
      const { handle, stream } = await capture.openBrowserPreview(source, session.sessionId);
      const snapshot = await capture.captureStreamSnapshot(stream, "jpg");
      const picked = capture.pickRecorderMimeType();
      const beforeStart = performance.now();
      const recorder = capture.startBrowserRecorder(stream);
      const afterStart = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 2600));
      const beforeStop = performance.now();
      const stopped = recorder.stop();
      // The recorded time lies between these two, however late the timer ran.
      const seconds = { least: (beforeStop - afterStart) / 1000, most: (performance.now() - beforeStart) / 1000 };
      const recording = await stopped;
      capture.stopMediaStream(stream);
      return { source, session, route, handle, snapshot, picked, recording, seconds };
    });
    assert.equal(opened.route, true);
    assert.equal(opened.handle.transport, "browser-media");
    assert.ok(magic.jpeg(Buffer.from(opened.snapshot.dataBase64, "base64")), "a JPEG snapshot");
    assert.ok(opened.snapshot.width > 0 && opened.snapshot.height > 0);
    // Qt WebEngine offers no MP4 recording.
    assert.match(opened.picked, /^video\/webm/);
    assert.ok(magic.webm(Buffer.from(opened.recording.dataBase64, "base64")), "WebM bytes");
    const { least, most } = opened.seconds;
    const duration = opened.recording.durationSec;
    assert.ok(duration >= 3 && duration >= Math.round(least) && duration <= Math.round(most), `${duration} s for ${least}–${most} s`);
    await app.logShows(/\[frontend:browser-preview\/route\] using browser media fallback for "Bench Scope" origin="tarnivell:\/\/localhost"/);
  });

  it("hands the captured bytes to the core, which stores them", async () => {
    assert.ok(opened, "the capture above ran");
    const stored = await page.evaluate(async ({ session, snapshot, recording }) => {
      const { BackendClient } = window.harness;
      const shot = await BackendClient.takeSnapshot(session.sessionId, snapshot, { format: "jpg" });
      const handle = await BackendClient.startRecording(session.sessionId);
      const video = await BackendClient.stopRecording(handle.recordingId, recording);
      return { shot, video };
    }, opened);
    assert.ok(fs.existsSync(stored.shot.path), stored.shot.path);
    assert.deepEqual(fs.readFileSync(stored.shot.path), Buffer.from(opened.snapshot.dataBase64, "base64"));
    assert.ok(fs.existsSync(stored.video.path) && fs.statSync(stored.video.path).size > 0, stored.video.path);
    // The recorder's WebM has no length of its own; the stored one has, and an index to seek by.
    const ffprobe = (file, entries) =>
      execFileSync("ffprobe", ["-v", "error", "-show_entries", entries, "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
    const received = path.join(work, "received.webm");
    fs.writeFileSync(received, Buffer.from(opened.recording.dataBase64, "base64"));
    assert.equal(ffprobe(received, "format=duration"), "N/A");
    const seconds = Number(ffprobe(stored.video.path, "format=duration"));
    assert.ok(seconds > 1.5 && seconds < opened.seconds.most + 0.5, `duration ${seconds}`);
  });
});
