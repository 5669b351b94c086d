// The headless runner under a burst: 10,000 calls written at once until the
// last answer, and one 100 MB line until its answer. usage: node
// bench/headless_bench.mjs <tarnivell-ipc>
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const runner = path.resolve(process.argv[2]);
const home = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-bench-"));
const env = { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, "data") };

function run(input, answers) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint();
    const child = spawn(runner, [], { cwd: home, env, stdio: ["pipe", "pipe", "ignore"] });
    let seen = 0;
    let firstAnswerMs = null;
    child.stdout.on("data", (d) => {
      for (const byte of d) if (byte === 10) seen++;
      if (firstAnswerMs === null && seen > 0) firstAnswerMs = Number(process.hrtime.bigint() - started) / 1e6;
      if (seen >= answers) child.stdin.end();
    });
    child.on("error", reject);
    child.on("exit", () => resolve({ ms: Number(process.hrtime.bigint() - started) / 1e6, answers: seen }));
    child.stdin.write(input);
  });
}

const burst = Array.from({ length: 10000 }, (_, i) => `{"id":${i},"cmd":"get_app_settings","args":{}}\n`).join("");
const huge = `{"id":1,"cmd":"get_app_settings","args":{"x":"${"a".repeat(100_000_000)}"}}\n`;
const rounds = [];
for (let i = 0; i < 5; i++) rounds.push((await run(burst, 10000)).ms);
rounds.sort((a, b) => a - b);
const line = await run(huge, 1);
fs.rmSync(home, { recursive: true, force: true });
console.log(
  `  10,000 calls at once to the last answer: median ${rounds[2].toFixed(0)} ms (${rounds[0].toFixed(0)}-${rounds[4].toFixed(0)}), ` +
    `process start included; a 100 MB line to its answer: ${line.ms.toFixed(0)} ms`,
);
