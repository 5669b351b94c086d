// Page recordings of 16, 64 and 256 MiB in the real window: the time from the stop to
// the stored file (the page's recorder stop with its Base64, the hand-over in pieces,
// the core's decode and write), and the longest time meanwhile that the page's event
// loop did not answer (a 10 ms interval's worst lateness).
// usage: node bench/recording_stop_bench.mjs <tarnivell>
//
// The fake camera gives about 0.3 MB/s; to reach the sizes in a minute, the recording
// runs on a noise canvas with the recorder's bit rate raised in the page. What is timed
// is the page's own recorder and stop road (the capture harness), unchanged.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
process.env.TARNIVELL_APP = process.argv[2] || process.env.TARNIVELL_APP;
const { launchApp } = await import(path.join(root, "tests", "e2e", "lib", "app.js"));
const { writeFakeCameras, benchScope } = await import(path.join(root, "tests", "e2e", "lib", "peers.js"));
const { buildHarness } = await import(path.join(root, "ui", "browser-tests", "support.mjs"));

const sizesMiB = [16, 64, 256];
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-recording-bench-"));
const cameras = path.join(work, "cameras.json");
writeFakeCameras(cameras, [benchScope]);
await buildHarness(path.join(work, "harness"));

const app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
const rows = [];
try {
  const page = app.page;
  const assets = path.join(work, "harness", "assets");
  const script = fs.readdirSync(assets).find((name) => name.endsWith(".js"));
  await page.addScriptTag({ content: fs.readFileSync(path.join(assets, script), "utf8"), type: "module" });
  await page.waitForFunction(() => window.harness?.ready === true);

  await page.evaluate(async () => {
    const Native = window.MediaRecorder;
    window.MediaRecorder = class extends Native {
      constructor(stream, options) {
        super(stream, { ...options, videoBitsPerSecond: 200_000_000 });
      }
    };
    const canvas = document.createElement("canvas");
    canvas.width = 1920;
    canvas.height = 1080;
    const context = canvas.getContext("2d");
    const frames = [];
    for (let f = 0; f < 4; f += 1) {
      const image = context.createImageData(canvas.width, canvas.height);
      const words = new Uint32Array(image.data.buffer);
      for (let i = 0; i < words.length; i += 16384) crypto.getRandomValues(words.subarray(i, Math.min(words.length, i + 16384)));
      for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
      frames.push(image);
    }
    let next = 0;
    window.__noiseTimer = setInterval(() => context.putImageData(frames[next++ % frames.length], 0, 0), 33);
    window.__noise = canvas.captureStream(30);
    const source = (await window.harness.BackendClient.listSources())[0];
    window.__session = await window.harness.BackendClient.openUvcSource(source.id);
  });

  for (const size of sizesMiB) {
    const result = await page.evaluate(async (mib) => {
      const { capture, BackendClient } = window.harness;
      const handle = await BackendClient.startRecording(window.__session.sessionId);
      const recorder = capture.startBrowserRecorder(window.__noise);
      const target = mib * 1024 * 1024;
      while (recorder.recordedBytes() < target) await new Promise((resolve) => setTimeout(resolve, 100));
      // The worst lateness of a 10 ms interval, per phase.
      const worst = { stop: 0, handOver: 0 };
      let phase = "stop";
      let last = performance.now();
      const tick = () => {
        const now = performance.now();
        worst[phase] = Math.max(worst[phase], now - last - 10);
        last = now;
      };
      const probe = setInterval(tick, 10);
      const started = performance.now();
      const captured = await recorder.stop();
      tick();
      phase = "handOver";
      const encoded = performance.now();
      const stored = await BackendClient.stopRecording(handle.recordingId, captured);
      const done = performance.now();
      tick();
      clearInterval(probe);
      return {
        bytes: recorder.recordedBytes(),
        stopMs: encoded - started,
        handOverMs: done - encoded,
        totalMs: done - started,
        worstStopMs: worst.stop,
        worstHandOverMs: worst.handOver,
        path: stored.path,
      };
    }, size);
    const onDisk = fs.statSync(result.path).size;
    rows.push({ size, ...result, onDisk });
    console.log(
      `[bench] ${size} MiB recording (${(result.bytes / 1048576).toFixed(1)} MiB, ${(onDisk / 1048576).toFixed(1)} MiB stored): ` +
        `stop to stored ${(result.totalMs / 1000).toFixed(2)} s (recorder stop and Base64 ${(result.stopMs / 1000).toFixed(2)} s, ` +
        `hand-over and write ${(result.handOverMs / 1000).toFixed(2)} s); page unresponsive at most ` +
        `${(result.worstStopMs / 1000).toFixed(2)} s in the stop, ${(result.worstHandOverMs / 1000).toFixed(2)} s in the hand-over`,
    );
  }
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (rows.length !== sizesMiB.length) process.exitCode = 1;
