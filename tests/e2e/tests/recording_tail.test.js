// A recording keeps its last moments: the camera's picture is a generated track that
// shows its own clock (the page's millisecond clock as 24 black and white blocks), the user
// records about five seconds with the capture key and stops it with a press; the last
// picture of the stored file shows a time within 100 ms of the press.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { pickSource, slotSettled } from "../lib/views.js";
import { holdKeyUntilToast, launchWithBenchScope, mediaFiles, mediaFolder, newFiles, recordingShows, waitForToast } from "./workspace_window.js";

const bucket = "Bench Scope";
const width = 640;
const height = 480;
const block = 80;
const bits = 24;
let work;
let app;
let page;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-recording-tail-"));
  page = app.page;
  // The camera the page opens is the clock; each press of Space is noted with the
  // time of its event and the time the page took it.
  await page.evaluate(
    ([w, h, size, count]) => {
      // Each picture is made as I420 bytes and written to the track by a timer: neither
      // waits for the page to paint, which a loaded machine puts off for seconds.
      const generator = new MediaStreamTrackGenerator({ kind: "video" });
      const writer = generator.writable.getWriter();
      const picture = new Uint8Array(w * h * 1.5);
      let writing = false;
      const tick = () => {
        if (writing) return;
        writing = true;
        const now = Math.floor(performance.now());
        picture.fill(0, 0, w * h);
        picture.fill(128, w * h);
        for (let bit = 0; bit < count; bit += 1) {
          if (!((now >> bit) & 1)) continue;
          const [x0, y0] = [(bit % 8) * size, Math.floor(bit / 8) * size];
          for (let y = y0; y < y0 + size; y += 1) picture.fill(255, y * w + x0, y * w + x0 + size);
        }
        const frame = new VideoFrame(picture, { format: "I420", codedWidth: w, codedHeight: h, timestamp: now * 1000 });
        writer.write(frame).finally(() => {
          frame.close();
          writing = false;
        });
      };
      tick();
      setInterval(tick, 1000 / 30);
      navigator.mediaDevices.getUserMedia = async () => new MediaStream([generator]);
      window.__spacePresses = [];
      window.addEventListener(
        "keydown",
        (event) => {
          if (event.code === "Space" && !event.repeat) window.__spacePresses.push({ at: event.timeStamp, taken: performance.now() });
        },
        true,
      );
    },
    [width, height, block, bits],
  );
  await pickSource(page, "Bench Scope");
  await slotSettled(page, 0, "live");
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The clocks of the file's pictures, read from the decoded frames' blocks, in order; the
// pictures are shrunk so that a block is `cell` pixels wide.
const cell = 8;
function clocksOf(file) {
  const [w, h] = [(width / block) * cell, (height / block) * cell];
  const raw = execFileSync(
    "ffmpeg",
    ["-v", "error", "-i", file, "-an", "-vf", `scale=${w}:${h}:flags=area`, "-f", "rawvideo", "-pix_fmt", "gray", "-"],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  const frame = w * h;
  const clocks = [];
  for (let start = 0; start + frame <= raw.length; start += frame) {
    let value = 0;
    for (let bit = 0; bit < bits; bit += 1) {
      // The mean of the middle of the block: the encoder blurs its edges.
      const x0 = (bit % 8) * cell + cell / 4;
      const y0 = Math.floor(bit / 8) * cell + cell / 4;
      let sum = 0;
      for (let y = y0; y < y0 + cell / 2; y += 1) {
        for (let x = x0; x < x0 + cell / 2; x += 1) sum += raw[start + y * w + x];
      }
      if (sum / ((cell / 2) * (cell / 2)) > 128) value |= 1 << bit;
    }
    clocks.push(value);
  }
  return clocks;
}

describe("the end of a page recording", () => {
  it("is the moment of the stop press, within 100 ms", async (t) => {
    const before = mediaFiles(app, bucket);
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await recordingShows(page, "00:05");
    await page.keyboard.press("Space");
    await waitForToast(page, "Recording saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".webm"]);
    const file = path.join(mediaFolder(app, bucket), added.find((name) => name.endsWith(".webm")));

    const presses = await page.evaluate(() => window.__spacePresses);
    assert.equal(presses.length, 2, JSON.stringify(presses));
    const stop = presses[1];
    const clocks = clocksOf(file);
    assert.ok(clocks.length > 10, `${clocks.length} pictures read`);
    // The clock runs forward through the pictures read: the blocks were read right.
    for (let i = 1; i < clocks.length; i += 1) assert.ok(clocks[i] >= clocks[i - 1], JSON.stringify(clocks));
    const last = clocks[clocks.length - 1];
    const detail = `last picture at ${last} ms, press at ${stop.at.toFixed(0)} ms, taken at ${stop.taken.toFixed(0)} ms`;
    t.diagnostic(`${detail}; start press at ${presses[0].at.toFixed(0)} ms, first picture at ${clocks[0]} ms`);
    assert.ok(last >= stop.at - 100, `the recording ends early: ${detail}`);
    // Pictures until the page took the press belong to the recording; none long after it.
    assert.ok(last <= stop.taken + 100, `the recording runs on after the stop: ${detail}`);
  });
});
