// Start-up while the core cannot answer yet, in the real window: the state file of an
// earlier run is a pipe that the test fills when it chooses, so every first read waits
// on it as long as the test wants. Meanwhile the gallery, the source picker and the
// stage say they are loading, not that nothing is there; once the answers come they
// say what is there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { launchApp, makeHome, waitFor } from "../lib/app.js";

const home = makeHome();
const statePath = path.join(home, ".local/share/Tarnivell/storage-state.json");
let app;

after(async () => {
  await app?.close();
  fs.rmSync(home, { recursive: true, force: true });
});

const shown = () =>
  app.page.evaluate(() => ({
    picker: document.querySelector("#source-trigger .source-trigger-text")?.textContent ?? null,
    gallery: document.querySelector(".recent-media-count")?.textContent ?? null,
    stage: document.querySelector(".workspace-slot .preview-stage")?.className ?? "",
  }));

// Opens the pipe for writing once the core reads it (a writer's open fails with ENXIO
// until a reader is there), writes the state and closes it.
async function release(content) {
  const fd = await waitFor(
    "the core reading its state file",
    () => {
      try {
        return fs.openSync(statePath, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
      } catch (error) {
        if (error.code === "ENXIO") return null;
        throw error;
      }
    },
    { timeoutMs: 90000 },
  );
  try {
    fs.writeSync(fd, content);
  } finally {
    fs.closeSync(fd);
  }
}

describe("start-up while the core is held", () => {
  it("shows loading until the first answers come, then what is there", async () => {
    // A first run leaves its state file; the second finds a pipe in its place.
    app = await launchApp({ home });
    await app.page.waitForFunction(() => document.querySelector(".recent-media-count")?.textContent === "0 files");
    await app.close();
    app = null;
    const content = fs.readFileSync(statePath);
    fs.unlinkSync(statePath);
    execFileSync("mkfifo", [statePath]);

    app = await launchApp({ home });
    await app.page.waitForFunction(() => document.querySelector(".workspace-slot .preview-stage") !== null);
    const held = await shown();
    assert.equal(held.picker, "Loading sources...");
    assert.equal(held.gallery, "Loading...");
    assert.match(held.stage, /preview-stage-loading/);
    assert.equal(await app.page.evaluate(() => document.body.textContent.includes("No Camera Connected")), false);

    await release(content);
    const settled = await waitFor(
      "the answers shown",
      async () => {
        const now = await shown();
        return now.gallery === "0 files" ? now : null;
      },
      { timeoutMs: 60000 },
    );
    assert.equal(settled.picker, "Select Source");
    assert.match(settled.stage, /preview-stage-no_camera/);
    // Its next save puts a plain file back in the pipe's place.
    assert.equal(fs.statSync(statePath).isFIFO(), false);
  });
});
