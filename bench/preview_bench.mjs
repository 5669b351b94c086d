// Four live RTSP previews in the window against their floor, in interleaved rounds:
//   ours:  the app, layout 4, four RTSP sources connected through its own dialog, each
//          slot showing its relay;
//   floor: bare-window --previews (bench/bare_window) showing the same four relay
//          streams, started by the headless runner with the profile the app asked for,
//          in four pictures of the slots' size.
// Per side: private (dirty) memory of the process tree (the floor's is the bare
// window's tree plus the four relay ffmpegs, not the runner), of the renderer, and
// the renderer's and the tree's CPU over 10 s, once every picture shows frames. A
// third side measures another draw path in the bare window (canvas, below).
// usage: node bench/preview_bench.mjs <tarnivell> <bare-window> <tarnivell-ipc> [rounds] [seconds of readings, default 10]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { privateHomeEnv } from "../tests/e2e/lib/home.js";
import { cpuTicks, memoryKiB, processKind, treePids } from "./processes.mjs";
import { Rounds, title } from "./report.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
const ours = path.resolve(process.argv[2]);
const bare = path.resolve(process.argv[3]);
const runner = path.resolve(process.argv[4]);
const rounds = Number(process.argv[5] || 3);
// Seconds of readings per side, after half as long for the pictures to settle.
const seconds = Number(process.argv[6] || 10);
process.env.TARNIVELL_APP = ours;
const { launchApp, waitFor } = await import(path.join(root, "tests", "e2e", "lib", "app.js"));
const { startRtspServer } = await import(path.join(root, "tests", "e2e", "lib", "peers.js"));
const { selectSlot } = await import(path.join(root, "tests", "e2e", "lib", "views.js"));
const { pressControl } = await import("./controls.mjs");

const pageErrors = new Set();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICK = 100; // clock ticks a second of /proc/<pid>/stat here
const SIZE = "1280x720";
const FPS = 30;

// The zygote and its renderers count as the renderer side.
const kindOf = (pid) => (processKind(pid) === "zygote" ? "renderer" : processKind(pid));
const dirtyMiB = (pid) => memoryKiB(pid).dirty / 1024;
const tree = (pids) => treePids(...pids);

// Memory and CPU of the processes `pids()` names, once the pictures are running. The
// renderer's decoded-image cache fills and is purged as frames come, so memory is the
// mean of one reading a second over the CPU window.
async function measure(pids) {
  await sleep(seconds * 500);
  const list = pids();
  const renderers = list.filter((p) => kindOf(p) === "renderer");
  const t0 = Date.now();
  const c0 = { all: cpuTicks(list), renderer: cpuTicks(renderers) };
  const memory = [];
  const rendererMemory = [];
  for (let i = 0; i < seconds; i++) {
    await sleep(1000);
    memory.push(list.reduce((sum, p) => sum + dirtyMiB(p), 0));
    rendererMemory.push(renderers.reduce((sum, p) => sum + dirtyMiB(p), 0));
  }
  const took = (Date.now() - t0) / 1000;
  const percent = (ticks) => (100 * ticks) / TICK / took;
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  return {
    memory: mean(memory),
    rendererMemory: mean(rendererMemory),
    cpu: percent(cpuTicks(list) - c0.all),
    rendererCpu: percent(cpuTicks(renderers) - c0.renderer),
  };
}

const picturesRunning = (page) =>
  page.evaluate(() => {
    const images = [...document.querySelectorAll("img")].filter((i) => i.src.startsWith("http://127.0.0.1:"));
    return images.length === 4 && images.every((i) => i.naturalWidth > 0);
  });

async function oursRound(urls) {
  const app = await launchApp();
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
    await pressControl(page, "button", "4");
    for (let i = 0; i < 4; i++) {
      await selectSlot(page, i);
      await pressControl(page, "button", "Add RTSP");
      await pressControl(page, "textbox", "RTSP URL");
      await page.keyboard.type(urls[i]);
      await page.keyboard.press("Enter");
      // The relay's picture loads under the slot's card while the dialog still waits for
      // the connect: the next slot is chosen once the dialog has closed, as a user does.
      await waitFor(
        `slot ${i}'s relay`,
        () =>
          page.evaluate(
            (n) =>
              !document.querySelector(".modal-panel-rtsp") &&
              document.querySelectorAll(".workspace-slot")[n]?.querySelector("img")?.src.startsWith("http://127.0.0.1:"),
            i,
          ),
        { timeoutMs: 30000 },
      );
    }
    await waitFor("four running pictures", () => picturesRunning(page), { timeoutMs: 30000 });
    const profiles = [...app.stderr.matchAll(/profile_width=(\d+) profile_fps=(\d+)/g)].map((m) => ({
      width: Number(m[1]),
      fps: Number(m[2]),
    }));
    // The debugging connection goes before the measure: the floor has none.
    await app.browser.close().catch(() => {});
    app.browser = null;
    await app.proxy.close();
    app.proxy = null;
    const figures = await measure(() => tree([app.child.pid]));
    return { figures, profile: profiles[profiles.length - 1] };
  } finally {
    await app.close();
  }
}

