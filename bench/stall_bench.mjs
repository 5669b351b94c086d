// The window's thread while the core waits on a camera: the longest round trip of a
// trivial evaluation sent through the window's debugging connection every 50 ms
// (tests/e2e/lib/stall.js), which waits for the window's thread and the page's own,
// and beside it of a call the browser side answers alone (the window's thread), in the
// real window (offscreen) during
//   - a silent RTSP camera's connect (a loopback port that accepts and never answers),
//     from the dialog's Connect (the address typed before) to the slot's failure card;
//   - a healthy RTSP connect (the loopback RTSP server), from Connect to the picture;
//   - an RTSP snapshot by the stage's button, from the press to its toast;
//   - the diagnostic export from the About tab with two saved loopback sources (the
//     healthy one and the silent one), from the press to its toast;
// against the bare window (bench/bare_window) with the same ticks over the same length
// of time, while the same ffprobe and ffmpeg runs the core makes go on beside it.
// usage: node bench/stall_bench.mjs <tarnivell> <bare-window> [rounds] [bare road at most, s]
//   (the last only for the suite's quick run: the bare window's roads then cut short,
//   its figures no longer as long as ours)
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { bareWindowEnv } from "./processes.mjs";
import { Rounds, title, loadAverage } from "./report.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
const ours = path.resolve(process.argv[2]);
const bare = path.resolve(process.argv[3]);
const rounds = Number(process.argv[4] || 3);
const bareAtMostMs = Number(process.argv[5] || Infinity) * 1000;
process.env.TARNIVELL_APP = ours;
const lib = (file) => import(path.join(root, "tests", "e2e", file));
const { launchApp, freePort, waitFor, invoke } = await lib("lib/app.js");
const { startCdpProxy } = await lib("lib/cdp-proxy.js");
const { startRtspServer } = await lib("lib/peers.js");
const { startSilentCamera, watchWindowThread } = await lib("lib/stall.js");
const { inWindow } = await lib("tests/gallery_window.js");
const { pressControl } = await import("./controls.mjs");
const { chromium } = await import(path.join(root, "tests", "e2e", "node_modules", "playwright-core", "index.mjs"));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const long = { timeoutMs: 120000 };

