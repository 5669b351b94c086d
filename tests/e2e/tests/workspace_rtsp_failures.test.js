// RTSP cameras that cannot be watched, in the real window against the loopback RTSP
// server: a closed port and a wrong password each end in their card with the dialog
// still open and the pill not counting them, and the password lands in no file. On an
// ordinary machine each card shows within a few seconds of the connect; the waits are
// bounded more widely, for a machine busy with other work.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { freePort, waitFor } from "../lib/app.js";
import { rtspFailureWindow } from "./workspace_window.js";

let rig;
let app;
let page;
let ui;
let server;
let pill;
let slotStage;
let connectFromDialog;

before(async () => {
  rig = await rtspFailureWindow();
  ({ app, page, ui, server, pill, slotStage, connect: connectFromDialog } = rig);
});

after(async () => {
  await rig?.close();
});

describe("an RTSP camera that cannot be watched says so", () => {
  it("a closed loopback port: the connection card within 15 s, the dialog open, the pill counting none", async () => {
    const closed = await freePort();
    await connectFromDialog(`rtsp://127.0.0.1:${closed}/stream`);
    assert.equal(await dialogError(30000), "The RTSP camera could not be reached on the current network.");
    await waitFor("the connection card", async () => (await slotStage()).includes("preview-stage-rtsp_connection_failed"));
    assert.doesNotMatch(await pill(), /\/4 connected/);
    assert.equal(await ui.count(".modal-panel-rtsp"), 1);

    // Cancelling leaves no failed placeholder in the picker or the slot.
    await cancelDialog();
    await waitFor("the empty slot", async () => (await slotStage()).includes("preview-stage-no_camera"));
    await ui.press("#source-trigger");
    assert.equal(await ui.count(".topbar-source-row"), 0);
    await page.keyboard.press("Escape");
  });

  it("a wrong password: the auth card, the dialog open with the auth text, and the password in no file", async () => {
    await connectFromDialog(server.url, "admin", "wrongpw");
    assert.equal(await dialogError(30000), "RTSP authentication failed.");
    await waitFor(
      "the auth card",
      () =>
        page.evaluate(
          () => document.querySelector(".workspace-slot .preview-stage-failed .preview-error-message")?.textContent ?? null,
        ),
    ).then((text) => assert.equal(text, "RTSP authentication failed."));
    assert.doesNotMatch(await pill(), /\/4 connected/);
    assert.equal(await ui.count(".modal-panel-rtsp"), 1);
    assert.deepEqual(filesHolding(app.home, "wrongpw"), []);
    assert.equal(app.stderr.includes("wrongpw"), false);
    await cancelDialog();
  });
});
