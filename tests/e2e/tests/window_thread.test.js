// The window keeps answering while the core waits on a camera: a silent RTSP camera's
// connect (its probe and its frame each wait out their 10 s) and an RTSP snapshot run
// off the window's thread, so an evaluation sent through the window's debugging
// connection every 50 ms is answered within a fraction of a second all along (before,
// the window stopped for 10 s at a time), and so is a call the browser side answers
// alone (the window's thread without the page's). The connect still ends in the slot's
// time-out card, and the snapshot in its toast.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { startSilentCamera, watchWindowThread } from "../lib/stall.js";
import { inWindow } from "./gallery_window.js";
import { waitForToast } from "./workspace_window.js";

// Far below the 10 s the window stood still, and wide enough for a machine with every
// core busy (ticks there take tens of milliseconds, now and then a few hundred).
const LONGEST_MS = 750;

// Both kinds of ticks, stopped together.
async function watch() {
  const evaluation = await watchWindowThread(page);
  const browser = await watchWindowThread(page, { browserOnly: true });
  return {
    async stop() {
      return { page: await evaluation.stop(), thread: await browser.stop() };
    },
  };
}

function assertAnswered(seen) {
  const told = Object.entries(seen).map(([kind, t]) => `${kind} ${t.longestMs} ms at ${t.longestAtMs} ms`).join(", ");
  for (const ticks of Object.values(seen)) assert.ok(ticks.longestMs < LONGEST_MS, `the longest ticks: ${told}`);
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

const stage = () => page.evaluate(() => document.querySelector(".workspace-slot .preview-stage")?.className ?? "");

before(async () => {
  silent = await startSilentCamera();
  server = await startRtspServer();
  app = await launchApp();
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await server?.stop();
  await silent?.stop();
});

describe("the window's thread while the core waits", () => {
  it("answers all through a silent camera's connect, which ends in the time-out card", async () => {
    const connect = await typeAddress(silent.url);
    const ticks = await watch();
    await connect();
    const error = await waitFor(
      "the dialog's error line",
      () =>
        page.evaluate(() => {
          const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
          const line = document.querySelector(".modal-panel-rtsp .inline-error");
          return submit && !submit.disabled && line ? line.textContent : null;
        }),
      { timeoutMs: 90000 },
    );
    const seen = await ticks.stop();
    assert.match(await stage(), /preview-stage-failed preview-stage-rtsp_timeout/);
    assert.equal(error, "The RTSP stream did not deliver the first frame in time.");
    // The connect took the core's waits; the window answered throughout.
    assert.ok(seen.page.spanMs >= 10000, `the connect took ${seen.page.spanMs} ms`);
    assertAnswered(seen);
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-rtsp");
  });

  it("answers all through an RTSP snapshot, which ends in its toast", async () => {
    await (await typeAddress(server.url))();
    await ui.absent(".modal-panel-rtsp");
    await waitFor("the camera's picture", () => page.evaluate(() => document.querySelector(".preview-live-image")?.naturalWidth > 0), {
      timeoutMs: 60000,
    });
    const ticks = await watch();
    await ui.press(".stage-action-button-secondary");
    await waitForToast(page, "Snapshot saved to your media folder.");
    assertAnswered(await ticks.stop());
  });
});
