// The peers a test starts end with it, even when the test dies the moment a peer was
// started: the kernel's parent-death signal must be asked for before spawnOwned returns.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { it } from "node:test";
import { waitFor } from "../lib/app.js";

const owned = new URL("../lib/owned.js", import.meta.url).href;

// Gone, or a zombie that nobody has reaped yet: either way it no longer runs.
function ended(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "").startsWith("Z");
  } catch {
    return true;
  }
}

// The test: start a long peer, say its pid, and be killed at once.
const dyingTest = [
  `import fs from "node:fs";`,
  `import { spawnOwned } from ${JSON.stringify(owned)};`,
  `const peer = spawnOwned("/bin/sleep", ["600"], { stdio: "ignore" });`,
  `fs.writeSync(1, String(peer.pid));`,
  `process.kill(process.pid, "SIGKILL");`,
].join("\n");

// Runs the dying test; its peer's pid once it has been killed.
function dieAfterStart() {
  return new Promise((resolve, reject) => {
    const run = spawn(process.execPath, ["--input-type=module", "-e", dyingTest], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    run.stdout.on("data", (d) => (out += d));
    run.stderr.on("data", (d) => (err += d));
    run.on("error", reject);
    run.on("close", (code, signal) => {
      const pid = Number(out);
      if (signal === "SIGKILL" && pid > 0) resolve(pid);
      else reject(new Error(`the dying test ended with ${code ?? signal}, printing ${JSON.stringify(out)}: ${err}`));
    });
  });
}

// The moment is short (setpriv's own start): without the wait about one run in five
// left its peer behind here, so the test dies ten times, side by side.
it("a peer dies with a test killed right after starting it", async () => {
  const runs = await Promise.allSettled(Array.from({ length: 10 }, dieAfterStart));
  const peers = runs.filter((run) => run.status === "fulfilled").map((run) => run.value);
  try {
    for (const run of runs) if (run.status === "rejected") throw run.reason;
    for (const pid of peers) await waitFor(`the end of peer ${pid}`, () => ended(pid));
  } finally {
    for (const pid of peers) if (!ended(pid)) process.kill(pid, "SIGKILL");
  }
});
