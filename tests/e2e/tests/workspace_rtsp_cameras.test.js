// Network cameras as users have them, in the real window against loopback cameras: one
// that sends a picture a second connects, is snapshotted and recorded, one that streams over
// UDP only is told for what it is, and one whose picture size is changed in its settings
// while it is watched is shown at its new size. The waits are bounded widely, for a machine busy with
// other work; on an ordinary one the slow camera shows its picture within a few seconds.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { chooseLayout } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import { watchToasts } from "./dialogs_window.js";
import {
  connectRtspFromDialog,
  holdKeyUntilToast,
  recordingShows,
  recordShownStates,
  shownStates,
  tapKey,
  waitForToast,
} from "./workspace_window.js";

let slow;
let udp;
let resizing;
let app;
let page;
let ui;

before(async () => {
  [slow, udp, resizing] = await Promise.all([
    startRtspServer({ size: "640x480", fps: 1 }),
    startRtspServer({ udpOnly: true }),
    // Changed 12 s after its first stream began (the connect's probe): connected at 4:3 first.
    startRtspServer({ size: "640x480", fps: 15, resizeAfter: 12, resize: "1280x720" }),
  ]);
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await slow?.stop();
  await udp?.stop();
  await resizing?.stop();
});

// The Resolution choice of Output Settings as it reads, with the texts it offers.
function shownResolution(page) {
  return page.evaluate(() => {
    const field = [...document.querySelectorAll(".sidebar-field")].find(
      (f) => f.querySelector(".sidebar-field-label")?.textContent === "Resolution",
    );
    const select = field?.querySelector("select");
    if (!select) return null;
    return { selected: select.options[select.selectedIndex]?.textContent ?? null, options: [...select.options].map((o) => o.textContent) };
  });
}

// The sizes of the pictures the slots show.
function shownPictureSizes(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(".preview-live-image")].filter((i) => i.naturalWidth > 0).map((i) => `${i.naturalWidth}x${i.naturalHeight}`),
  );
}

describe("network cameras as users have them", () => {
  it("a camera at one picture a second connects, never failing on the way, and its snapshot is stored", async () => {
    await recordShownStates(page);
    await connectRtspFromDialog(page, ui, slow.url);
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the pill counting the camera", async () => /1\/4 connected/.test(await ui.text(".status-pill .status-text")), {
      timeoutMs: 60000,
    });
    const shown = await shownStates(page);
    assert.deepEqual(shown.stages.filter((classes) => /preview-stage-(failed|rtsp_)/.test(classes)), []);

    await tapKey(page, "Space");
    await waitForToast(page, "Snapshot saved to your media folder.", 30000);
    const [item] = (await invoke(page, "list_recent_media", { limit: 1 })).value;
    assert.equal(fs.statSync(item.path).size > 0, true);
  });

  it("a four-second recording of it is stored, or says no picture arrived, and never offers to store nothing", async () => {
    await watchToasts(page);
    const from = await page.evaluate(() => window.__toastsShown.length);
    await holdKeyUntilToast(page, "Space", "Recording started.");
    await recordingShows(page, "00:04", 30000);
    await page.keyboard.press("Space");
    const stored = "Recording saved to your media folder.";
    const nothing = "No picture arrived from the camera; nothing was recorded.";
    const outcome = await waitFor(
      "the stop's toast",
      () => page.evaluate(([at, texts]) => window.__toastsShown.slice(at).find((t) => texts.includes(t)) ?? null, [from, [stored, nothing]]),
      { timeoutMs: 60000, intervalMs: 25 },
    );
    const toasts = await page.evaluate((at) => window.__toastsShown.slice(at), from);
    assert.deepEqual(toasts.filter((t) => /write error|Store Recording/.test(t)), []);
    const storeButtons = await page.evaluate(() => [...document.querySelectorAll("button")].filter((b) => b.textContent.includes("Store Recording")).length);
    assert.equal(storeButtons, 0);
    if (outcome === stored) {
      const [item] = (await invoke(page, "list_recent_media", { limit: 1 })).value;
      assert.match(item.path, /\.mp4$/);
      assert.equal(fs.statSync(item.path).size > 0, true);
    }
  });

  it("a camera that streams over UDP only is told for what it is", async () => {
    await connectRtspFromDialog(page, ui, udp.url);
    const line = await waitFor(
      "the dialog's error line",
      () =>
        page.evaluate(() => {
          const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
          const error = document.querySelector(".modal-panel-rtsp .inline-error");
          return submit && submit.getAttribute("aria-disabled") !== "true" && error ? error.textContent : null;
        }),
      { timeoutMs: 30000 },
    );
    assert.equal(
      line,
      "The camera offers its stream over UDP only, and Tarnivell reads RTSP cameras over TCP. Turn on RTSP over TCP in the camera's settings.",
    );
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-rtsp");
  });

  it("a camera whose picture size is changed while it is watched is shown at its new size", async () => {
    // Beside the slow camera, in a slot of its own.
    await chooseLayout(page, 4);
    await connectRtspFromDialog(page, ui, resizing.url);
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the pill counting the camera", async () => /2\/4 connected/.test(await ui.text(".status-pill .status-text")), {
      timeoutMs: 60000,
    });
    // Before the change (unless a busy machine took longer to connect), the stream's own size.
    const before = await shownResolution(page);
    if (resizing.resizedAt === null) assert.equal(before.selected, "640 × 480 (Original)");

    await waitFor("the camera's change", () => resizing.resizedAt !== null, { timeoutMs: 60000 });
    const sizes = await waitFor(
      "the picture at its new size",
      async () => ((shown) => shown.includes("1280x720") && shown)(await shownPictureSizes(page)),
      { timeoutMs: 30000, intervalMs: 50 },
    );
    console.log(`# the picture was shown 1280 wide ${Date.now() - resizing.resizedAt} ms after the camera's change`);
    // The other camera goes on as it was; nothing is shown squeezed.
    assert.deepEqual(sizes.filter((size) => size !== "1280x720" && size !== "640x480"), []);
    const after = await waitFor("the new original size", async () => ((r) => r?.selected === "1280 × 720 (Original)" && r)(await shownResolution(page)), {
      timeoutMs: 10000,
    });
    assert.equal(after.options.includes("640 × 480 (Original)"), false);
  });
});
