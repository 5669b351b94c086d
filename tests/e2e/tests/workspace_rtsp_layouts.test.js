// Two RTSP cameras in the real window against the loopback RTSP server, hidden by a
// layout change and shown again: each is counted once its picture is there, and both
// pictures come back, the hidden one's from a relay asked for afresh (the relay serves
// one viewer, and the engine would not ask the old address again).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { chooseLayout } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import { connectRtspFromDialog, tapKey, recordShownStates, shownStates, waitForToast } from "./workspace_window.js";

let cameras = [];
let app;
let page;
let ui;

// The address of the picture slot `index` shows, once it has one.
const picture = (index) =>
  page.evaluate((i) => {
    const image = document.querySelectorAll(".workspace-slot")[i]?.querySelector(".preview-live-frame:not(.preview-live-frame-pending) img");
    return image && image.naturalWidth > 0 ? image.getAttribute("src") : null;
  }, index);

before(async () => {
  cameras = [await startRtspServer(), await startRtspServer()];
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  for (const camera of cameras) await camera.stop();
});

describe("two RTSP cameras hidden by the layout and shown again", () => {
  it("connect in layout 4, each counted once its picture is there", async () => {
    await chooseLayout(page, 4);
    await recordShownStates(page);
    await connectRtspFromDialog(page, ui, cameras[0].url);
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the first camera's picture", () => picture(0), { timeoutMs: 30000 });
    await connectRtspFromDialog(page, ui, cameras[1].url);
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the second camera's picture", () => picture(1), { timeoutMs: 30000 });
    await waitFor("two connected", async () => (await ui.text(".status-pill .status-text")) === "2/4 connected");
    // The first was seen connecting before it was counted.
    const { pill } = await shownStates(page);
    const counted = pill.indexOf("1/4 connected");
    assert.ok(counted > 0 && pill.slice(0, counted).some((text) => /^Connecting/.test(text)), `the pill showed: ${pill.join(" / ")}`);
  });

  it("layout 4, then 1, then 4: both pictures come back within 30 s, the hidden one from a new relay", async () => {
    const before = await picture(1);
    await chooseLayout(page, 1);
    await waitFor("one slot", () => page.evaluate(() => document.querySelectorAll(".workspace-slot").length === 1));
    // A while in layout 1: a snapshot of the camera shown there.
    await tapKey(page, "Space");
    await waitForToast(page, "Snapshot saved to your media folder.");
    await chooseLayout(page, 4);
    await waitFor("both pictures", async () => (await picture(0)) && (await picture(1)), { timeoutMs: 30000 });
    const again = await picture(1);
    assert.notEqual(again, before);
    // Growing the layout made the first new empty slot active: no preview there.
    assert.match(await ui.text(".status-pill .status-text"), /2\/4 connected$/);
  });
});
