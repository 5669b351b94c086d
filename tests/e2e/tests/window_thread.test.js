// The window keeps answering while the core waits on a camera: a silent RTSP camera's
// connect (its probe and its frame each wait out their 10 s) and an RTSP snapshot from a
// camera that has gone silent for new connections run off the window's thread. An
// evaluation sent through the window's debugging connection every 50 ms, and a call the
// browser side answers alone (the window's thread without the page's), are answered
// again and again while the core is seen waiting (the camera holds its connection); a
// thread held by the command answers none until the wait ends, however fast the machine.
// The connect still ends in the slot's time-out card, and the snapshot in its time-out
// toast.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { startCameraDoor, startSilentCamera, watchWindowThread } from "../lib/stall.js";
import { inWindow } from "./gallery_window.js";
import { waitForToast } from "./workspace_window.js";

// Ticks of each kind answered while the core waits. A held thread answers at most the one
// tick it was in the middle of, once the wait is over.
const ANSWERED_WHILE_WAITING = 5;

// Both kinds of ticks, stopped together.
async function watch() {
  const evaluation = await watchWindowThread(page);
  const browser = await watchWindowThread(page, { browserOnly: true });
  return {
    answered: () => ({ page: evaluation.answered(), thread: browser.answered() }),
    async stop() {
      return { page: await evaluation.stop(), thread: await browser.stop() };
    },
  };
}

const told = (seen) => Object.entries(seen).map(([kind, t]) => `${kind} ${t.ticks} ticks, longest ${t.longestMs} ms`).join(", ");

// Waits for the core to wait (`waiting()` true: the camera holds the core's connection),
// then for ANSWERED_WHILE_WAITING ticks of each kind answered while it still waits. Bounded
// by the core's own time-out: the wait ending first fails it.
async function answersWhileWaiting(ticks, waiting, what) {
  await waitFor(`the core waiting on ${what}`, waiting, { timeoutMs: 60000, intervalMs: 10 });
  const from = ticks.answered();
  for (;;) {
    const now = ticks.answered();
    const during = { page: now.page - from.page, thread: now.thread - from.thread };
    if (during.page >= ANSWERED_WHILE_WAITING && during.thread >= ANSWERED_WHILE_WAITING) return;
    assert.ok(waiting(), `the wait on ${what} ended with ${JSON.stringify(during)} ticks answered during it`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// The RTSP dialog with the address typed in, its Connect pressed only by `connect()`.
async function typeAddress(url) {
  await ui.press(".topbar-button", "Add RTSP");
  await ui.present("#rtsp-url");
  await ui.press("#rtsp-url");
  await page.keyboard.type(url);
  return () => ui.press(".modal-footer button", "Connect Stream");
}

let app;
let page;
let ui;
let silent;
let server;
let door;

const stage = () => page.evaluate(() => document.querySelector(".workspace-slot .preview-stage")?.className ?? "");

before(async () => {
  silent = await startSilentCamera();
  server = await startRtspServer();
  door = await startCameraDoor(server.url);
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await door?.stop();
  await server?.stop();
  await silent?.stop();
});

describe("the window's thread while the core waits", () => {
  it("answers all through a silent camera's connect, which ends in the time-out card", async () => {
    const connect = await typeAddress(silent.url);
    const ticks = await watch();
    await connect();
    await answersWhileWaiting(ticks, () => silent.connections() > 0, "the silent camera");
    const error = await waitFor(
      "the dialog's error line",
      () =>
        page.evaluate(() => {
          const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
          const line = document.querySelector(".modal-panel-rtsp .inline-error");
          return submit && submit.getAttribute("aria-disabled") !== "true" && line ? line.textContent : null;
        }),
      { timeoutMs: 90000 },
    );
    const seen = await ticks.stop();
    assert.match(await stage(), /preview-stage-failed preview-stage-rtsp_timeout/);
    assert.equal(error, "The RTSP stream did not deliver the first frame in time.");
    // The connect took the core's waits, and the window answered all along.
    assert.ok(seen.page.spanMs >= 10000, `the connect took ${seen.page.spanMs} ms`);
    assert.ok(seen.page.ticks > 0 && seen.thread.ticks > 0, told(seen));
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-rtsp");
  });

  it("answers all through an RTSP snapshot from a camera gone silent, which ends in its time-out toast", async () => {
    await (await typeAddress(door.url))();
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the camera's picture", () => page.evaluate(() => document.querySelector(".preview-live-image")?.naturalWidth > 0), {
      timeoutMs: 60000,
    });
    // The picture plays on; the snapshot's own connection is held unanswered.
    door.close();
    const ticks = await watch();
    await ui.press(".stage-action-button-secondary");
    await answersWhileWaiting(ticks, () => door.held() > 0, "the snapshot's camera");
    await waitForToast(page, "The RTSP stream did not deliver the first frame in time.");
    const seen = await ticks.stop();
    assert.ok(seen.page.ticks > 0 && seen.thread.ticks > 0, told(seen));
  });
});
