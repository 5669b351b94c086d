// Slots, layouts, hot-plug and full screen in the real window under Xvfb with a window
// manager: fake core cameras plugged in and out by rewriting their file, four sources
// with a fifth refused, a recording stopped from the other slot, and the window and a
// single slot full screen.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { benchScope, writeFakeCameras } from "../lib/peers.js";
import { chooseLayout, clickOn, hoverOn, pickSource, selectSlot, slotSettled } from "../lib/views.js";
import { haveX, startDisplay } from "../lib/xvfb.js";
import { tapKey, mediaFiles, newFiles, recordCommands, sentCommands, waitForToast } from "./workspace_window.js";

const camera = (name, index) => ({ ...benchScope, name, index });
const scope = camera("Bench Scope", 0);
const cams = [scope, camera("Cam B", 1), camera("Cam C", 2), camera("Cam D", 3), camera("Cam E", 4)];

let work;
let camerasFile;
let x;
let app;
let page;

function plug(...devices) {
  writeFakeCameras(camerasFile, devices);
}

before(async () => {
  assert.ok(haveX(), "Xvfb, openbox and x11-utils are needed (./dev deps installs them)");
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-workspace-slots-"));
  camerasFile = path.join(work, "cameras.json");
  plug(cams[0], cams[1]);
  x = await startDisplay();
  app = await launchApp({
    display: x.display,
    env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: camerasFile },
  });
  page = app.page;
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  await recordCommands(page);
});

after(async () => {
  await app?.close();
  await x?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const slotNames = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map((slot) => slot.querySelector(".preview-source-chip")?.textContent ?? null),
  );
const pickerText = () => page.evaluate(() => document.querySelector("#source-trigger .source-trigger-text")?.textContent ?? null);
const activeSlotName = () =>
  page.evaluate(() => document.querySelector(".workspace-slot-active .preview-source-chip")?.textContent ?? null);
// Each slot's record button as it is named (its title and accessible name).
const recordButtons = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map((slot) => {
      // The button's own name when it has one, else its label's tooltip.
      const button = slot.querySelector(".stage-action-button-record");
      return button ? (button.getAttribute("aria-label") ?? button.querySelector(".stage-action-label")?.title ?? null) : null;
    }),
  );
const opened = async () => (await sentCommands(page, "open_uvc_source")).map((args) => args.sourceId);
const windowFullscreen = () => {
  const id = x.xwininfo(["-name", "Tarnivell"]).match(/Window id: (0x[0-9a-f]+)/)[1];
  return /_NET_WM_STATE_FULLSCREEN/.test(x.xprop(["-id", id, "_NET_WM_STATE"]));
};

describe("slots and hot-plug", () => {
  it("unplugging the current camera shows the first remaining one in its slot", async () => {
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    plug(cams[1]);
    // Said, not done in silence: the camera that left and the one that took its slot.
    await waitForToast(page, '"Bench Scope" was unplugged. "Cam B" now shows in its slot.', 20000);
    await waitFor("Cam B live in slot 0", async () => (await slotNames())[0] === "Cam B", { timeoutMs: 20000 });
    await slotSettled(page, 0, "live");
    assert.equal((await sentCommands(page, "close_source")).length, 1);
    assert.deepEqual(await opened(), ["uvc:index:0", "uvc:index:1"]);
  });

  it("a camera plugged in while layout 1 shows another connects out of sight; the controls stay on the one shown", async () => {
    plug(cams[0], cams[1]);
    await waitFor("Bench Scope opened again", async () => (await opened()).length === 3, { timeoutMs: 20000 });
    // Layout 1 is full: it went into the hidden second slot, which is not made active.
    assert.equal(await pickerText(), "Cam B");
    assert.deepEqual(await slotNames(), ["Cam B"]);
    assert.equal(await activeSlotName(), "Cam B");
    // The capture key snapshots the camera that is shown.
    const before = mediaFiles(app, "Cam B");
    await tapKey(page, "Space");
    await newFiles(app, "Cam B", before, [".jpg"]);
    await chooseLayout(page, 2);
    await slotSettled(page, 1, "live");
    assert.deepEqual(await slotNames(), ["Cam B", "Bench Scope"]);
    assert.equal(await pickerText(), "Cam B");
  });

  it("four sources each in their own slot; a fifth plugged in is placed but refused", async () => {
    await chooseLayout(page, 4);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".workspace-slot").length), 4);
    plug(...cams.slice(0, 4));
    await waitFor("four connected", () => page.evaluate(() => document.querySelector(".status-pill")?.textContent === "4/4 connected"), {
      timeoutMs: 30000,
    });
    for (const index of [0, 1, 2, 3]) await slotSettled(page, index, "live");
    assert.deepEqual([...(await slotNames())].sort(), ["Bench Scope", "Cam B", "Cam C", "Cam D"]);

    plug(...cams);
    await waitForToast(page, "Up to 4 sources can stay connected at the same time.", 20000);
    assert.equal((await slotNames())[0], "Cam E");
    assert.equal((await opened()).includes("uvc:index:4"), false);
    // The active slot holds the refused camera, not a live preview; the four stay connected.
    assert.equal(await page.evaluate(() => document.querySelector(".status-pill")?.textContent), "No Preview · 4/4 connected");
  });

  it("shrinking the layout keeps the live sources in view", async () => {
    await chooseLayout(page, 2);
    const names = await slotNames();
    assert.equal(names.length, 2);
    assert.equal(names.includes("Cam E"), false);
    await slotSettled(page, 0, "live");
    await slotSettled(page, 1, "live");
  });
});

