// The capture road in Debian's Chromium with its fake camera (640x480 at 20 fps): the
// page's own capture code, a test desktop bridge on the Linux platform, real streams,
// real encoders and a real media recorder.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, buildHarness, launchBrowser, makeTempDir, serve } from "./support.mjs";

const responses = {
  debug_log: null,
  take_snapshot: { path: "/media/cam/1.jpg", format: "jpg", savedAt: "1", thumbnailPath: null },
  start_recording: { recordingId: "recording-1", sessionId: "uvc-1" },
  stop_recording: { path: "/media/cam/1.webm", durationSec: 1, finalized: true, thumbnailPath: null },
};

const camera = (id, name) => ({
  id,
  type: "uvc",
  name,
  connected: true,
  supportsPreview: true,
  supportsSnapshot: true,
  supportsRecording: true,
});

const magic = {
  jpeg: (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff,
  png: (bytes) => bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
  webm: (bytes) => bytes.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])),
  mp4: (bytes) => bytes.subarray(4, 8).toString("latin1") === "ftyp",
};
const decode = (base64) => Buffer.from(base64, "base64");

let workDir;
let server;

before(async () => {
  workDir = makeTempDir("tarnivell-capture-");
  await buildHarness(path.join(workDir, "harness"));
  server = await serve({ "/harness/": path.join(workDir, "harness") });
});

