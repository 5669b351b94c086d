// Shell figures: process start to the page's first command, the PSS of the whole
// process tree at idle with the page loaded, and bridge round trips (small, and
// with an 8 MiB argument). usage: node bench/shell_bench.mjs <tarnivell>
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, "..", "tests", "e2e", "lib", "app.js");
process.env.TARNIVELL_APP = process.argv[2] || process.env.TARNIVELL_APP;
const { launchApp, waitFor } = await import(e2e);

function treePids(root) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}
  }
  const out = [];
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(children.get(pid) || []));
  }
  return out;
}

function pssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const startups = [];
let idle = null;
let trips = null;
for (let run = 0; run < 5; run++) {
  const app = await launchApp();
  try {
    // A command of our own if the page has not sent one yet.
    const seen = () => /\[shell\] first command/.test(app.stderr);
    if (!seen()) await app.page.evaluate(() => window.desktopBridge.invoke("get_app_settings").catch(() => null));
    await waitFor("the first-command line", seen);
    startups.push(app.firstCommandMs ?? null);
    if (run === 0) {
      await new Promise((r) => setTimeout(r, 3000));
      const pids = treePids(app.child.pid);
      idle = { processes: pids.length, pssMiB: pids.reduce((s, p) => s + pssKiB(p), 0) / 1024 };
      trips = await app.page.evaluate(async () => {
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
        return { smallMs: small, largeMs: large };
      });
    }
  } finally {
    await app.close();
  }
}
console.log(JSON.stringify({ firstCommandMs: startups, idle, trips }, null, 1));
