// The one output format of the script benchmarks (bench/ratio.hpp prints the same for
// the C++ ones): per measure the project's median and range, the reference's, the
// ratio of each interleaved round with its median and range, the rounds, and the
// machine's 1-minute load average as it was read at each round (its range).
import fs from "node:fs";

export function loadAverage() {
  return fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(", ");
}

export function oneMinuteLoad() {
  return Number(fs.readFileSync("/proc/loadavg", "utf8").split(" ")[0]);
}

export function range(xs) {
  const v = xs.filter((x) => x != null && Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return { median: NaN, low: NaN, high: NaN, n: 0 };
  const m = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median: m, low: v[0], high: v[v.length - 1], n: v.length };
}

export const fmt = (r, digits = 0) => `${r.median.toFixed(digits)} (${r.low.toFixed(digits)}-${r.high.toFixed(digits)})`;

export function title(text) {
  console.log(`${text} (load average ${loadAverage()})`);
  console.log(`  ${"measure".padEnd(48)} ${"ours (range)".padEnd(26)} ${"reference (range)".padEnd(26)} ${"ratio (range)".padEnd(18)} rounds, load`);
}

// A figure that could not be taken is a broken benchmark: the run ends with a failure, so
// the suite's quick round of it fails too (its figures are printed, never judged).
let missedFigures = 0;
process.on("exit", () => {
  if (missedFigures && !process.exitCode) {
    console.log(`[bench] ${missedFigures} figures could not be taken`);
    process.exitCode = 1;
  }
});

// Pairs of figures, one pair per interleaved round.
export class Rounds {
  constructor(name, unit, digits = 0) {
    this.name = name;
    this.unit = unit;
    this.digits = digits;
    this.ours = [];
    this.reference = [];
    this.loads = [];
    this.failed = 0;
  }

  add(ours, reference) {
    this.loads.push(oneMinuteLoad());
    if (ours == null || reference == null || !(reference > 0) || !Number.isFinite(ours)) {
      this.failed += 1;
      missedFigures += 1;
      return;
    }
    this.ours.push(ours);
    this.reference.push(reference);
  }

  print(referenceName = "") {
    const ratio = this.ours.map((o, i) => o / this.reference[i]);
    const unit = this.unit ? ` ${this.unit}` : "";
    const ours = `${fmt(range(this.ours), this.digits)}${unit}`;
    const ref = `${fmt(range(this.reference), this.digits)}${unit}`;
    const load = range(this.loads);
    const failed = this.failed ? `, ${this.failed} failed` : "";
    console.log(
      `  ${this.name.padEnd(48)} ${ours.padEnd(26)} ${ref.padEnd(26)} ${fmt(range(ratio), 2).padEnd(18)} ` +
        `${this.ours.length}${failed}, load ${load.low.toFixed(1)}-${load.high.toFixed(1)}` +
        (referenceName ? `\n  ${"".padEnd(48)} (reference: ${referenceName})` : ""),
    );
    return range(ratio);
  }
}
