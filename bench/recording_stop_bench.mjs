// Page recordings in the real window: the time from the stop to the stored file and the
// longest gap between animation frames, for two roads of the same recorder, in
// interleaved rounds:
//   whole       the data held by the page and sent as one Base64 text with the stop (the
//               road before the hand-over; still the road where the core takes nothing)
//   handed-over the data handed to the core while recording (BackendClient's
//               appendRecordingData, as the recording runtime does), the stop carrying
//               only the tail
// and, as the reference beside them, the engine saving the same recording's Blob as a
// download (the whole road's data, no core involved).
// usage: node bench/recording_stop_bench.mjs <tarnivell> [rounds] [sizes in MiB, comma-separated] [Mbit/s]
//   default: 3 rounds of 16,64,256 at 200 Mbit/s. A size marked "+" (e.g. 1024+) runs the
//   handed-over road only.
//
// The fake camera gives about 0.3 MB/s; to reach the sizes in minutes, the recording runs
// on 1080p noise made in a worker, with the recorder's bit rate raised in the page.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { noiseWorkerSource } from "./noise_worker.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
process.env.TARNIVELL_APP = process.argv[2] || process.env.TARNIVELL_APP;
const rounds = Number(process.argv[3] || 3);
const sizeArgs = (process.argv[4] || "16,64,256").split(",");
const bitsPerSecond = Number(process.argv[5] || 200) * 1_000_000;
const { launchApp, waitFor } = await import(path.join(root, "tests", "e2e", "lib", "app.js"));
const { writeFakeCameras, benchScope } = await import(path.join(root, "tests", "e2e", "lib", "peers.js"));
const { buildHarness } = await import(path.join(root, "ui", "browser-tests", "support.mjs"));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-recording-bench-"));
const cameras = path.join(work, "cameras.json");
writeFakeCameras(cameras, [benchScope]);
await buildHarness(path.join(work, "harness"));

const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const range = (xs) => `${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)}`;

