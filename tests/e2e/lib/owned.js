// Processes the tests start die with the test process: when node is killed (a
// time-out, a Ctrl-C) nothing it started is left running on the machine.
import { spawn } from "node:child_process";

// spawn(), with the kernel told to kill the child when its parent ends.
export function spawnOwned(file, args, options) {
  return spawn("/usr/bin/setpriv", ["--pdeathsig", "KILL", "--", file, ...args], options);
}
