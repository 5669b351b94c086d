// An RTSP camera killed while it is watched, in the real window against the loopback
// RTSP server: its slot turns failed and the pill stops counting it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { rtspFailureWindow } from "./workspace_window.js";

let rig;

before(async () => (rig = await rtspFailureWindow()));
after(async () => rig?.close());

describe("an RTSP camera that dies while it is watched", () => {
  it("a camera killed while it is watched turns its slot failed", async () => {
    await rig.connect(rig.server.url, "admin", "secret");
    await rig.ui.absent(".modal-panel-rtsp");
    await waitFor(
      "the camera's picture",
      () => rig.page.evaluate(() => (document.querySelector(".workspace-slot .preview-live-image")?.naturalWidth ?? 0) > 0),
      { timeoutMs: 30000 },
    );
    assert.match(await rig.pill(), /1\/4 connected/);
    await rig.server.stop();
    // The core's capture says why: the port refuses now (or, on a machine too busy for
    // its 10 s wait, the time-out). When its answer takes longer than the page waits for
    // it, the slot first says the camera stopped sending, and then takes the reason.
    const why = /preview-stage-(rtsp_connection_failed|rtsp_timeout)/;
    await waitFor("the failed slot with its reason", async () => why.test(await rig.slotStage()), { timeoutMs: 30000 }).catch(
      async (error) => {
        const lines = rig.app.stderr.split("\n").filter((line) => /relay|capture|preview\/relay/.test(line));
        throw new Error(`${error.message}; the slot: ${await rig.slotStage()}\n${lines.slice(-20).join("\n")}`);
      },
    );
    assert.match(await rig.slotStage(), /preview-stage-failed/);
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
  });
});
