// The desktop window against bare Qt WebEngine windows (bench/bare_window), in the
// same run, launches interleaved:
//   - process start to the page's first command, offscreen: ours (the shell's "[shell]
//     first command" line) against the bare window with the app's QWebChannel and bridge
//     script whose trivial page calls desktopBridge.invoke at once, and against the plain
//     bare window whose page's first script reports (the app's start-up steps beside);
//   - process start to the first paint (first-contentful-paint, read through the
//     debugging protocol): ours paints the whole workspace in its first commit;
//   - idle private memory of the whole process tree, the page loaded, per process
//     kind, and the renderer's V8 heap through the debugging protocol. The headline is
//     Private_Dirty: clean pages of shared libraries count as private only while no
//     other process maps them, so USS swings by tens of MiB with whatever else runs on
//     the machine (USS and PSS are shown too);
//   - the page bundle's size, plain and Brotli-compressed as it is embedded;
//   - bridge round trips in the app (small, and with an 8 MiB argument).
// usage: node bench/shell_bench.mjs <tarnivell> <bare-window> [rounds]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import { privateHomeEnv } from "../tests/e2e/lib/home.js";
import { memoryKiB, processKind, treePids } from "./processes.mjs";
import { Rounds, fmt, loadAverage, range, title } from "./report.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.join(here, "..");
const e2e = path.join(root, "tests", "e2e", "lib", "app.js");
const ours = path.resolve(process.argv[2]);
const bare = path.resolve(process.argv[3]);
const rounds = Number(process.argv[4] || 7);
process.env.TARNIVELL_APP = ours;
const { launchApp, freePort, waitFor } = await import(e2e);
const { default: WebSocket } = await import(path.join(root, "tests", "e2e", "node_modules", "ws", "index.js"));

const KINDS = {
  ours: { ready: "[shell] first command", args: [] },
  bare: { ready: "[bare] first script", args: [] },
  channel: { ready: "[bare] first command", args: ["--channel"] },
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One launch of either window with a private HOME, as the e2e launcher does it.
async function launch(kind, { debugPort } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-bench-"));
  const env = {
    ...privateHomeEnv(home),
    QT_QPA_PLATFORM: "offscreen",
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_CHROMIUM_FLAGS: "--use-fake-device-for-media-stream",
    TARNIVELL_STARTUP_TRACE: "1",
    ...(debugPort ? { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${debugPort}` } : {}),
  };
  const started = Date.now();
  const child = spawn(kind === "ours" ? ours : bare, KINDS[kind].args, { cwd: home, env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  let readyMs = null;
  let exited = false;
  child.on("exit", () => (exited = true));
  child.stderr.on("data", (d) => {
    stderr += d.toString();
    if (readyMs === null && stderr.includes(KINDS[kind].ready)) readyMs = Date.now() - started;
  });
  const close = async () => {
    if (!exited) {
      child.kill("SIGTERM");
      await Promise.race([new Promise((r) => child.once("exit", r)), sleep(5000)]);
      if (!exited) child.kill("SIGKILL");
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    await waitFor(`the ${kind} window's first script`, () => {
      if (exited) throw new Error(`exited early: ${stderr}`);
      return readyMs !== null;
    });
  } catch (e) {
    await close();
    throw e;
  }
  // The app's start-up steps, as milliseconds since the process was started.
  const steps = {};
  for (const m of stderr.matchAll(/\[startup\] step="([^"]+)" ms=[\d.]+ epoch_ms=([\d.]+)/g)) {
    steps[m[1]] ??= Number(m[2]) - started;
  }
  return { child, readyMs, steps, started, close };
}

// A debugging-protocol session on the window's page.
async function pageSession(port) {
  const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
  const target = list.find((t) => t.type === "page");
  if (!target) return null;
  const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
  });
  let id = 0;
  const call = (method, params = {}) =>
    new Promise((resolve) => {
      const mine = ++id;
      const onMessage = (data) => {
        const message = JSON.parse(data.toString());
        if (message.id === mine) {
          ws.off("message", onMessage);
          resolve(message.result);
        }
      };
      ws.on("message", onMessage);
      ws.send(JSON.stringify({ id: mine, method, params }));
    });
  return { call, close: () => ws.close() };
}

