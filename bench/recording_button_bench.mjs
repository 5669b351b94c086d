// A page recording started and stopped by the stage's record button in the real window,
// the road a user takes: the press, the recorder's stop, the last data handed over, the
// poster, stop_recording's answer, the gallery's refresh with the new tile's thumbnail,
// and the toast. The page's camera is replaced by 1080p noise made in a worker and
// written into a track generator (as a camera's frames arrive, off the page's thread),
// with the recorder's bit rate raised in the page.
// usage: node bench/recording_button_bench.mjs <tarnivell> [rounds] [seconds, comma-separated] [Mbit/s] [pictures] [bare-window]
//   default: 3 rounds of 5,20 s at 200 Mbit/s, pictures "plain,bright", no bare window.
// pictures: "plain" records with the adjustments at their middle (the picture has no
// filter), "bright" with Brightness at 70 % (brightness(1.2) on the picture), set as a user
// sets it: the sidebar's slider pressed by the mouse and moved by the keyboard. Each round
// records every length with each picture, the pictures' order turned round every round.
// Printed per recording: from the press of the stop to the toast (and, within it, to
// stop_recording leaving the page and to its answer), to the new tile's picture, the
// stored file's size, and the longest gap between the page's animation frames from the
// press to the toast (to the picture, and to 2 s after the toast); beside it, the two
// children the core runs at the stop, run alone on the stored file with the same arguments.
// With a bare window (bench/bare_window), each round then records the same in it, the
// reference of what the engine itself does: the same noise in a <video> of the app's
// picture's size and place with the same filter, the same recorder (type, bit rate,
// slices), its chunks held; from its stop to the recorder's stop event, the longest frame
// gap up to 2 s after that. The app's noise stands still meanwhile, so its window draws
// nothing new.
// TARNIVELL_BENCH_TRACE=<folder> writes the engine's trace of each stop there (open it in
// the engine's performance panel or Perfetto); TARNIVELL_LOG_SLOW_COMMANDS=1 prints the
// commands that held the window's thread over 5 ms.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { noiseWorkerSource } from "./noise_worker.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
process.env.TARNIVELL_APP = process.argv[2] || process.env.TARNIVELL_APP;
const rounds = Number(process.argv[3] || 3);
const lengths = (process.argv[4] || "5,20").split(",").map(Number);
const bitsPerSecond = Number(process.argv[5] || 200) * 1_000_000;
// The live picture's Brightness slider value and the filter the page then draws with.
const pictures = {
  plain: { label: "plain", brightness: 50, filter: "none" },
  bright: { label: "Brightness 70 %, brightness(1.2)", brightness: 70, filter: "brightness(1.2)" },
};
const pictureNames = (process.argv[6] || "plain,bright").split(",");
for (const name of pictureNames) if (!pictures[name]) throw new Error(`unknown picture "${name}": plain or bright`);
const bareWindow = process.argv[7] ? path.resolve(process.argv[7]) : "";
// The page's recorder takes the first of these the engine supports, as the app's does.
const recorderMimeTypes = ["video/mp4;codecs=h264,aac", "video/mp4", "video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"];
const recorderSliceMs = 250;
const traceFolder = process.env.TARNIVELL_BENCH_TRACE || "";
// Seconds of the preview alone measured before each recording, at most the shortest recording.
const previewSeconds = Math.min(3, ...lengths);
// The frame gaps are read up to this long after the toast too: the gallery's refresh and
// the new tile's picture come after it.
const afterToastSeconds = 2;
// TARNIVELL_BENCH_CSS: a style sheet put into the page before the first recording, to see
// what a change of the page's drawing does to the frame gaps.
const extraCss = process.env.TARNIVELL_BENCH_CSS || "";
// With a trace folder: TARNIVELL_BENCH_TRACE_RECORDING=1 also traces each recording from its
// start to the stop's press, and TARNIVELL_BENCH_TRACE_CATEGORIES (comma-separated) adds
// categories, such as v8.gc,disabled-by-default-v8.gc,cc,viz,gpu.
const traceRecording = traceFolder !== "" && process.env.TARNIVELL_BENCH_TRACE_RECORDING === "1";
const traceCategories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8.execute", "blink", "toplevel", "disabled-by-default-v8.cpu_profiler"];
const extraTraceCategories = (process.env.TARNIVELL_BENCH_TRACE_CATEGORIES || "").split(",").filter(Boolean);
const { launchApp, waitFor, freePort } = await import(path.join(root, "tests", "e2e", "lib", "app.js"));
const { startCdpProxy } = await import(path.join(root, "tests", "e2e", "lib", "cdp-proxy.js"));
const { spawnOwned } = await import(path.join(root, "tests", "e2e", "lib", "owned.js"));
const { writeFakeCameras, benchScope } = await import(path.join(root, "tests", "e2e", "lib", "peers.js"));
const { slotSettled } = await import(path.join(root, "tests", "e2e", "lib", "views.js"));
const { pressControl, centreOfControl } = await import("./controls.mjs");
const { bareWindowEnv } = await import("./processes.mjs");
const { chromium } = await import(path.join(root, "tests", "e2e", "node_modules", "playwright-core", "index.mjs"));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-button-bench-"));
const cameras = path.join(work, "cameras.json");
writeFakeCameras(cameras, [benchScope]);

