// RTSP cameras that cannot be watched, in the real window against the loopback RTSP
// server: a closed port and a wrong password each end in their card with the dialog
// still open, never counted or drawn ready on the way, and the password lands in no file. On an
// ordinary machine each card shows within a few seconds of the connect; the waits are
// bounded more widely, for a machine busy with other work.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freePort, waitFor } from "../lib/app.js";
import { filesHolding } from "../lib/home.js";
import { recordShownStates, rtspFailureWindow, shownStates } from "./workspace_window.js";

let rig;

before(async () => (rig = await rtspFailureWindow()));
after(async () => rig?.close());

// The dialog's error line once the connect has settled.
async function dialogError(timeoutMs) {
  return waitFor(
    "the dialog's error line",
    () =>
      rig.page.evaluate(() => {
        const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
        const line = document.querySelector(".modal-panel-rtsp .inline-error");
        return submit && submit.getAttribute("aria-disabled") !== "true" && line ? line.textContent : null;
      }),
    { timeoutMs },
  );
}

// Not for a moment was the camera counted, nor its slot drawn ready.
async function neverShownConnected() {
  const shown = await shownStates(rig.page);
  assert.deepEqual(shown.pill.filter((text) => /connected/.test(text)), [], `the pill showed: ${shown.pill.join(" / ")}`);
  assert.deepEqual(shown.stages.filter((classes) => /preview-stage-ready/.test(classes)), []);
}

async function cancelDialog() {
  await rig.ui.press(".modal-footer button", "Cancel");
  await rig.ui.absent(".modal-panel-rtsp");
}

describe("an RTSP camera that cannot be watched says so", () => {
  it("a closed loopback port: the connection card, the dialog open, the pill counting none", async () => {
    const closed = await freePort();
    await recordShownStates(rig.page);
    await rig.connect(`rtsp://127.0.0.1:${closed}/stream`);
    assert.equal(await dialogError(30000), "The RTSP camera could not be reached on the current network.");
    await waitFor("the connection card", async () => (await rig.slotStage()).includes("preview-stage-rtsp_connection_failed"));
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
    await neverShownConnected();
    assert.equal(await rig.ui.count(".modal-panel-rtsp"), 1);

    // Cancelling leaves no failed placeholder in the picker or the slot.
    await cancelDialog();
    await waitFor("the empty slot", async () => (await rig.slotStage()).includes("preview-stage-no_camera"));
    await rig.ui.press("#source-trigger");
    assert.equal(await rig.ui.count(".topbar-source-row"), 0);
    await rig.page.keyboard.press("Escape");
  });

  it("a wrong password: the auth card with ffmpeg's words, the dialog open with the auth text, and the password in no file", async () => {
    await recordShownStates(rig.page);
    await rig.connect(rig.server.url, "admin", "wrongpw");
    assert.equal(await dialogError(30000), "RTSP authentication failed.");
    await waitFor(
      "the auth card",
      () =>
        rig.page.evaluate(
          () => document.querySelector(".workspace-slot .preview-stage-failed .preview-error-message")?.textContent ?? null,
        ),
    ).then((text) => assert.equal(text, "RTSP authentication failed."));
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
    await neverShownConnected();
    // ffmpeg's own words, without the part and memory address it starts its lines with.
    const detail = await rig.ui.text(".workspace-slot .preview-error-detail");
    assert.match(detail, /401/);
    assert.doesNotMatch(detail, /\[[^\]]* @ 0x[0-9a-f]+\]/i);
    assert.equal(await rig.ui.count(".modal-panel-rtsp"), 1);
    assert.deepEqual(filesHolding(rig.app.home, "wrongpw"), []);
    assert.equal(rig.app.stderr.includes("wrongpw"), false);
    await cancelDialog();
  });
});