// When the page first painted, as epoch milliseconds.
async function firstPaintEpoch(port) {
  const session = await pageSession(port);
  if (!session) return null;
  try {
    const got = await session.call("Runtime.evaluate", {
      returnByValue: true,
      expression: `(() => {
        const p = performance.getEntriesByName("first-contentful-paint")[0];
        return p ? performance.timeOrigin + p.startTime : null;
      })()`,
    });
    return got?.result?.value ?? null;
  } finally {
    session.close();
  }
}

// The page's V8 heap after a collection, through the debugging protocol.
async function v8HeapMiB(port) {
  const session = await pageSession(port);
  if (!session) return null;
  const { call } = session;
  await call("HeapProfiler.collectGarbage");
  const heap = await call("Runtime.getHeapUsage");
  // Where the page's own time went, from the start of its navigation.
  const timing = await call("Runtime.evaluate", {
    returnByValue: true,
    expression: `(() => {
      const n = performance.getEntriesByType("navigation")[0];
      const p = performance.getEntriesByName("first-contentful-paint")[0];
      return { interactive: n.domInteractive, contentLoaded: n.domContentLoadedEventEnd, paint: p ? p.startTime : null };
    })()`,
  });
  session.close();
  return heap ? { used: heap.usedSize / 1048576, total: heap.totalSize / 1048576, timing: timing?.result?.value } : null;
}

async function idleMemory(kind) {
  const port = await freePort();
  const w = await launch(kind, { debugPort: port });
  try {
    await sleep(3000);
    const byKind = {};
    let total = 0;
    let uss = 0;
    let pss = 0;
    for (const pid of treePids(w.child.pid)) {
      const m = memoryKiB(pid);
      const k = processKind(pid, w.child.pid);
      byKind[k] = (byKind[k] || 0) + m.dirty / 1024;
      total += m.dirty / 1024;
      uss += m.uss / 1024;
      pss += m.pss / 1024;
    }
    const heap = await v8HeapMiB(port).catch((e) => (console.error(`  (no V8 heap figure: ${e.message})`), null));
    return { total, uss, pss, byKind, heap };
  } finally {
    await w.close();
  }
}

function bundleSizes() {
  const dist = process.env.TARNIVELL_DIST_DIR || path.join(root, "dist");
  const files = [path.join(dist, "index.html"), ...fs.readdirSync(path.join(dist, "assets")).map((f) => path.join(dist, "assets", f))];
  return files.map((f) => {
    const bytes = fs.readFileSync(f);
    const brotli = zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } });
    return { file: path.relative(dist, f), plain: bytes.length, brotli: brotli.length };
  });
}

// --- start-up, interleaved ------------------------------------------------
title("shell: window start-up and memory against bare Qt WebEngine windows");
const firstCommand = new Rounds("process start -> first command, offscreen", "ms");
const firstScript = new Rounds("  the same against the plain bare window", "ms");
const firstPaint = new Rounds("process start -> first paint", "ms");
const steps = { ours: {}, bare: {}, channel: {} };
for (let round = 0; round <= rounds; round++) {
  const order = [["ours", "channel", "bare"], ["channel", "bare", "ours"], ["bare", "ours", "channel"]][round % 3];
  const got = {};
  for (const kind of order) {
    const w = await launch(kind);
    got[kind] = w.readyMs;
    if (round > 0) for (const [k, v] of Object.entries(w.steps)) (steps[kind][k] ||= []).push(v);
    await w.close();
  }
  if (round === 0) continue;  // warms the page cache for all
  firstCommand.add(got.ours, got.channel);
  firstScript.add(got.ours, got.bare);
}
// The paint is read through the debugging port, which the launches above go without.
// The launches above have warmed the page cache: no round of its own for that.
for (let round = 1; round <= Math.ceil(rounds / 2); round++) {
  const got = {};
  for (const kind of round % 2 ? ["bare", "ours"] : ["ours", "bare"]) {
    const port = await freePort();
    const w = await launch(kind, { debugPort: port });
    try {
      const epoch = await waitFor(`the ${kind} window's first paint`, () => firstPaintEpoch(port).catch(() => null));
      got[kind] = epoch - w.started;
    } finally {
      await w.close();
    }
  }
  firstPaint.add(got.ours, got.bare);
}
firstCommand.print("bare window with the app's QWebChannel and bridge script, its page invoking at once");
firstScript.print("plain bare window, trivial page, its first script");
firstPaint.print("plain bare window's first paint");
console.log("  start-up steps, ms since the process was started (median): ours | bare window with channel | plain bare window");
for (const [step, values] of Object.entries(steps.ours)) {
  const other = (kind) => (steps[kind][step] ? range(steps[kind][step]).median.toFixed(1) : "").padStart(7);
  console.log(`    ${step.padEnd(22)} ${range(values).median.toFixed(1).padStart(7)} | ${other("channel")} | ${other("bare")}`);
}

