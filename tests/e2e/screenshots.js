// Screenshots of the real window (offscreen, 1480x920) for a look at the views: both
// languages and both appearances, with no source, one, four, a recording running, an
// RTSP source that fails, the source menu, a confirmation, and the middle and narrow
// layouts.
//
//   TARNIVELL_APP=build/src/shell/qt/tarnivell node tests/e2e/screenshots.js [out-dir]
//
// Pictures go to out-dir (default: a fresh folder under the system temporary folder);
// they are for looking at, not for keeping in the repository.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { freePort, invoke, launchApp, waitFor } from "./lib/app.js";
import { benchScope, startRtspServer, writeFakeCameras } from "./lib/peers.js";
import { chooseLayout, clickOn, hoverOn, pickSource, present, selectSlot, slotSettled } from "./lib/views.js";

const outDir = path.resolve(process.argv[2] || fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-shots-")));
fs.mkdirSync(outDir, { recursive: true });
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-shots-work-"));
const size = { width: 1480, height: 920 };
const looks = [
  { locale: "en-US", appearance: "dark" },
  { locale: "zh-CN", appearance: "light" },
  { locale: "zh-CN", appearance: "dark" },
  { locale: "en-US", appearance: "light" },
];
const otoscope = { ...benchScope, name: "Otoscope HD", index: 1 };

// A step that cannot be reached (a view not built yet, a peer too slow) is reported and
// the pictures go on.
async function step(what, action) {
  try {
    await action();
    return true;
  } catch (error) {
    console.warn(`[shots] ${what}: ${error.message.split("\n")[0]}`);
    return false;
  }
}

async function shoot(page, name) {
  // Let transitions and the frame-rate meter settle.
  await page.waitForTimeout(400);
  const file = path.join(outDir, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(file);
}

async function applyLook(page, look) {
  await invoke(page, "update_app_settings", { patch: { locale: look.locale, appearance: look.appearance } });
  await page.reload();
  await page.waitForFunction(
    (wanted) => document.documentElement.getAttribute("data-theme") === wanted && document.querySelector(".status-pill"),
    look.appearance,
  );
}

async function main() {
  const cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, []);
  const env = { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras };

  // No source at all: the picker has nothing to offer.
  let app = await launchApp({ env });
  try {
    await app.page.setViewportSize(size);
    for (const look of looks) {
      await applyLook(app.page, look);
      await shoot(app.page, `${look.locale}-${look.appearance}-0-empty`);
    }
  } finally {
    await app.close();
  }

  writeFakeCameras(cameras, [benchScope, otoscope]);
  const rtsp = await startRtspServer({ size: "640x360", fps: 15 });
  // A typing slip the core refuses: the RTSP source with an error.
  const slip = `rtsp:/127.0.0.1:${await freePort()}/stream`;
  app = await launchApp({ env });
  const { page } = app;
  try {
    await page.setViewportSize(size);
    await invoke(page, "upsert_rtsp_history", {
      entry: { sourceId: "rtsp-door", displayName: "Door Camera", url: rtsp.url, auth: null, lastConnectedAt: "" },
    });
    await invoke(page, "upsert_rtsp_history", {
      entry: {
        sourceId: "rtsp-dock",
        displayName: "Loading Dock",
        url: slip,
        auth: null,
        lastConnectedAt: "",
      },
    });
    for (const look of looks) {
      const tag = `${look.locale}-${look.appearance}`;
      await applyLook(page, look);
      await shoot(page, `${tag}-1-sources-idle`);

      await step("source menu", async () => {
        await clickOn(page, "#source-trigger");
        await hoverOn(page, ".topbar-source-row-saved .topbar-source-item");
        await shoot(page, `${tag}-2-source-menu`);
        await clickOn(page, ".topbar-source-delete");
        await waitFor("the confirmation", () => present(page, ".modal-panel-media-confirm"), { timeoutMs: 2000 });
        await shoot(page, `${tag}-3-delete-confirm`);
        await clickOn(page, ".modal-footer .button-secondary");
      });

      // The shared dialog frame around the RTSP and settings dialogs.
      await step("dialogs", async () => {
        await clickOn(page, ".topbar-button", 0);
        await waitFor("the RTSP dialog", () => present(page, ".modal-panel"), { timeoutMs: 3000 });
        await shoot(page, `${tag}-3-dialog-rtsp`);
        await clickOn(page, ".modal-header .icon-button");
        await clickOn(page, ".topbar-right .topbar-icon-button");
        await waitFor("the settings dialog", () => present(page, ".modal-panel-settings"), { timeoutMs: 3000 });
        await shoot(page, `${tag}-3-dialog-settings`);
        await clickOn(page, ".modal-header .icon-button");
        await waitFor("no dialog", async () => !(await present(page, ".modal-panel")), { timeoutMs: 3000 });
      });

      const live = await step("one live camera", async () => {
        await pickSource(page, "Bench Scope");
        await slotSettled(page, 0, "live");
        await waitFor("the frame-rate chip", () => present(page, ".preview-hud-chip-fps"), { timeoutMs: 5000 });
        await hoverOn(page, ".workspace-slot", 0);
      });
      await shoot(page, `${tag}-4-one-source`);

      // Keyboard focus rings: a slider, a switch, the record button on the picture.
      await step("focus rings", async () => {
        for (const [name, selector] of [
          ["slider", ".sidebar-range"],
          ["switch", ".toggle-input"],
          ["record", ".stage-action-button-record"],
        ]) {
          // A key press first: a focus that follows one shows the keyboard's ring.
          await page.keyboard.press("Shift");
          await page.evaluate((sel) => document.querySelector(sel).focus(), selector);
          await shoot(page, `${tag}-4-focus-${name}`);
        }
      });

      if (live) {
        await step("recording", async () => {
          await hoverOn(page, ".workspace-slot", 0);
          await clickOn(page, ".stage-action-button-record");
          await waitFor("the recording chip", () => present(page, ".preview-hud-chip-recording"), { timeoutMs: 8000 });
          await page.waitForTimeout(2200);
          await shoot(page, `${tag}-5-recording`);
          await clickOn(page, ".stage-action-button-record");
          await waitFor("the recording's end", async () => !(await present(page, ".preview-hud-chip-recording")), {
            timeoutMs: 15000,
          });
        });
      }

      await step("four sources", async () => {
        await chooseLayout(page, 4);
        await pickSource(page, "Otoscope HD");
        await slotSettled(page, 1, "live");
        await selectSlot(page, 2);
        await pickSource(page, "Door Camera");
        await slotSettled(page, 2, "live");
        // The relay's first picture comes once ffmpeg has the stream.
        await waitFor("the relay's picture", () =>
          page.evaluate(() => document.querySelectorAll(".workspace-slot")[2]?.querySelector("img")?.naturalWidth > 0),
          { timeoutMs: 20000 },
        );
        await selectSlot(page, 3);
        await pickSource(page, "Loading Dock");
        await slotSettled(page, 3, "failed");
        await selectSlot(page, 0);
      });
      await page.mouse.move(5, 5);
      await shoot(page, `${tag}-6-four-sources`);

      await step("layout 3", async () => {
        await chooseLayout(page, 3);
        await shoot(page, `${tag}-7-layout-3`);
      });

      // The middle widths (the stage first, the top bar in two rows) at a laptop's
      // height, then the narrow one.
      for (const width of [1100, 900, 721, 720]) {
        await page.setViewportSize({ width, height: 800 });
        await shoot(page, `${tag}-8-narrow-${width}`);
        await page.evaluate(() => document.querySelector(".app-frame")?.scrollTo(0, 10000));
        await shoot(page, `${tag}-8-narrow-${width}-bottom`);
      }
      await page.setViewportSize(size);
    }
  } finally {
    await app.close();
    await rtsp.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
