// What the window shows while an RTSP camera is on its way to a picture, in the real
// window against a loopback peer that takes the connection and never answers: the camera
// is never counted as connected nor drawn ready, and it ends in the time-out card.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { startSilentCamera } from "../lib/stall.js";
import { inWindow } from "./gallery_window.js";
import { connectRtspFromDialog, recordShownStates, shownStates } from "./workspace_window.js";

let silent;
let app;
let page;
let ui;

const stage = (index) =>
  page.evaluate((i) => document.querySelectorAll(".workspace-slot .preview-stage")[i]?.className ?? "", index);

before(async () => {
  silent = await startSilentCamera();
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await silent?.stop();
});

describe("an RTSP camera that never answers", () => {
  it("is never counted as connected nor drawn ready, and ends in the time-out card", async () => {
    await recordShownStates(page);
    const pressed = Date.now();
    await connectRtspFromDialog(page, ui, silent.url);
    await waitFor("the connecting card", async () => (await stage(0)).includes("preview-stage-connecting"));
    // Whatever it ends in, it says "connected" at no moment of the first 25 s.
    await waitFor(
      "25 s since the connect, or the time-out card",
      async () => Date.now() - pressed >= 25000 || (await stage(0)).includes("preview-stage-rtsp_timeout"),
      { timeoutMs: 40000, intervalMs: 250 },
    );
    await waitFor("the time-out card", async () => (await stage(0)).includes("preview-stage-rtsp_timeout"), { timeoutMs: 90000 });
    const shown = await shownStates(page);
    assert.deepEqual(
      shown.pill.filter((text) => /connected/.test(text)),
      [],
      `the pill showed: ${shown.pill.join(" / ")}`,
    );
    assert.deepEqual(shown.stages.filter((classes) => /preview-stage-ready/.test(classes)), []);
    assert.ok(shown.pill.some((text) => /^Connecting/.test(text)), `the pill showed: ${shown.pill.join(" / ")}`);
    // The dialog says so, and is still open for another try.
    assert.equal(await ui.text(".modal-panel-rtsp .inline-error"), "The RTSP stream did not deliver the first frame in time.");
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-rtsp");
  });
});
