// Processes the tests start die with the test process: when node is killed (a
// time-out, a Ctrl-C) nothing it started is left running on the machine.
import { spawn } from "node:child_process";
import fs from "node:fs";

const setpriv = "/usr/bin/setpriv";
const pause = new Int32Array(new SharedArrayBuffer(4));

// Returns once the child runs its own program: until then setpriv has not yet asked
// for the signal, and a test killed in that moment would leave the peer behind. Also
// returns when the child has ended. It blocks, so that every caller can keep using the
// child at once, as spawn() gives it; setpriv takes a few milliseconds.
function waitUntilOwned(pid) {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    let exe;
    try {
      exe = fs.readlinkSync(`/proc/${pid}/exe`);
    } catch {
      return;
    }
    if (exe !== setpriv) return;
    Atomics.wait(pause, 0, 0, 1);
  }
}

// spawn(), with the kernel told to kill the child when its parent ends.
export function spawnOwned(file, args, options) {
  const child = spawn(setpriv, ["--pdeathsig", "KILL", "--", file, ...args], options);
  if (child.pid !== undefined) waitUntilOwned(child.pid);
  return child;
}
