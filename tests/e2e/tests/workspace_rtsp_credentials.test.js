// Credentials and names the core cannot take, in the real window against the loopback
// RTSP server: a password longer than ffmpeg sends is refused before anything connects,
// with the limit told in the dialog and the slot, and the password in no file; the name
// and address fields take no more than the history keeps.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { filesHolding } from "../lib/home.js";
import { rtspFailureWindow } from "./workspace_window.js";

let rig;

before(async () => (rig = await rtspFailureWindow()));
after(async () => rig?.close());

const tooLong =
  "The RTSP user name and password are too long. Together they may take at most 127 characters in the camera " +
  "address, and a space, a symbol or a non-English letter counts as 3 or more.";

describe("what the core cannot take is told or never typed", () => {
  it("a 200-character password: the limit in the dialog and the slot, nothing connected, the password in no file", async () => {
    const password = "q".repeat(200);
    await rig.connect(rig.server.url, "admin", password);
    const line = await waitFor("the dialog's error line", () =>
      rig.page.evaluate(() => {
        const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
        const error = document.querySelector(".modal-panel-rtsp .inline-error");
        return submit && submit.getAttribute("aria-disabled") !== "true" && error ? error.textContent : null;
      }),
    );
    assert.equal(line, tooLong);
    const card = await waitFor("the slot's error", () =>
      rig.page.evaluate(
        () => document.querySelector(".workspace-slot .preview-stage-failed .preview-error-message")?.textContent ?? null,
      ),
    );
    assert.equal(card, tooLong);
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
    assert.deepEqual(filesHolding(rig.app.home, password), []);
    assert.equal(rig.app.stderr.includes(password), false);
    await rig.ui.press(".modal-footer button", "Cancel");
    await rig.ui.absent(".modal-panel-rtsp");
  });

  it("the name and address fields stop at what the history keeps", async () => {
    await rig.ui.press(".topbar-button", "Add RTSP");
    await rig.ui.present("#rtsp-display-name");
    for (const [field, limit] of [
      ["#rtsp-display-name", 1024],
      ["#rtsp-url", 4096],
    ]) {
      await rig.ui.press(field);
      await rig.page.keyboard.insertText("n".repeat(limit + 10));
      const length = await rig.page.evaluate((selector) => document.querySelector(selector).value.length, field);
      assert.equal(length, limit, field);
    }
    await rig.ui.press(".modal-footer button", "Cancel");
    await rig.ui.absent(".modal-panel-rtsp");
  });
});
