// A full layout 4 (two fake core cameras, a loopback RTSP camera and a closed slot) in the
// real window, in both languages: an RTSP connect that fails, or that the user cancels
// while a silent camera keeps it waiting, leaves every slot and the active one as they
// were, with the count matching the pictures; a camera unplugged from a slot that is not
// the current one is announced by name.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { freePort, invoke, launchApp, waitFor } from "../lib/app.js";
import { benchScope, startRtspServer, writeFakeCameras } from "../lib/peers.js";
import { startSilentCamera } from "../lib/stall.js";
import { chooseLayout, clickOn, hoverOn, pickSource, selectSlot, slotSettled } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import { recordCommands, sentCommands, waitForToast } from "./workspace_window.js";

const cameras = [
  { ...benchScope, name: "Bench Scope", index: 0 },
  { ...benchScope, name: "Ear Otoscope", index: 1 },
  { ...benchScope, name: "Cam C", index: 2 },
];

const words = {
  "en-US": { add: "Add RTSP", connect: "Connect Stream", cancel: "Cancel", close: "Close", unplugged: '"Ear Otoscope" was unplugged.' },
  "zh-CN": { add: "添加 RTSP", connect: "连接视频流", cancel: "取消", close: "关闭", unplugged: "“Ear Otoscope”已被拔出。" },
};

let server;
let silent;

before(async () => {
  server = await startRtspServer();
  silent = await startSilentCamera();
});

after(async () => {
  await server?.stop();
  await silent?.stop();
});

for (const locale of ["en-US", "zh-CN"]) {
  const say = words[locale];
  describe(`a full layout 4 in ${locale}`, () => {
    let work;
    let camerasFile;
    let app;
    let page;
    let ui;

    before(async () => {
      work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-give-back-"));
      camerasFile = path.join(work, "cameras.json");
      writeFakeCameras(camerasFile, cameras);
      app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: camerasFile } });
      page = app.page;
      ui = inWindow(page);
      await invoke(page, "update_app_settings", { patch: { locale } });
      await page.reload();
      await page.waitForFunction(
        (lang) => document.documentElement.lang === lang && document.querySelector("#source-trigger:not([disabled])") !== null,
        locale,
      );
      await recordCommands(page);
    });

    after(async () => {
      await app?.close();
      if (work) fs.rmSync(work, { recursive: true, force: true });
    });

    // What the workspace shows: each slot's name, the active slot, the pill, and how
    // many pictures are live beside the count the pill gives.
    const shown = () =>
      page.evaluate(() => {
        const slots = [...document.querySelectorAll(".workspace-slot")];
        const pill = document.querySelector(".status-pill .status-text")?.textContent ?? "";
        return {
          slots: slots.map((slot) => slot.getAttribute("aria-label")),
          active: slots.findIndex((slot) => slot.classList.contains("workspace-slot-active")),
          pill,
          counted: Number(/(\d+)\/4/.exec(pill)?.[1] ?? 0),
          pictures: slots.filter((slot) => slot.querySelector(".preview-stage-ready")).length,
        };
      });

    const typeAddress = async (url) => {
      await ui.press(".topbar-button", say.add);
      await ui.present("#rtsp-url");
      await ui.press("#rtsp-url");
      await page.keyboard.type(url);
      await ui.press(".modal-footer button", say.connect);
    };

    let layout;

    it("builds the layout: two cameras, an RTSP camera and a closed slot, the first active", async () => {
      await chooseLayout(page, 4);
      await selectSlot(page, 0);
      await pickSource(page, "Bench Scope");
      await slotSettled(page, 0, "live", 30000);
      await selectSlot(page, 1);
      await pickSource(page, "Ear Otoscope");
      await slotSettled(page, 1, "live", 30000);
      await selectSlot(page, 2);
      await typeAddress(server.url);
      await ui.absent(".modal-panel-rtsp");
      await slotSettled(page, 2, "live", 60000);
      await selectSlot(page, 3);
      await pickSource(page, "Cam C");
      await slotSettled(page, 3, "live", 30000);
      // Its close action leaves it in its slot, not connected.
      await hoverOn(page, '.workspace-slot[data-slot-index="3"] .preview-stage');
      await clickOn(page, `.workspace-slot[data-slot-index="3"] .stage-overlay-button[title="${say.close}"]`);
      await waitFor("the closed slot", async () => (await shown()).pictures === 3, { timeoutMs: 30000 });
      await selectSlot(page, 0);
      await waitFor("the first slot active", async () => (await shown()).active === 0);
      layout = await shown();
      assert.deepEqual(layout.slots, ["Bench Scope", "Ear Otoscope", "127.0.0.1", "Cam C"]);
      assert.equal(layout.counted, 3);
    });

    it("a connect to a closed port fails and gives every slot back, before and after Cancel", async () => {
      const closed = await freePort();
      await typeAddress(`rtsp://127.0.0.1:${closed}/stream`);
      await waitFor(
        "the dialog's error line",
        () =>
          page.evaluate(() => {
            const submit = [...document.querySelectorAll(".modal-footer button")].at(-1);
            return submit && submit.getAttribute("aria-disabled") !== "true" && document.querySelector(".modal-panel-rtsp .inline-error") !== null;
          }),
        { timeoutMs: 60000 },
      );
      assert.deepEqual(await shown(), layout);
      await ui.press(".modal-footer button", say.cancel);
      await ui.absent(".modal-panel-rtsp");
      assert.deepEqual(await shown(), layout);
    });

    it("Cancel during a silent camera's connect closes the dialog at once and the session after", async () => {
      const closesBefore = (await sentCommands(page, "close_source")).length;
      await typeAddress(silent.url);
      await waitFor("the connect under way", async () => {
        const opened = (await sentCommands(page, "open_rtsp_source")).some((args) => args.url === silent.url);
        return opened && silent.connections() > 0;
      }, { timeoutMs: 60000 });
      await ui.press(".modal-footer button", say.cancel);
      await ui.absent(".modal-panel-rtsp");
      // The camera still holds the core's connection: Cancel did not wait for it.
      assert.ok(silent.connections() > 0);
      assert.deepEqual(await shown(), layout);
      // The session the attempt opened is closed, and nothing is left talking to the camera.
      await waitFor("the attempt's session closed", async () => (await sentCommands(page, "close_source")).length > closesBefore, {
        timeoutMs: 60000,
      });
      await waitFor("the silent camera let go", () => silent.connections() === 0, { timeoutMs: 90000 });
      assert.deepEqual(await shown(), layout);
    });

    it("a camera unplugged from a slot that is not the current one is named", async () => {
      writeFakeCameras(camerasFile, [cameras[0], cameras[2]]);
      await waitForToast(page, say.unplugged, 30000);
      const now = await shown();
      assert.equal(now.slots[0], "Bench Scope");
      assert.equal(now.active, 0);
      assert.equal(now.counted, 2);
      assert.equal(now.pictures, 2);
    });
  });
}