describe("a recording beside another camera", () => {
  it("the other slot's record button names the camera recording and stops that recording", async () => {
    const names = await slotNames();
    assert.equal(names.length, 2);
    await selectSlot(page, 0);
    await hoverOn(page, ".workspace-slot .preview-stage", 0);
    await clickOn(page, ".workspace-slot .stage-action-button-record", 0);
    await waitForToast(page, "Recording started.");
    // The other slot is made active: the recording stays with its camera's slot.
    await selectSlot(page, 1);
    await waitFor("the other slot's stop", async () => (await recordButtons())[1] === `Stop Recording · ${names[0]}`);
    assert.equal((await recordButtons())[0], "Stop Recording");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".workspace-slot .stage-action-owner")[0]?.textContent), names[0]);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll(".workspace-slot")].map((slot) => slot.querySelector(".preview-hud-chip-recording") !== null)),
      [true, false],
    );
    const before = mediaFiles(app, names[0]);
    await hoverOn(page, ".workspace-slot .preview-stage", 1);
    await clickOn(page, ".workspace-slot .stage-action-button-record", 1);
    await waitForToast(page, "Recording saved to your media folder.");
    await newFiles(app, names[0], before, [".webm"]);
    assert.deepEqual(await recordButtons(), ["Start Recording", "Start Recording"]);
    assert.equal((await sentCommands(page, "start_recording")).length, 1);
  });
});

describe("full screen", () => {
  it("the workspace goes full screen by its button and leaves it by Escape", async () => {
    await clickOn(page, ".topbar-icon-button .topbar-icon-fullscreen");
    await waitFor("the full-screen window", () => windowFullscreen());
    await page.waitForFunction(() => document.querySelector(".app-shell-preview-fullscreen") && !document.querySelector(".topbar"));
    await page.keyboard.press("Escape");
    await waitFor("the window back", () => !windowFullscreen());
    await page.waitForFunction(() => document.querySelector(".topbar") !== null);
  });

  it("Enter shows the active slot alone, full screen; Escape returns", async () => {
    await selectSlot(page, 1);
    await page.keyboard.press("Enter");
    await waitFor("the full-screen window", () => windowFullscreen());
    assert.equal(await page.evaluate(() => document.querySelectorAll(".preview-stage-fullscreen").length), 1);
    await page.keyboard.press("Escape");
    await waitFor("the window back", () => !windowFullscreen());
    assert.equal(await page.evaluate(() => document.querySelectorAll(".preview-stage-fullscreen").length), 0);
  });

  it("leaving full screen by the system's own control clears the flags", async () => {
    await clickOn(page, ".topbar-icon-button .topbar-icon-fullscreen");
    await page.waitForFunction(() => document.querySelector(".app-shell-preview-fullscreen") !== null);
    // Left only once the window manager has made it full screen, as a user would.
    await waitFor("the full-screen window", () => windowFullscreen());
    await page.waitForFunction(() => window.innerWidth === 1920);
    await page.evaluate(() => window.desktopBridge.window.setFullscreen(false));
    await page.waitForFunction(() => document.querySelector(".topbar") !== null && !document.querySelector(".app-shell-preview-fullscreen"));
  });
});