const load = () => fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const spread = (xs, digits) => `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)})`;

const savedToast = "Recording saved to your media folder.";
const startedToast = "Recording started.";

// One recording in the bare window's page, run there whole: its own noise track shown in a
// <video> at the app's picture's box, the preview alone, the recording, the stop.
function bareRecordingInPage({ noiseSource, filter, box, previewMs, recordMs, afterMs, bits, mimeTypes, sliceMs }) {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const workerUrl = URL.createObjectURL(new Blob([noiseSource], { type: "text/javascript" }));
  const generator = new MediaStreamTrackGenerator({ kind: "video" });
  const worker = new Worker(workerUrl);
  worker.postMessage(generator.writable, [generator.writable]);
  const stream = new MediaStream([generator]);
  const video = document.createElement("video");
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  Object.assign(video.style, {
    position: "absolute",
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    height: `${box.height}px`,
    objectFit: "contain",
    filter,
  });
  video.srcObject = stream;
  document.body.append(video);
  const gap = { worst: 0, last: performance.now(), on: true };
  const frame = (now) => {
    if (!gap.on) return;
    gap.worst = Math.max(gap.worst, now - gap.last);
    gap.last = now;
    requestAnimationFrame(frame);
  };
  const reset = () => {
    gap.worst = 0;
    gap.last = performance.now();
  };
  const read = () => Math.max(gap.worst, performance.now() - gap.last);
  return (async () => {
    try {
      await new Promise((resolve) => (video.readyState >= 2 ? resolve() : video.addEventListener("loadeddata", resolve, { once: true })));
      requestAnimationFrame(frame);
      reset();
      await sleep(previewMs);
      const previewGapMs = read();
      const type = mimeTypes.find((t) => MediaRecorder.isTypeSupported(t)) ?? "";
      const recorder = new MediaRecorder(stream, { ...(type ? { mimeType: type } : {}), videoBitsPerSecond: bits });
      const chunks = [];
      // The length counts from the first data, as the app's recorder counts its shortest
      // recording: on a busy machine the encoder's first frames come late.
      let firstData = null;
      const dataCame = new Promise((resolve) => (firstData = resolve));
      recorder.ondataavailable = (event) => {
        chunks.push(event.data);
        if (event.data.size > 0) firstData();
      };
      recorder.start(sliceMs);
      reset();
      await Promise.race([dataCame, sleep(30000)]);
      await sleep(recordMs);
      const recordingGapMs = read();
      reset();
      const stopAt = performance.now();
      const stopped = new Promise((resolve) => recorder.addEventListener("stop", resolve, { once: true }));
      recorder.stop();
      await stopped;
      const stoppedAt = performance.now();
      const size = new Blob(chunks, { type }).size;
      await new Promise((resolve) => {
        const until = (now) => (now >= stoppedAt + afterMs ? resolve() : requestAnimationFrame(until));
        requestAnimationFrame(until);
      });
      return { previewGapMs, recordingGapMs, stopMs: stoppedAt - stopAt, afterGapMs: read(), size };
    } finally {
      gap.on = false;
      for (const track of stream.getTracks()) track.stop();
      worker.terminate();
      video.remove();
      URL.revokeObjectURL(workerUrl);
    }
  })();
}