after(async () => {
  await server?.close();
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

async function openHarness(browser) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.addInitScript(bridgeInitScript(responses));
  await page.goto(`${server.origin}/harness/`);
  await page.waitForFunction(() => window.harness?.ready === true);
  page.errors = errors;
  return page;
}

const logLines = (page, stage) =>
  page.evaluate(
    (scope) => window.bridgeCalls.filter((c) => c.command === "debug_log" && c.args.scope === scope).map((c) => c.args.message),
    `browser-preview/${stage}`,
  );

describe("with three cameras and access granted", () => {
  let browser;
  let page;
  before(async () => {
    browser = await launchBrowser({ cameras: 3 });
    page = await openHarness(browser);
  });
  after(async () => browser?.close());

  it("takes the browser road for local cameras on the Linux shell and logs the route", async () => {
    const routes = await page.evaluate(
      ([usb, rtsp]) => [window.harness.capture.usesBrowserMedia(usb), window.harness.capture.usesBrowserMedia(rtsp)],
      [camera("uvc:index:0", "USB Microscope"), { ...camera("rtsp-1", "Door"), type: "rtsp" }],
    );
    assert.deepEqual(routes, [true, false]);
    assert.deepEqual(await logLines(page, "route"), [
      `using browser media fallback for "USB Microscope" origin="${server.origin}"`,
    ]);
  });

  for (const [label, source, expected] of [
    ["an index in range picks that position", camera("uvc:index:1", "Unrelated Name"), "fake_device_1"],
    ["an index out of range falls back to the label", camera("uvc:index:7", "FAKE_DEVICE_2"), "fake_device_2"],
    ["no index and no matching label takes the first", camera("usb-x", "Endoscope"), "fake_device_0"],
  ]) {
    it(`device choice: ${label}`, async () => {
      const opened = await page.evaluate(async (src) => {
        const { handle, stream } = await window.harness.capture.openBrowserPreview(src, "uvc-1", null);
        const track = stream.getVideoTracks()[0];
        const result = { handle, label: track.label, audio: stream.getAudioTracks().length };
        window.harness.capture.stopMediaStream(stream);
        return { ...result, after: track.readyState };
      }, source);
      assert.equal(opened.label, expected);
      assert.deepEqual(opened.handle, {
        sessionId: "uvc-1",
        transport: "browser-media",
        firstFrameDataUrl: null,
        streamUrl: null,
      });
      assert.equal(opened.audio, 0);
      assert.equal(opened.after, "ended");
    });
  }

  it("climbs down the constraint ladder when the camera cannot meet a profile exactly", async () => {
    await page.evaluate(() => (window.bridgeCalls.length = 0));
    const settings = await page.evaluate(async () => {
      const { stream } = await window.harness.capture.openBrowserPreview(
        { id: "uvc:index:0", type: "uvc", name: "fake_device_0", connected: true },
        "uvc-2",
        { resolution: "1920x1080", fps: 30 },
      );
      const s = stream.getVideoTracks()[0].getSettings();
      window.harness.capture.stopMediaStream(stream);
      return { width: s.width, height: s.height };
    });
    const request = await logLines(page, "request");
    assert.match(request[0], /^requesting getUserMedia for "fake_device_0" sourceId="uvc:index:0" preferredLabel="fake_device_0" preferredDeviceId="[0-9a-f]+" resolution="1920x1080" fps="30"$/);
    assert.deepEqual(request.slice(1), ['candidate=1 mode="exact"', 'candidate=2 mode="ideal"']);
    // The engine names the constraint it could not meet.
    const errors = await logLines(page, "error");
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^candidate=1 OverconstrainedError: .*\(constraint: \w+\)$/);
    assert.match((await logLines(page, "success"))[0], /^getUserMedia succeeded for "fake_device_0" track-settings width=\d+ height=\d+ fps=\d+/);
    assert.equal((await logLines(page, "bootstrap"))[0], 'waiting for first renderable frame from "fake_device_0"');
    assert.match((await logLines(page, "render"))[0], /^(loadeddata|video-frame|playing) confirmed for "fake_device_0"$/);
    assert.ok(settings.width > 0 && settings.height > 0);
  });

  it("encodes JPEG and PNG snapshots at the delivered size and hands them to the bridge", async () => {
    const shots = await page.evaluate(async () => {
      const { capture, BackendClient } = window.harness;
      const { stream } = await capture.openBrowserPreview(
        { id: "uvc:index:0", type: "uvc", name: "fake_device_0", connected: true },
        "uvc-3",
      );
      const jpeg = await capture.captureStreamSnapshot(stream, "jpg");
      const png = await capture.captureStreamSnapshot(stream, "png");
      const live = stream.getVideoTracks()[0].readyState;
      window.bridgeCalls.length = 0;
      await BackendClient.takeSnapshot("uvc-3", jpeg, { format: "jpg" });
      const sent = window.bridgeCalls.find((c) => c.command === "take_snapshot").args;
      capture.stopMediaStream(stream);
      return { jpeg, png, live, sent };
    });
    const jpeg = decode(shots.jpeg.dataBase64);
    assert.ok(magic.jpeg(jpeg), "a JPEG snapshot");
    assert.ok(magic.png(decode(shots.png.dataBase64)), "a PNG snapshot");
    assert.deepEqual([shots.jpeg.width, shots.jpeg.height, shots.png.width, shots.png.height], [640, 480, 640, 480]);
    // The PNG header holds the size too.
    assert.deepEqual([decode(shots.png.dataBase64).readUInt32BE(16), decode(shots.png.dataBase64).readUInt32BE(20)], [640, 480]);
    assert.equal(shots.live, "live", "the stream stays live after a snapshot");
    assert.deepEqual(shots.sent, { sessionId: "uvc-3", options: { format: "jpg" }, browserCapture: shots.jpeg });
  });

  it("gives a JPEG poster, and no poster without a drawing surface while the snapshot fails", async () => {
    const result = await page.evaluate(async () => {
      const { capture } = window.harness;
      const { stream } = await capture.openBrowserPreview(
        { id: "uvc:index:0", type: "uvc", name: "fake_device_0", connected: true },
        "uvc-4",
      );
      const poster = await capture.capturePosterFrame(stream);
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = () => null;
      let withoutSurface;
      let snapshotFailure;
      try {
        withoutSurface = await capture.capturePosterFrame(stream);
        snapshotFailure = await capture.captureStreamSnapshot(stream, "jpg").then(() => null, (e) => e);
      } finally {
        HTMLCanvasElement.prototype.getContext = getContext;
      }
      const ended = new MediaStream();
      const endedPoster = await capture.capturePosterFrame(ended);
      capture.stopMediaStream(stream);
      return { poster, withoutSurface, snapshotFailure, endedPoster };
    });
    assert.ok(magic.jpeg(decode(result.poster.posterBase64)));
    assert.deepEqual([result.poster.width, result.poster.height], [640, 480]);
    assert.deepEqual(result.withoutSurface, { width: 640, height: 480, posterBase64: null });
    assert.deepEqual(result.snapshotFailure, {
      code: "CAMERA_OPEN_FAILED",
      message: "The current runtime could not create an in-memory capture surface for snapshot export.",
      retryable: true,
    });
    assert.deepEqual(result.endedPoster, { width: null, height: null, posterBase64: null });
  });

  for (const [label, webmOnly, recordMs] of [
    // Recordings much shorter than the one-second time slice may hold no data at all on
    // a loaded machine (the encoder has not produced a frame yet), so the real ones run
    // for 2.6 s; the rounding of short ones is covered with a fake clock in the unit tests.
    ["in WebM only, as Qt WebEngine records, stopped after 2.6 s", true, 2600],
    ["in the recorder's preferred format, stopped after 2.6 s", false, 2600],
  ]) {
    it(`records ${label}`, async () => {
      const result = await page.evaluate(
        async ({ webmOnly, recordMs }) => {
          const { capture, BackendClient } = window.harness;
          const isTypeSupported = MediaRecorder.isTypeSupported;
          if (webmOnly) MediaRecorder.isTypeSupported = (type) => type.startsWith("video/webm") && isTypeSupported(type);
          const stop = MediaRecorder.prototype.stop;
          let stops = 0;
          MediaRecorder.prototype.stop = function () {
            stops += 1;
            return stop.call(this);
          };
          try {
            const { stream } = await capture.openBrowserPreview(
              { id: "uvc:index:0", type: "uvc", name: "fake_device_0", connected: true },
              "uvc-1",
            );
            const picked = capture.pickRecorderMimeType();
            const handle = await BackendClient.startRecording("uvc-1");
            const beforeStart = performance.now();
            const recorder = capture.startBrowserRecorder(stream);
            const afterStart = performance.now();
            await new Promise((resolve) => setTimeout(resolve, recordMs));
            const beforeStop = performance.now();
            const first = recorder.stop();
            const afterStop = performance.now();
            // The recorded time lies between these two, however late the timer ran.
            const seconds = { least: (beforeStop - afterStart) / 1000, most: (afterStop - beforeStart) / 1000 };
            const second = recorder.stop();
            const captured = await first;
            window.bridgeCalls.length = 0;
            await BackendClient.stopRecording(handle.recordingId, captured);
            const sent = window.bridgeCalls.find((c) => c.command === "stop_recording").args;
            capture.stopMediaStream(stream);
            return { picked, sameResult: first === second && (await second) === captured, stops, captured, sent, recorderType: recorder.mimeType, seconds };
          } catch (failure) {
            return { failure: failure instanceof Error ? String(failure) : failure };
          } finally {
            MediaRecorder.isTypeSupported = isTypeSupported;
            MediaRecorder.prototype.stop = stop;
          }
        },
        { webmOnly, recordMs },
      );
      assert.equal(result.failure, undefined, JSON.stringify(result.failure));
      const bytes = decode(result.captured.dataBase64);
      if (webmOnly) {
        assert.equal(result.picked, "video/webm;codecs=vp9,opus");
        assert.ok(magic.webm(bytes), "WebM bytes");
      } else {
        assert.ok(magic.webm(bytes) || magic.mp4(bytes), "WebM or MP4 bytes");
      }
      assert.ok(result.captured.mimeType.startsWith(result.picked.split(";")[0]), result.captured.mimeType);
      // Whole seconds, rounded: at least 3 for 2.6 s, more only as far as the timer ran late.
      const { least, most } = result.seconds;
      const duration = result.captured.durationSec;
      assert.ok(duration >= 3 && duration >= Math.round(least) && duration <= Math.round(most), `${duration} s for ${least}–${most} s`);
      assert.equal(result.stops, 1, "the recorder is stopped once");
      assert.ok(result.sameResult, "a second stop() shares the first result");
      assert.deepEqual([result.captured.width, result.captured.height], [640, 480]);
      assert.ok(magic.jpeg(decode(result.captured.posterBase64)), "a JPEG poster");
      assert.deepEqual(result.sent, { recordingId: "recording-1", browserCapture: result.captured });
      assert.deepEqual(page.errors, []);
    });
  }
});