const app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
const results = new Map();
const note = (key, row) => {
  if (!results.has(key)) results.set(key, []);
  results.get(key).push(row);
};
let failed = false;
try {
  const page = app.page;
  const assets = path.join(work, "harness", "assets");
  const script = fs.readdirSync(assets).find((name) => name.endsWith(".js"));
  await page.addScriptTag({ content: fs.readFileSync(path.join(assets, script), "utf8"), type: "module" });
  await page.waitForFunction(() => window.harness?.ready === true);

  await page.evaluate(async ([videoBitsPerSecond, noiseSource]) => {
    const Native = window.MediaRecorder;
    window.MediaRecorder = class extends Native {
      constructor(stream, options) {
        super(stream, { ...options, videoBitsPerSecond });
      }
    };
    // The noise is made in a worker and written as frames into a track generator, so that,
    // as with a camera, nothing of the source runs on the page's thread: a canvas drawn from
    // the page (putImageData of 1920x1080 and the capture's read-back) alone held the page
    // for 67-83 ms at a time, more than the hand-over being measured.
    const generator = new MediaStreamTrackGenerator({ kind: "video" });
    window.__noiseWorker = new Worker(URL.createObjectURL(new Blob([noiseSource], { type: "text/javascript" })));
    window.__noiseWorker.postMessage(generator.writable, [generator.writable]);
    window.__noise = new MediaStream([generator]);
    const source = (await window.harness.BackendClient.listSources())[0];
    window.__session = await window.harness.BackendClient.openUvcSource(source.id);
    // The longest gap between animation frames since the last reset.
    window.__gap = { worst: 0, last: performance.now() };
    const frame = (now) => {
      window.__gap.worst = Math.max(window.__gap.worst, now - window.__gap.last);
      window.__gap.last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }, [bitsPerSecond, noiseWorkerSource]);

  const downloads = path.join(app.home, "Downloads");
  // Each road starts from a collected heap: the whole road leaves hundreds of megabytes of
  // text behind, whose collection would otherwise land in the next road's frame gaps.
  const cdp = await page.context().newCDPSession(page);
  const record = async (mib, road) => {
    await cdp.send("HeapProfiler.collectGarbage");
    return page.evaluate(
      async ([target, mode]) => {
        const { capture, BackendClient } = window.harness;
        const resetGap = () => {
          window.__gap.worst = 0;
          window.__gap.last = performance.now();
        };
        const handle = await BackendClient.startRecording(window.__session.sessionId);
        const recorder = capture.startBrowserRecorder(window.__noise);
        if (mode === "handed-over") {
          recorder.handOver((piece, offset) => BackendClient.appendRecordingData(handle.recordingId, offset, recorder.mimeType, piece));
        }
        resetGap();
        window.__gap.since = performance.now();
        while (recorder.recordedBytes() < target) await new Promise((resolve) => setTimeout(resolve, 100));
        const recordingGapMs = window.__gap.worst;
        const heldAtStop = recorder.heldBytes();
        const recordMs = performance.now() - window.__gap.since;
        resetGap();
        const started = performance.now();
        const captured = await recorder.stop();
        const stopped = performance.now();
        const stored = await BackendClient.stopRecording(handle.recordingId, captured);
        const done = performance.now();
        // Let a frame come after the answer, so a hold at its very end counts.
        await new Promise((resolve) => requestAnimationFrame(() => resolve()));
        return {
          bytes: recorder.recordedBytes(),
          stopMs: stopped - started,
          totalMs: done - started,
          recordingGapMs,
          stopGapMs: window.__gap.worst,
          tailChars: captured.dataBase64.length,
          heldAtStop,
          recordMs,
          path: stored.path,
        };
      },
      [mib * 1024 * 1024, road],
    );
  };

  // The reference: the engine saves a recording's Blob as a download (the preset export's
  // road), timed from the click to the whole file in the download folder.
  const download = async (mib) => {
    const name = `bench-${Date.now()}.webm`;
    const size = await page.evaluate(
      async ([target, file]) => {
        const recorder = new MediaRecorder(window.__noise, { mimeType: "video/webm;codecs=vp8" });
        const chunks = [];
        let bytes = 0;
        recorder.ondataavailable = (event) => {
          chunks.push(event.data);
          bytes += event.data.size;
        };
        recorder.start(1000);
        while (bytes < target) await new Promise((resolve) => setTimeout(resolve, 100));
        await new Promise((resolve) => {
          recorder.onstop = resolve;
          recorder.stop();
        });
        window.__blob = new Blob(chunks, { type: "video/webm" });
        window.__blobName = file;
        return window.__blob.size;
      },
      [mib * 1024 * 1024, name],
    );
    const started = Date.now();
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(window.__blob);
      a.download = window.__blobName;
      document.body.appendChild(a);
      a.click();
      a.remove();
    });
    const file = path.join(downloads, name);
    await waitFor("the downloaded recording", () => fs.existsSync(file) && fs.statSync(file).size === size, {
      timeoutMs: 120000,
      intervalMs: 10,
    });
    const ms = Date.now() - started;
    await page.evaluate(() => {
      window.__blob = null;
    });
    fs.rmSync(file, { force: true });
    return { ms, bytes: size };
  };

  for (let round = 0; round < rounds; round += 1) {
    for (const arg of sizeArgs) {
      const onlyHanded = arg.endsWith("+");
      const mib = Number(arg.replace("+", ""));
      // Interleaved, and alternating which road goes first.
      const roads = onlyHanded ? ["handed-over"] : round % 2 ? ["handed-over", "whole"] : ["whole", "handed-over"];
      for (const road of roads) {
        try {
          const r = await record(mib, road);
          const onDisk = fs.statSync(r.path).size;
          note(`${mib}|${road}`, { ...r, onDisk });
          console.log(
            `[bench] round ${round + 1} ${mib} MiB ${road}: ${(r.bytes / 1048576).toFixed(1)} MiB recorded, ${(onDisk / 1048576).toFixed(1)} MiB stored; ` +
              `stop to stored ${(r.totalMs / 1000).toFixed(2)} s (recorder stop ${(r.stopMs / 1000).toFixed(2)} s); ` +
              `longest frame gap ${r.stopGapMs.toFixed(0)} ms in the stop, ${r.recordingGapMs.toFixed(0)} ms while recording; ` +
              `${(r.heldAtStop / 1048576).toFixed(1)} MiB not yet handed over at the stop, recorded at ${(r.bytes / 1e6 / (r.recordMs / 1000)).toFixed(1)} MB/s; ` +
              `tail ${(r.tailChars / 1048576).toFixed(1)} M characters (load ${load()})`,
          );
          fs.rmSync(r.path, { force: true });
        } catch (error) {
          failed = true;
          console.log(`[bench] round ${round + 1} ${mib} MiB ${road}: failed: ${error.message ?? error}`);
        }
      }
      if (!onlyHanded) {
        try {
          const d = await download(mib);
          note(`${mib}|download`, { totalMs: d.ms, bytes: d.bytes });
          console.log(`[bench] round ${round + 1} ${mib} MiB engine download (reference): ${(d.ms / 1000).toFixed(2)} s (load ${load()})`);
        } catch (error) {
          console.log(`[bench] round ${round + 1} ${mib} MiB engine download: failed: ${error.message ?? error}`);
        }
      }
    }
  }
  console.log("[bench] page recordings, stop to stored file: median (range) over the rounds");
  for (const arg of sizeArgs) {
    const mib = Number(arg.replace("+", ""));
    const cells = [];
    for (const road of ["whole", "handed-over", "download"]) {
      const rows = results.get(`${mib}|${road}`);
      if (!rows?.length) continue;
      const seconds = rows.map((r) => r.totalMs / 1000);
      let cell = `${road} ${median(seconds).toFixed(2)} s (${range(seconds)})`;
      if (road !== "download") {
        const gaps = rows.map((r) => Math.max(r.stopGapMs, r.recordingGapMs));
        cell += `, frame gap ${median(gaps).toFixed(0)} ms (${Math.min(...gaps).toFixed(0)}-${Math.max(...gaps).toFixed(0)})`;
        const whole = rows.every((r) => r.onDisk >= r.bytes * 0.95);
        if (!whole) cell += ", NOT STORED";
      }
      cells.push(cell);
    }
    const handed = results.get(`${mib}|handed-over`);
    const reference = results.get(`${mib}|download`);
    const ratio = handed?.length && reference?.length ? ` ratio to the download ${(median(handed.map((r) => r.totalMs)) / median(reference.map((r) => r.totalMs))).toFixed(2)}` : "";
    console.log(`[bench]   ${mib} MiB: ${cells.join("; ")}${ratio}`);
  }
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (failed) process.exitCode = 1;