// The two children the core runs at a page recording's stop, run alone on the stored file
// with the same arguments (the WebM's copy with its index, then the probe), one after the
// other as the core runs them: the floor of the core's part of the stop at this load.
async function coreChildrenAlone(file) {
  const run = (program, args) =>
    new Promise((resolve, reject) => {
      const started = performance.now();
      execFile(program, args, { maxBuffer: 1 << 24 }, (error) => (error ? reject(error) : resolve(performance.now() - started)));
    });
  const copy = path.join(work, "copy.webm");
  try {
    const copyMs = await run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", `file:${file}`, "-map", "0", "-c", "copy", "-f", "webm", `file:${copy}`]);
    const probeMs = await run("ffprobe", [
      "-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-count_packets",
      "-print_format", "json", "-show_format", "-show_streams", `file:${copy}`,
    ]);
    return { copyMs, probeMs };
  } finally {
    fs.rmSync(copy, { force: true });
  }
}

const slowCommands = process.env.TARNIVELL_LOG_SLOW_COMMANDS || "";
const app = await launchApp({
  env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras, TARNIVELL_LOG_SLOW_COMMANDS: slowCommands },
});
const results = new Map();
let failed = false;
try {
  const page = app.page;
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  await page.evaluate(([videoBitsPerSecond, noiseSource]) => {
    const Native = window.MediaRecorder;
    window.MediaRecorder = class extends Native {
      constructor(stream, options) {
        super(stream, { ...options, videoBitsPerSecond });
      }
    };
    // Each camera open gets noise of its own, as a camera's stream: the page stops its
    // tracks when the session ends.
    const workerUrl = URL.createObjectURL(new Blob([noiseSource], { type: "text/javascript" }));
    window.__noiseWorkers = new Set();
    navigator.mediaDevices.getUserMedia = async () => {
      const generator = new MediaStreamTrackGenerator({ kind: "video" });
      const worker = new Worker(workerUrl);
      worker.postMessage(generator.writable, [generator.writable]);
      window.__noiseWorkers.add(worker);
      generator.addEventListener("ended", () => {
        window.__noiseWorkers.delete(worker);
        worker.terminate();
      });
      return new MediaStream([generator]);
    };
    // The longest gap between animation frames since the last reset.
    window.__gap = { worst: 0, last: performance.now() };
    const frame = (now) => {
      window.__gap.worst = Math.max(window.__gap.worst, now - window.__gap.last);
      window.__gap.last = now;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    // When the stop left the page and when its answer came: the first call after the stop
    // is the gallery's list, sent as the answer is taken.
    window.__sent = [];
    const transport = qt.webChannelTransport;
    const send = transport.send;
    transport.send = function (message) {
      if (message.length < 4096) {
        try {
          const data = JSON.parse(message);
          if (data.method === "invoke") window.__sent.push({ name: data.args[1], at: performance.now() });
        } catch {
          // not a call of ours
        }
      }
      return send.call(this, message);
    };
  }, [bitsPerSecond, noiseWorkerSource]);
  if (extraCss) await page.addStyleTag({ content: extraCss });
  await pressControl(page, "button", "Sources");
  await pressControl(page, "menuitemradio", "Bench Scope");
  await slotSettled(page, 0, "live", 60000);
  const cdp = await page.context().newCDPSession(page);

  const startTrace = () =>
    cdp.send("Tracing.start", {
      transferMode: "ReturnAsStream",
      traceConfig: { includedCategories: [...traceCategories, ...extraTraceCategories] },
    });
  const endTrace = async (file) => {
    const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    const { stream } = await done;
    const out = fs.createWriteStream(file);
    for (;;) {
      const { data, eof, base64Encoded } = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
      out.write(base64Encoded ? Buffer.from(data, "base64") : data);
      if (eof) break;
    }
    await cdp.send("IO.close", { handle: stream });
    await new Promise((resolve) => out.end(resolve));
  };

  const toastIs = (text) =>
    waitFor(`the toast "${text}"`, () => page.evaluate((t) => document.querySelector(".app-toast")?.textContent === t, text), {
      timeoutMs: 120000,
      intervalMs: 25,
    });

  // The slider pressed by the mouse, then moved by Page Up/Down (ten points) and the
  // arrows (one) until it reads the value, as a user sets it; then focus leaves the
  // sidebar, so its focus ring is not what is drawn.
  const setPicture = async (picture) => {
    const slider = await waitFor("the Brightness slider", () => centreOfControl(page, "slider", "Brightness"), { timeoutMs: 30000 });
    await page.mouse.move(slider.x, slider.y);
    await page.mouse.click(slider.x, slider.y);
    for (let i = 0; ; i += 1) {
      const value = Number(await page.evaluate(() => document.activeElement?.value));
      if (value === picture.brightness) break;
      if (i >= 100) throw new Error(`the Brightness slider stays at ${value}, not ${picture.brightness}`);
      const away = picture.brightness - value;
      await page.keyboard.press(away >= 10 ? "PageUp" : away <= -10 ? "PageDown" : away > 0 ? "ArrowRight" : "ArrowLeft");
    }
    await page.keyboard.press("Tab");
    await waitFor(
      `the picture's filter ${picture.filter}`,
      () => page.evaluate((want) => {
        const element = document.querySelector(".preview-live-image");
        const filter = element ? getComputedStyle(element).filter : null;
        return filter === want ? filter : null;
      }, picture.filter),
      { timeoutMs: 10000 },
    );
  };

  const recordOnce = async (seconds, round, pictureName) => {
    await cdp.send("HeapProfiler.collectGarbage");
    // Wait for any earlier toast to leave, so the start's own is seen.
    await waitFor("no toast", () => page.evaluate(() => !document.querySelector(".app-toast")), { timeoutMs: 30000 });
    // The page only showing its camera, before the recording: the frame gap of the preview
    // alone.
    await page.evaluate(() => {
      window.__gap.worst = 0;
      window.__gap.last = performance.now();
    });
    await new Promise((resolve) => setTimeout(resolve, previewSeconds * 1000));
    const previewGapMs = await page.evaluate(() => Math.max(window.__gap.worst, performance.now() - window.__gap.last));
    await pressControl(page, "button", "Start Recording");
    await toastIs(startedToast);
    const recordingStarted = Date.now();
    await page.evaluate(() => {
      window.__gap.worst = 0;
      window.__gap.last = performance.now();
    });
    if (traceRecording) await startTrace();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const recordingGapMs = await page.evaluate(() => window.__gap.worst);
    if (traceRecording) await endTrace(path.join(traceFolder, `recording-${pictureName}-${seconds}s-round${round + 1}.json`));
    // From the press on, in the page: the toast and the new tile's loaded picture are
    // seen by an observer as they are put in, the frame gaps up to each.
    await page.evaluate(([toastText, afterMs]) => {
      const seen = { pressAt: null, toastAt: null, toastGap: null, pictureAt: null, pictureGap: null, afterGap: null, sentFrom: window.__sent.length };
      window.__seen = seen;
      // At the first frame that many seconds after the toast: the longest gap since the press.
      const after = (now) => {
        if (seen.toastAt !== null && now >= seen.toastAt + afterMs) {
          seen.afterGap = Math.max(window.__gap.worst, now - window.__gap.last);
          return;
        }
        requestAnimationFrame(after);
      };
      requestAnimationFrame(after);
      const firstTile = () => document.querySelector(".media-tile");
      const before = firstTile()?.getAttribute("data-path") ?? null;
      const check = () => {
        if (seen.pressAt === null) return;
        if (seen.toastAt === null && document.querySelector(".app-toast")?.textContent === toastText) {
          seen.toastAt = performance.now();
          seen.toastGap = Math.max(window.__gap.worst, seen.toastAt - window.__gap.last);
        }
        const tile = firstTile();
        const img = tile?.querySelector("img");
        if (seen.pictureAt === null && tile && tile.getAttribute("data-path") !== before && img && img.complete && img.naturalWidth > 0) {
          seen.pictureAt = performance.now();
          seen.pictureGap = Math.max(window.__gap.worst, seen.pictureAt - window.__gap.last);
          observer.disconnect();
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      document.addEventListener(
        "load",
        (event) => {
          if (event.target instanceof HTMLImageElement) check();
        },
        true,
      );
      document.addEventListener(
        "pointerdown",
        () => {
          seen.pressAt = performance.now();
          window.__gap.worst = 0;
          window.__gap.last = seen.pressAt;
        },
        { capture: true, once: true },
      );
    }, [savedToast, afterToastSeconds * 1000]);
    if (traceFolder) await startTrace();
    // While it records, the button reads "Stop Recording" and its clock.
    await pressControl(page, "button", /^Stop Recording\b/);
    await waitFor(`the toast, the new tile's picture and ${afterToastSeconds} s after the toast`, () => page.evaluate(() => window.__seen.toastAt !== null && window.__seen.pictureAt !== null && window.__seen.afterGap !== null), {
      timeoutMs: 120000,
      intervalMs: 25,
    });
    // One frame after the picture, so a hold at its very end counts.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    if (traceFolder) await endTrace(path.join(traceFolder, `stop-${pictureName}-${seconds}s-round${round + 1}.json`));
    const seen = await page.evaluate(() => ({ ...window.__seen, sent: window.__sent.slice(window.__seen.sentFrom) }));
    const stopSent = seen.sent.find((call) => call.name === "stop_recording" && call.at >= seen.pressAt);
    const listSent = seen.sent.find((call) => call.name === "list_recent_media" && stopSent && call.at >= stopSent.at);
    const [item] = await page.evaluate(() => window.desktopBridge.invoke("list_recent_media", { limit: 1 }));
    const size = fs.statSync(item.path).size;
    const children = await coreChildrenAlone(item.path);
    return {
      recordedSec: (Date.now() - recordingStarted) / 1000,
      toastMs: seen.toastAt - seen.pressAt,
      stopSentMs: stopSent ? stopSent.at - seen.pressAt : NaN,
      answerMs: listSent ? listSent.at - seen.pressAt : NaN,
      pictureMs: seen.pictureAt - seen.pressAt,
      toastGapMs: seen.toastGap,
      pictureGapMs: seen.pictureGap,
      afterGapMs: seen.afterGap,
      copyMs: children.copyMs,
      probeMs: children.probeMs,
      recordingGapMs,
      previewGapMs,
      size,
      path: item.path,
    };
  };

  // The bare window recording the same, one recording per picture and length, while the
  // app's picture stands still.
  const bareRecordings = async (order, round) => {
    const box = await page.evaluate(() => {
      const r = document.querySelector(".preview-live-image").getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height };
    });
    await page.evaluate(() => window.__noiseWorkers.forEach((worker) => worker.postMessage({ paused: true })));
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-button-bench-bare-"));
    const port = await freePort();
    // The engine's flags as the app's window gets them from the test harness: without the
    // fake capture device this engine's recorder takes no frame of a generated track.
    const env = bareWindowEnv(home, port, "--use-fake-device-for-media-stream");
    const child = spawnOwned(bareWindow, [], { cwd: home, env, stdio: ["ignore", "ignore", "ignore"] });
    let browser = null;
    let proxy = null;
    try {
      const long = { timeoutMs: 60000 };
      await waitFor("the bare window's debugging port", async () => (await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null))?.ok, long);
      proxy = await startCdpProxy(port);
      browser = await chromium.connectOverCDP(proxy.endpoint);
      const barePage = await waitFor("the bare window's page", () => browser.contexts()[0]?.pages()[0], long);
      await barePage.waitForFunction(() => document.readyState === "complete", null, long);
      const bareCdp = await barePage.context().newCDPSession(barePage);
      for (const pictureName of order) {
        for (const seconds of lengths) {
          try {
            await bareCdp.send("HeapProfiler.collectGarbage");
            const r = await barePage.evaluate(bareRecordingInPage, {
              noiseSource: noiseWorkerSource,
              filter: pictures[pictureName].filter,
              box,
              previewMs: previewSeconds * 1000,
              recordMs: seconds * 1000,
              afterMs: afterToastSeconds * 1000,
              bits: bitsPerSecond,
              mimeTypes: recorderMimeTypes,
              sliceMs: recorderSliceMs,
            });
            if (!(r.size > 0)) throw new Error("the recorder gave no data");
            if (!results.has(bareKey(pictureName, seconds))) results.set(bareKey(pictureName, seconds), []);
            results.get(bareKey(pictureName, seconds)).push(r);
            console.log(
              `[bench] round ${round + 1} ${seconds} s in the bare window, ${pictures[pictureName].label}: ${(r.size / 1048576).toFixed(1)} MiB recorded; recorder stopped in ${(r.stopMs / 1000).toFixed(2)} s; ` +
                `longest frame gap ${r.afterGapMs.toFixed(0)} ms from the stop to ${afterToastSeconds} s after it, ${r.recordingGapMs.toFixed(0)} ms while recording, ${r.previewGapMs.toFixed(0)} ms while only previewing (load ${load()})`,
            );
          } catch (error) {
            failed = true;
            console.log(`[bench] round ${round + 1} ${seconds} s in the bare window, ${pictures[pictureName].label}: failed: ${error.message ?? error}`);
          }
        }
      }
    } finally {
      await browser?.close().catch(() => {});
      await proxy?.close();
      child.kill("SIGKILL");
      fs.rmSync(home, { recursive: true, force: true });
      await page.evaluate(() => window.__noiseWorkers.forEach((worker) => worker.postMessage({ paused: false })));
    }
  };

  const key = (pictureName, seconds) => `${pictureName} ${seconds}`;
  const bareKey = (pictureName, seconds) => `bare ${pictureName} ${seconds}`;
  for (let round = 0; round < rounds; round += 1) {
    // Each picture goes first in every other round: a window's first stop pays for what
    // the later ones find done (cold caches, workers started, code compiled).
    const order = round % 2 ? [...pictureNames].reverse() : pictureNames;
    for (const pictureName of order) {
      const picture = pictures[pictureName];
      try {
        await setPicture(picture);
      } catch (error) {
        failed = true;
        console.log(`[bench] round ${round + 1} ${picture.label}: failed: ${error.message ?? error}`);
        continue;
      }
      for (const seconds of lengths) {
        try {
          const r = await recordOnce(seconds, round, pictureName);
          if (!results.has(key(pictureName, seconds))) results.set(key(pictureName, seconds), []);
          results.get(key(pictureName, seconds)).push(r);
          console.log(
            `[bench] round ${round + 1} ${seconds} s by the button, ${picture.label}: ${(r.size / 1048576).toFixed(1)} MiB stored; press to toast ${(r.toastMs / 1000).toFixed(2)} s ` +
              `(stop_recording sent at ${(r.stopSentMs / 1000).toFixed(2)} s, answered at ${(r.answerMs / 1000).toFixed(2)} s; the core's two children alone ` +
              `${(r.copyMs / 1000).toFixed(2)} + ${(r.probeMs / 1000).toFixed(2)} s), to the tile's picture ${(r.pictureMs / 1000).toFixed(2)} s; ` +
              `longest frame gap ${r.toastGapMs.toFixed(0)} ms to the toast, ${r.pictureGapMs.toFixed(0)} ms to the picture, ${r.afterGapMs.toFixed(0)} ms to ${afterToastSeconds} s after the toast, ` +
              `${r.recordingGapMs.toFixed(0)} ms while recording, ${r.previewGapMs.toFixed(0)} ms while only previewing (load ${load()})`,
          );
          // The next round's gallery starts as this one's did.
          await page.evaluate((file) => window.desktopBridge.invoke("delete_media", { path: file }), r.path).catch(() => fs.rmSync(r.path, { force: true }));
        } catch (error) {
          failed = true;
          console.log(`[bench] round ${round + 1} ${seconds} s by the button, ${picture.label}: failed: ${error.message ?? error}`);
        }
      }
    }
    if (bareWindow) await bareRecordings(order, round);
  }
  console.log(`[bench] recordings stopped by the button: median (range) over the rounds (load ${load()})`);
  for (const pictureName of pictureNames) {
    for (const seconds of lengths) {
      const rows = results.get(key(pictureName, seconds));
      if (!rows?.length) continue;
      console.log(
        `[bench]   ${seconds} s, ${pictures[pictureName].label} (${spread(rows.map((r) => r.size / 1048576), 1)} MiB): press to toast ${spread(rows.map((r) => r.toastMs / 1000), 2)} s ` +
          `(stop_recording sent ${spread(rows.map((r) => r.stopSentMs / 1000), 2)} s, answered ${spread(rows.map((r) => r.answerMs / 1000), 2)} s; ` +
          `the core's two children alone ${spread(rows.map((r) => (r.copyMs + r.probeMs) / 1000), 2)} s), ` +
          `to the picture ${spread(rows.map((r) => r.pictureMs / 1000), 2)} s; longest frame gap to the toast ${spread(rows.map((r) => r.toastGapMs), 0)} ms, ` +
          `to the picture ${spread(rows.map((r) => r.pictureGapMs), 0)} ms, to ${afterToastSeconds} s after the toast ${spread(rows.map((r) => r.afterGapMs), 0)} ms, ` +
          `while recording ${spread(rows.map((r) => r.recordingGapMs), 0)} ms, while only previewing ${spread(rows.map((r) => r.previewGapMs), 0)} ms; ${rows.length} rounds`,
      );
      const bareRows = results.get(bareKey(pictureName, seconds));
      if (!bareRows?.length) continue;
      console.log(
        `[bench]   ${seconds} s, ${pictures[pictureName].label}, the bare window (${spread(bareRows.map((r) => r.size / 1048576), 1)} MiB): recorder stopped in ${spread(bareRows.map((r) => r.stopMs / 1000), 2)} s; ` +
          `longest frame gap from the stop to ${afterToastSeconds} s after it ${spread(bareRows.map((r) => r.afterGapMs), 0)} ms, while recording ${spread(bareRows.map((r) => r.recordingGapMs), 0)} ms, ` +
          `while only previewing ${spread(bareRows.map((r) => r.previewGapMs), 0)} ms; ${bareRows.length} rounds`,
      );
    }
  }
} finally {
  if (slowCommands) for (const line of app.stderr.split("\n").filter((l) => l.includes("slow command"))) console.log(`[bench] ${line}`);
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
if (failed) process.exitCode = 1;
