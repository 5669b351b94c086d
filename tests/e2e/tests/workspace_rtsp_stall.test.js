// An RTSP camera that stops sending while it is watched (its server stopped with
// SIGSTOP: the connection stays open, nothing more comes), in the real window against
// the loopback RTSP server: its slot leaves the connected count and says the camera
// stopped sending long before ffmpeg's own time-out, and Retry brings the picture back
// once the camera sends again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { rtspFailureWindow } from "./workspace_window.js";

let rig;

before(async () => (rig = await rtspFailureWindow()));
after(async () => {
  if (rig?.server.child.exitCode === null) rig.server.child.kill("SIGCONT");
  await rig?.close();
});

const picture = () =>
  rig.page.evaluate(() => (document.querySelector(".workspace-slot .preview-live-image")?.naturalWidth ?? 0) > 0);

describe("an RTSP camera that stops sending while it is watched", () => {
  it("is out of the connected count with its lost card, and Retry brings it back once it sends again", async () => {
    await rig.connect(rig.server.url, "admin", "secret");
    await rig.ui.absent(".modal-panel-rtsp");
    await waitFor("the camera's picture", picture, { timeoutMs: 30000 });
    assert.match(await rig.pill(), /1\/4 connected/);

    rig.server.child.kill("SIGSTOP");
    const stopped = Date.now();
    // ffmpeg alone would hold the last picture for 10 s and the slot "connected" for 20 s.
    await waitFor("the lost slot", async () => (await rig.slotStage()).includes("preview-stage-device_disconnected"), {
      timeoutMs: 15000,
    });
    console.log(`[stall] out of the count after ${Date.now() - stopped} ms`);
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
    const card = await rig.ui.text(".workspace-slot .preview-error-message");
    assert.equal(card, "The camera stopped sending pictures. Check that it is powered and on the network, then reconnect.");

    rig.server.child.kill("SIGCONT");
    const resumed = Date.now();
    await rig.ui.press(".workspace-slot .preview-actions button", "Reconnect");
    await waitFor("the picture back", picture, { timeoutMs: 30000 });
    console.log(`[stall] picture back after ${Date.now() - resumed} ms`);
    await waitFor("counted again", async () => /1\/4 connected/.test(await rig.pill()), { timeoutMs: 10000 });
  });
});