describe("with camera access refused", () => {
  let browser;
  let page;
  before(async () => {
    browser = await launchBrowser({ cameras: 1, permission: "deny" });
    page = await openHarness(browser);
  });
  after(async () => browser?.close());

  // A profile the camera can meet exactly: the refusal comes at the first candidate.
  it("ends at the first candidate with the permission error", async () => {
    const failure = await page.evaluate(() =>
      window.harness.capture
        .openBrowserPreview({ id: "uvc:index:0", type: "uvc", name: "USB Microscope", connected: true }, "uvc-1", {
          resolution: "640x480",
          fps: 20,
        })
        .then(() => null, (error) => error),
    );
    assert.deepEqual(failure, {
      code: "CAMERA_PERMISSION_DENIED",
      message:
        "Camera access was blocked by the current preview context. Allow Tarnivell to access the camera in the system settings, or add your user to the video group, then retry.",
      retryable: true,
    });
    const request = await logLines(page, "request");
    // Labels and ids stay hidden until access is granted.
    assert.equal(
      request[0],
      'requesting getUserMedia for "USB Microscope" sourceId="uvc:index:0" preferredLabel="" preferredDeviceId="" resolution="640x480" fps="20"',
    );
    assert.deepEqual(request.slice(1), ['candidate=1 mode="exact"']);
    assert.deepEqual(await logLines(page, "error"), ["candidate=1 NotAllowedError: Permission denied"]);
  });
});