// --- idle memory, interleaved ---------------------------------------------
const memory = { ours: [], bare: [] };
for (let round = 0; round < Math.min(3, rounds); round++) {
  for (const kind of round % 2 ? ["bare", "ours"] : ["ours", "bare"]) memory[kind].push(await idleMemory(kind));
}
const idle = new Rounds("idle private (dirty) memory of the process tree", "MiB", 1);
const idleRenderer = new Rounds("  of it the zygote and its renderer", "MiB", 1);
for (let i = 0; i < memory.ours.length; i++) {
  idle.add(memory.ours[i].total, memory.bare[i].total);
  const renderer = (m) => (m.byKind.zygote ?? 0) + (m.byKind.renderer ?? 0) || null;
  idleRenderer.add(renderer(memory.ours[i]), renderer(memory.bare[i]));
}
idle.print("plain bare window, trivial page");
idleRenderer.print();
const show = (kind, key) => fmt(range(memory[kind].map((m) => m[key])));
console.log(`    USS ours ${show("ours", "uss")}, bare ${show("bare", "uss")}; PSS ours ${show("ours", "pss")}, bare ${show("bare", "pss")} MiB`);
for (const kind of ["ours", "bare"]) {
  const kinds = Object.keys(memory[kind][0].byKind);
  const parts = kinds.map((k) => `${k} ${range(memory[kind].map((m) => m.byKind[k] || 0)).median.toFixed(1)}`);
  const heaps = memory[kind].map((m) => m.heap).filter(Boolean);
  const med = (f) => range(heaps.map(f)).median.toFixed(1);
  const heap = heaps.length
    ? `; V8 heap used ${med((h) => h.used)} of ${med((h) => h.total)} MiB; page from its navigation: ` +
      `DOM interactive ${med((h) => h.timing?.interactive)} ms, DOMContentLoaded done ${med((h) => h.timing?.contentLoaded)} ms, ` +
      `first contentful paint ${med((h) => h.timing?.paint)} ms`
    : "";
  console.log(`    ${kind}: ${parts.join(", ")} MiB private dirty (the renderer is forked from the zygote)${heap}`);
}

// --- the page bundle -------------------------------------------------------
const sizes = bundleSizes();
console.log(`  page bundle: ${sizes.map((s) => `${s.file} ${s.plain} B (Brotli ${s.brotli} B)`).join(", ")}`);

// --- bridge round trips ----------------------------------------------------
const app = await launchApp();
try {
  const trips = await app.page.evaluate(async () => {
    const b = window.desktopBridge;
    const time = async (n, f) => {
      const all = [];
      for (let i = 0; i < n; i++) {
        const t = performance.now();
        await f();
        all.push(performance.now() - t);
      }
      all.sort((x, y) => x - y);
      return all[Math.floor(n / 2)];
    };
    const small = await time(500, () => b.invoke("get_app_settings").catch(() => null));
    const big = "x".repeat(8 * 1024 * 1024);
    const large = await time(5, () => b.invoke("get_app_settings", { data: big }).catch(() => null));
    return { small, large };
  });
  console.log(`  bridge round trip: get_app_settings ${trips.small.toFixed(2)} ms (median of 500), ` +
    `with an 8 MiB argument ${trips.large.toFixed(0)} ms (median of 5)`);
} finally {
  await app.close();
}
console.log(`  (load average at the end ${loadAverage()})`);
