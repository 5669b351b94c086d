// RTSP cameras that cannot be watched, in the real window against the loopback RTSP
// server: a closed port and a wrong password each end in their card with the dialog
// still open and the pill not counting them, and the password lands in no file. On an
// ordinary machine each card shows within a few seconds of the connect; the waits are
// bounded more widely, for a machine busy with other work.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { freePort, launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { inWindow } from "./gallery_window.js";
import { connectRtspFromDialog, firstSlotStage } from "./workspace_window.js";

let server;
let app;
let page;
let ui;

before(async () => {
  server = await startRtspServer({ auth: "admin:secret" });
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await server?.stop();
});

const pill = () => ui.text(".status-pill .status-text");
const slotStage = () => firstSlotStage(page);
const connectFromDialog = (...args) => connectRtspFromDialog(page, ui, ...args);

// The dialog's error line once the connect has settled.
async function dialogError(timeoutMs) {
  return waitFor(
    "the dialog's error line",
    () =>
      page.evaluate(() => {
        const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
        const line = document.querySelector(".modal-panel-rtsp .inline-error");
        return submit && !submit.disabled && line ? line.textContent : null;
      }),
    { timeoutMs },
  );
}

async function cancelDialog() {
  await ui.press(".modal-footer button", "Cancel");
  await ui.absent(".modal-panel-rtsp");
}

// Every file under the app's private home, read as bytes.
function filesHolding(root, needle) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && fs.readFileSync(full).includes(needle)) found.push(full);
    }
  };
  walk(root);
  return found;
}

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
