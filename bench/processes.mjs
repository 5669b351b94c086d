// A window's process tree as the benchmarks read it from /proc: its processes, what
// each is (browser, Chromium's --type, ffmpeg), their memory and their CPU time; and
// the environment a bare window is started with.
import fs from "node:fs";
import path from "node:path";
import { privateHomeEnv } from "../tests/e2e/lib/home.js";

// As the test harness starts the app's window: offscreen, a private home, the engine's
// debugging port on loopback, no sandbox (root cannot use it, so both windows run
// without it alike), and the engine's flags where the app's window gets some.
export function bareWindowEnv(home, port, chromiumFlags = null) {
  return {
    ...privateHomeEnv(home),
    QT_QPA_PLATFORM: "offscreen",
    QTWEBENGINE_DISABLE_SANDBOX: "1",
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...(chromiumFlags ? { QTWEBENGINE_CHROMIUM_FLAGS: chromiumFlags } : {}),
  };
}

function table() {
  const all = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      all.set(Number(entry), { ppid: Number(rest[1]), cpu: Number(rest[11]) + Number(rest[12]) });
    } catch {}
  }
  return all;
}

// The given processes and all their descendants.
export function treePids(...rootPids) {
  const children = new Map();
  for (const [pid, p] of table()) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const out = new Set();
  const stack = [...rootPids];
  while (stack.length) {
    const pid = stack.pop();
    if (out.has(pid)) continue;
    out.add(pid);
    stack.push(...(children.get(pid) || []));
  }
  return [...out];
}

// Without the sandbox the renderers are forked from the zygote and keep its command
// line, so they show as "zygote". The engine rewrites its processes' titles into one
// string of words, so the type is looked for in the whole command line.
export function processKind(pid, rootPid) {
  if (pid === rootPid) return "browser";
  try {
    const text = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
    if (path.basename(text.split("\0")[0]) === "ffmpeg") return "ffmpeg";
    const type = text.match(/(?:^|[\s\0])--type=([^\s\0]+)/);
    return type ? type[1] : "other";
  } catch {
    return "other";
  }
}

// Dirty private, all private (USS) and proportional memory of one process, KiB.
export function memoryKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+) kB`, "m")) || [0, 0])[1]);
    return { dirty: field("Private_Dirty"), uss: field("Private_Clean") + field("Private_Dirty"), pss: field("Pss") };
  } catch {
    return { dirty: 0, uss: 0, pss: 0 };
  }
}

// User and system CPU time of the processes, in clock ticks (100 a second here).
export function cpuTicks(pids) {
  const all = table();
  return pids.reduce((sum, pid) => sum + (all.get(pid)?.cpu ?? 0), 0);
}