// The runs the core makes for each road (a 10 s bound on each, as the core's).
const probe = (url) => ["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000", "-show_streams", "-of", "json", url];
const frame = (url) => ["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000", "-i", url, "-frames:v", "1", "-f", "image2pipe", "-"];
const relay = (url) => ["ffmpeg", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000", "-i", url, "-an", "-f", "mjpeg", "-"];

// Runs the commands one after another until they are done or `ms` have passed.
async function besideFor(ms, commands) {
  const end = Date.now() + ms;
  for (const [file, ...args] of commands) {
    const left = end - Date.now();
    if (left <= 0) break;
    const child = spawn(file, args, { stdio: ["ignore", "ignore", "ignore"] });
    await Promise.race([new Promise((resolve) => child.once("exit", resolve)), sleep(left)]);
    if (child.exitCode === null) child.kill("SIGKILL");
  }
  const left = end - Date.now();
  if (left > 0) await sleep(left);
}

async function launchBare() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-stall-bare-"));
  const port = await freePort();
  const env = bareWindowEnv(home, port);
  const child = spawn(bare, [], { cwd: home, env, stdio: ["ignore", "ignore", "ignore"] });
  const proxyReady = waitFor("the bare window's debugging port", async () => {
    const got = await fetch(`http://127.0.0.1:${port}/json/version`).catch(() => null);
    return got?.ok;
  }, long);
  await proxyReady;
  const proxy = await startCdpProxy(port);
  const browser = await chromium.connectOverCDP(proxy.endpoint);
  const page = await waitFor("the bare window's page", () => browser.contexts()[0]?.pages()[0]);
  return {
    page,
    async close() {
      await browser.close().catch(() => {});
      await proxy.close();
      child.kill("SIGKILL");
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// One road in the window: the ticks from just before `act` until `done` holds, both
// kinds side by side: an evaluation in the page (the window's thread and the page's
// own), and the browser side's version (the window's thread alone).
async function measure(page, act, done) {
  const evaluation = await watchWindowThread(page);
  const browser = await watchWindowThread(page, { browserOnly: true });
  const started = Date.now();
  await act();
  await done();
  const took = Date.now() - started;
  const inPage = await evaluation.stop();
  const thread = await browser.stop();
  return { longestMs: inPage.longestMs, threadMs: thread.longestMs, took };
}

async function oursRound(silent, server) {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-stall-bin-"));
  // The export reveals its file afterwards: a gio that does nothing.
  fs.writeFileSync(path.join(bin, "gio"), "#!/bin/sh\nexit 1\n", { mode: 0o755 });
  const app = await launchApp({ env: { PATH: `${bin}:${process.env.PATH}` } });
  const { page } = app;
  const ui = inWindow(page);
  const got = {};
  try {
    await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
    const stage = () => page.evaluate(() => document.querySelector(".workspace-slot .preview-stage")?.className ?? "");
    // The dialog opened and the address typed before the ticks start: the road is the
    // connect from its press.
    const typeAddress = async (url) => {
      await pressControl(page, "button", "Add RTSP");
      await pressControl(page, "textbox", "RTSP URL");
      await page.keyboard.type(url);
      return () => pressControl(page, "button", "Connect Stream");
    };

    const connectSilent = await typeAddress(silent.url);
    got.silent = await measure(
      page,
      connectSilent,
      () =>
        waitFor(
          "the silent camera's card",
          async () => /preview-stage-failed/.test(await stage()) && (await ui.text(".modal-panel-rtsp .inline-error")),
          long,
        ),
    );
    await pressControl(page, "button", "Cancel");
    await ui.absent(".modal-panel-rtsp");

    const connectHealthy = await typeAddress(server.url);
    got.healthy = await measure(
      page,
      connectHealthy,
      () =>
        waitFor(
          "the camera's picture",
          () =>
            page.evaluate(() => {
              const img = document.querySelector(".preview-live-image");
              return !document.querySelector(".modal-panel-rtsp") && img?.complete !== false && img?.naturalWidth > 0;
            }),
          long,
        ),
    );

    const toastIs = (text) => waitFor(`the toast "${text}"`, async () => (await ui.text(".app-toast")) === text, long);
    got.snapshot = await measure(
      page,
      () => pressControl(page, "button", "Snapshot"),
      () => toastIs("Snapshot saved to your media folder."),
    );

    const entry = { sourceId: "manual-rtsp-silent", displayName: "Silent", url: silent.url, auth: null, lastConnectedAt: "2026-01-01T00:00:00.000Z" };
    await invoke(page, "upsert_rtsp_history", { entry });
    await pressControl(page, "button", "Settings");
    await pressControl(page, "tab", "About");
    got.export = await measure(
      page,
      () => pressControl(page, "button", "Export Diagnostics"),
      () => toastIs("Diagnostic package exported to your media folder."),
    );
    const saved = (await invoke(page, "list_rtsp_history")).value.length;
    if (saved !== 2) throw new Error(`the export ran with ${saved} saved sources`);
  } finally {
    await app.close();
    fs.rmSync(bin, { recursive: true, force: true });
  }
  return got;
}

// The bare window through the same lengths of time, the same runs beside it.
async function bareRound(lengths, silent, server) {
  const w = await launchBare();
  const got = {};
  try {
    const beside = {
      silent: [probe(silent.url), relay(silent.url), frame(silent.url)],
      healthy: [probe(server.url), frame(server.url)],
      snapshot: [frame(server.url)],
      export: [probe(server.url), probe(silent.url)],
    };
    for (const [road, commands] of Object.entries(beside)) {
      const ms = Math.min(lengths[road], bareAtMostMs);
      if (!ms) continue;
      got[road] = await measure(w.page, () => besideFor(ms, commands), async () => {});
    }
  } finally {
    await w.close();
  }
  return got;
}

const names = {
  silent: "silent RTSP camera: connect -> failure card",
  healthy: "healthy RTSP connect -> picture",
  snapshot: "RTSP snapshot -> toast",
  export: "diagnostic export, 2 saved sources -> toast",
};
title("the window's thread while the core waits: longest round trip of 50 ms ticks");
const longest = Object.fromEntries(Object.keys(names).map((k) => [k, new Rounds(names[k], "ms")]));
const thread = Object.fromEntries(Object.keys(names).map((k) => [k, new Rounds("  the window's thread alone", "ms")]));
const lengths = Object.fromEntries(Object.keys(names).map((k) => [k, []]));
const silent = await startSilentCamera();
let server = null;
try {
  for (let round = 0; round < rounds; round++) {
    // A fresh test server each round: its shared media now and then fails when clients
    // come and go, and a round must not inherit a dead server.
    server = await startRtspServer();
    try {
      const a = await oursRound(silent, server);
      const taken = Object.fromEntries(Object.entries(a).map(([k, v]) => [k, v.took]));
      const b = await bareRound(taken, silent, server);
      for (const road of Object.keys(names)) {
        longest[road].add(a[road]?.longestMs ?? null, b[road]?.longestMs ?? null);
        thread[road].add(a[road]?.threadMs ?? null, b[road]?.threadMs ?? null);
        lengths[road].push(a[road]?.took);
      }
    } catch (error) {
      console.error(`  round ${round + 1} failed: ${error.message.split("\n")[0]}`);
      for (const road of Object.keys(names)) {
        longest[road].add(null, null);
        thread[road].add(null, null);
      }
    } finally {
      await server.stop();
    }
  }
} finally {
  await silent.stop();
}
for (const road of Object.keys(names)) {
  longest[road].print(
    road === "silent" ? "the bare window, the same ticks for as long, the same ffprobe and ffmpeg runs beside it; an evaluation in the page" : "",
  );
  thread[road].print(road === "silent" ? "the same, the ticks asking the browser side its version" : "");
  const ms = lengths[road].filter(Number.isFinite);
  if (ms.length) console.log(`    ${"".padEnd(46)} the road took ${ms.map((x) => (x / 1000).toFixed(1)).join(", ")} s`);
}
console.log(`  (load average at the end ${loadAverage()})`);
