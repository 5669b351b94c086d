// Network cameras as users have them, in the real window against loopback cameras: one
// that sends a picture a second connects, is snapshotted and recorded, and one that streams over
// UDP only is told for what it is. The waits are bounded widely, for a machine busy with
// other work; on an ordinary one the slow camera shows its picture within a few seconds.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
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
let app;
let page;
let ui;

before(async () => {
  [slow, udp] = await Promise.all([startRtspServer({ size: "640x480", fps: 1 }), startRtspServer({ udpOnly: true })]);
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await slow?.stop();
  await udp?.stop();
});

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
});