// The headless runner: one command per line, one answer line per call.
function startRunner(home) {
  const child = spawn(runner, [], { cwd: home, env: privateHomeEnv(home), stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d.toString()));
  child.stderr.on("data", () => {});
  let id = 0;
  const call = async (cmd, args) => {
    const mine = ++id;
    child.stdin.write(`${JSON.stringify({ id: mine, cmd, args })}\n`);
    const line = await waitFor(`the runner's answer to ${cmd}`, () =>
      out.split("\n").find((l) => l.startsWith(`{"id":${mine},`)),
    );
    const answer = JSON.parse(line);
    if (!("ok" in answer)) throw new Error(`${cmd}: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  };
  return { child, call };
}

async function floorRound(urls, profile, canvas = false) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-preview-bench-"));
  const core = startRunner(home);
  let window = null;
  try {
    const streams = [];
    for (let i = 0; i < 4; i++) {
      const session = await core.call("open_rtsp_source", { url: urls[i], sourceId: `bench-${i}`, displayName: `bench ${i}` });
      const handle = await core.call("start_preview", {
        sessionId: session.sessionId,
        options: { mode: "fit", resolution: `${profile.width}x0`, fps: profile.fps },
      });
      streams.push(handle.streamUrl);
      await sleep(2); // session ids are opening times in milliseconds
    }
    const env = { ...privateHomeEnv(home), QT_QPA_PLATFORM: "offscreen", QTWEBENGINE_DISABLE_SANDBOX: "1" };
    // The relay's answer carries no CORS header; the measure of the other draw path
    // reads it all the same.
    if (canvas) env.QTWEBENGINE_CHROMIUM_FLAGS = "--disable-web-security";
    window = spawn(bare, [canvas ? "--previews-canvas" : "--previews", ...streams], { cwd: home, env, stdio: ["ignore", "ignore", "pipe"] });
    let pageLines = "";
    window.stderr.on("data", (d) => (pageLines += d.toString()));
    window.on("exit", () => {
      for (const line of new Set(pageLines.split("\n").filter((l) => l.startsWith("[bare] page:")))) {
        if (!line.endsWith("pictures running")) pageErrors.add(line);
      }
    });
    const relays = () => tree([core.child.pid]).filter((p) => kindOf(p) === "ffmpeg");
    // A round whose pictures never run (a test server that failed) counts as failed.
    const running = await waitFor("the bare window's four pictures", () => pageLines.includes("[bare] page: pictures running"), {
      timeoutMs: 30000,
    }).catch(() => false);
    if (!running) return {};
    return await measure(() => [...tree([window.pid]), ...relays()]);
  } finally {
    window?.kill("SIGKILL");
    core.child.stdin.end();
    core.child.kill("SIGTERM");
    await sleep(500);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

title(`four live RTSP previews (${SIZE}, ${FPS} fps test servers) against the bare window showing the same relays`);
const servers = [];
try {
  for (let i = 0; i < 4; i++) servers.push(await startRtspServer({ size: SIZE, fps: FPS }));
  const urls = servers.map((s) => s.url);
  const rows = {
    memory: new Rounds("private (dirty) memory of the process tree", "MiB"),
    rendererMemory: new Rounds("  of it the zygote and its renderers", "MiB"),
    rendererCpu: new Rounds("renderer CPU (% of a core)", "%"),
    cpu: new Rounds("process tree CPU (% of a core)", "%"),
  };
  const canvasRows = {
    memory: new Rounds("private (dirty) memory of the process tree", "MiB"),
    rendererMemory: new Rounds("  of it the zygote and its renderers", "MiB"),
    rendererCpu: new Rounds("renderer CPU (% of a core)", "%"),
    cpu: new Rounds("process tree CPU (% of a core)", "%"),
  };
  let profile = null;
  for (let round = 0; round < rounds; round++) {
    const got = {};
    const order = [["ours", "img", "canvas"], ["img", "canvas", "ours"], ["canvas", "ours", "img"]][round % 3];
    if (!profile) {
      const first = await oursRound(urls);
      profile = first.profile;
      got.ours = first.figures;
    }
    for (const kind of order) {
      if (got[kind]) continue;
      if (kind === "ours") got.ours = (await oursRound(urls)).figures;
      else got[kind] = await floorRound(urls, profile, kind === "canvas");
    }
    for (const [key, row] of Object.entries(rows)) row.add(got.ours[key], got.img[key]);
    for (const [key, row] of Object.entries(canvasRows)) row.add(got.canvas[key], got.img[key]);
  }
  console.log(`  relay profile the app asked for: width ${profile.width}, ${profile.fps} fps`);
  console.log("  the app against the floor (bare window, four <img> of the relays):");
  for (const row of Object.values(rows)) row.print();
  console.log("  the other draw path (bare window, fetch, JPEGs cut at the boundary, createImageBitmap into a canvas) against the same floor:");
  for (const row of Object.values(canvasRows)) row.print();
  for (const line of pageErrors) console.log(`  (${line})`);
} finally {
  for (const s of servers) await s.stop();
}
