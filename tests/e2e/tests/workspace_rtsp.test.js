// An RTSP camera with a user and password in the real window, against the loopback
// RTSP server: the address typed with its credentials, the connect that hands them to
// the core beside the address, the history entry and the preset that never hold the
// password, a snapshot the core takes itself, and Enter on a confirmation. The
// password holds "@" and "%41", which the core must hand to ffmpeg encoded.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { hoverOn, clickOn } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import { tapKey, recordCommands, sentCommands, waitForToast } from "./workspace_window.js";

let work;
let server;
let app;
let page;
let ui;
let address;

const stateFile = () => path.join(app.home, ".local", "share", "Tarnivell", "storage-state.json");

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-workspace-rtsp-"));
  const dialogs = path.join(work, "dialogs.json");
  fs.writeFileSync(dialogs, JSON.stringify([{ kind: "prompt", answer: "Door preset" }]));
  server = await startRtspServer({ auth: "admin:p@ss%41" });
  address = server.url.replace("rtsp://", "rtsp://admin:p%40ss%2541@");
  app = await launchApp({ env: { TARNIVELL_DIALOG_SCRIPT: dialogs } });
  page = app.page;
  ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  await recordCommands(page);
});

after(async () => {
  await app?.close();
  await server?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("an RTSP camera with credentials in its address", () => {
  it("connects with the credentials split off the address", async () => {
    await ui.press(".topbar-button", "Add RTSP");
    await ui.present("#rtsp-url");
    await ui.press("#rtsp-url");
    await page.keyboard.type(address);
    // Space in the address field types a space: neither snapshot nor recording.
    await page.keyboard.press("Space");
    await page.keyboard.press("Backspace");
    await ui.press(".modal-footer button", "Connect Stream");
    await ui.absent(".modal-panel-rtsp");
    await waitFor(
      "the relay's picture in the slot",
      () => page.evaluate(() => document.querySelector(".preview-live-image")?.getAttribute("src")?.startsWith("http://127.0.0.1:")),
      { timeoutMs: 30000 },
    );
    const [opened] = await sentCommands(page, "open_rtsp_source");
    assert.equal(opened.url, server.url);
    assert.deepEqual(opened.auth, { username: "admin", password: "p@ss%41" });
    // The page's own parser named it by its host (Chromium 102 cannot split the address).
    assert.equal(opened.displayName, "127.0.0.1");
    assert.equal(await ui.text("#source-trigger .source-trigger-text"), "127.0.0.1");
    assert.equal(opened.sourceId.startsWith("manual-rtsp-"), true);
    assert.deepEqual(await sentCommands(page, "take_snapshot"), []);
    const [entry] = (await invoke(page, "list_rtsp_history")).value;
    assert.deepEqual({ url: entry.url, sourceId: entry.sourceId }, { url: server.url, sourceId: opened.sourceId });
  });

  it("a fitted picture's element takes the picture's own area, a filled one the whole stage", async () => {
    const boxes = () =>
      page.evaluate(() => {
        const image = document.querySelector(".preview-live-image");
        const r = image.getBoundingClientRect();
        const b = image.parentElement.getBoundingClientRect();
        return {
          ratio: image.naturalWidth / image.naturalHeight,
          image: { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height },
          box: { x: b.left + b.width / 2, y: b.top + b.height / 2, width: b.width, height: b.height },
        };
      });
    const near = (a, b) => Math.abs(a - b) < 1;
    // Of the stream's proportions to the pixel (a ratio within 1 took the whole stage too,
    // before the picture's area was set), and touching the stage on one side.
    const fitted = (s) => near(s.image.height, s.image.width / s.ratio) && (near(s.image.width, s.box.width) || near(s.image.height, s.box.height));
    const filled = (s) => near(s.image.width, s.box.width) && near(s.image.height, s.box.height);
    const fit = await waitFor("the fitted picture's area", async () => ((s) => fitted(s) && s)(await boxes()));
    // Letterboxed (the stage is not of the stream's proportions), centred, inside the box.
    assert.equal(filled(fit), false);
    assert.ok(fit.image.width <= fit.box.width + 0.5 && fit.image.height <= fit.box.height + 0.5);
    assert.ok(near(fit.image.x, fit.box.x) && near(fit.image.y, fit.box.y));
    await hoverOn(page, ".preview-live-content");
    await clickOn(page, ".stage-overlay-button[title='Switch To Fill']");
    await waitFor("the filled picture", async () => filled(await boxes()));
    await clickOn(page, ".stage-overlay-button[title='Switch To Fit']");
    await waitFor("the fitted picture again", async () => fitted(await boxes()));
  });

  it("the capture key snapshots it through the core, which takes the frame itself", async () => {
    await tapKey(page, "Space");
    await waitForToast(page, "Snapshot saved to your media folder.", 30000);
    const [shot] = await sentCommands(page, "take_snapshot");
    assert.equal("browserCapture" in shot, false);
    assert.deepEqual(shot.options, { format: "jpg" });
    const [item] = (await invoke(page, "list_recent_media", { limit: 1 })).value;
    assert.equal(fs.statSync(item.path).size > 0, true);
  });

  it("a preset of the workspace is saved, and no stored state holds the password", async () => {
    await page.keyboard.press("Control+Comma");
    await ui.press("#settings-tab-workspaces");
    await ui.press("button", "Save Current Workspace");
    await waitForToast(page, 'Workspace preset "Door preset" saved.');
    await page.keyboard.press("Escape");
    await ui.absent("#settings-preset");
    const text = fs.readFileSync(stateFile(), "utf8");
    const state = JSON.parse(text);
    const [profile] = state.workspacePresets[0].sourceProfiles;
    assert.deepEqual({ url: profile.rtspUrl, user: profile.rtspAuthUsername }, { url: server.url, user: "admin" });
    assert.equal(text.includes("p@ss"), false);
    assert.equal(text.includes("p%40ss"), false);
    assert.equal(text.includes("%41"), false);
  });

  it("Enter on the delete confirmation deletes the saved stream and leaves full screen alone", async () => {
    await clickOn(page, "#source-trigger");
    await hoverOn(page, ".topbar-source-row-saved");
    await clickOn(page, ".topbar-source-delete");
    await ui.present(".modal-panel-media-confirm");
    // The confirming button holds the focus, as after a Tab to it.
    await page.evaluate(() => [...document.querySelectorAll(".modal-panel-media-confirm button")].at(-1).focus());
    await page.keyboard.press("Enter");
    await ui.absent(".modal-panel-media-confirm");
    await waitFor("the deleted entry", async () => (await invoke(page, "list_rtsp_history")).value.length === 0);
    assert.equal(await ui.count(".preview-stage-fullscreen, .app-shell-preview-fullscreen"), 0);
    assert.equal(await page.evaluate(() => window.desktopBridge.window.isFullscreen()), false);
  });
});
