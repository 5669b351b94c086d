// What is drawn over the live picture stays readable, in the real window over a white and
// a black picture (the engine's fake camera playing a one-colour file): in the light look
// with the layout of a 200 % zoom (a 740x460 view of the 1480x920 window), the focus ring
// of every stage button at 3:1 or more and the head-up display's caption at 4.5:1 or
// more, both read against the picture's own pixels. Beside them: the record button's
// name, which stays the same while its clock ticks, the Language list's ring inside the
// settings panel's scroll edge at 200 %, and an RTSP failure card that fits its slot in
// layout 4 at 1480x920.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { freePort, invoke, launchApp, waitFor } from "../lib/app.js";
import { focusedIndicator, textContrast } from "../lib/focus.js";
import { benchScope, writeFakeCameras } from "../lib/peers.js";
import { chooseLayout, pickSource, selectSlot, slotSettled } from "../lib/views.js";

let work;

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-picture-contrast-"));
});
after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A short one-colour clip the engine's fake camera plays in a loop.
function pictureFile(colour) {
  const file = path.join(work, `${colour}.y4m`);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=${colour}:s=640x360:r=10`, "-frames:v", "5", "-pix_fmt", "yuv420p", "-y", file]);
  return file;
}

const zoomed = { width: 740, height: 460 };
const window = { width: 1480, height: 920 };

// The accessible name the engine gives the element `selector` names.
async function accessibleName(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    assert.ok(nodeId, `no ${selector}`);
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    return nodes[0]?.name?.value ?? null;
  } finally {
    await cdp.detach();
  }
}

for (const [colour, locale] of [
  ["white", "en-US"],
  ["black", "zh-CN"],
]) {
  describe(`over a ${colour} picture (${locale})`, () => {
    let app;
    let page;
    const dockName = locale === "zh-CN" ? "仓库门口" : "Loading Dock";
    before(async () => {
      const cameras = path.join(work, `cameras-${colour}.json`);
      writeFakeCameras(cameras, [benchScope]);
      app = await launchApp({
        env: {
          TARNIVELL_CAMERA_BACKEND: "fake",
          TARNIVELL_FAKE_CAMERAS: cameras,
          QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-video-capture=${pictureFile(colour)}`,
        },
      });
      page = app.page;
      // A port nothing listens on: the connection is refused.
      await invoke(page, "upsert_rtsp_history", {
        entry: { sourceId: "rtsp-dock", displayName: dockName, url: `rtsp://127.0.0.1:${await freePort()}/stream`, auth: null, lastConnectedAt: "" },
      });
      await invoke(page, "update_app_settings", { patch: { locale, appearance: "light" } });
      await page.reload();
      await page.waitForFunction(
        (wanted) => document.documentElement.lang === wanted && document.querySelector("#source-trigger:not([disabled])") !== null,
        locale,
      );
      await page.setViewportSize(window);
    });
    after(async () => app?.close());

    it("an RTSP failure card fits its slot in layout 4 at 1480x920", async () => {
      await chooseLayout(page, 4);
      await selectSlot(page, 0);
      await pickSource(page, dockName);
      await slotSettled(page, 0, "failed", 60000);
      const card = await page.evaluate(() => {
        const surface = document.querySelector('[data-slot-index="0"] .preview-surface');
        const slot = document.querySelector('[data-slot-index="0"]').getBoundingClientRect();
        const box = surface.getBoundingClientRect();
        return {
          scrolls: surface.scrollHeight > surface.clientHeight + 1,
          inside: box.top >= slot.top && box.bottom <= slot.bottom && box.left >= slot.left && box.right <= slot.right,
          detail: surface.querySelector(".preview-error-message, .preview-error-detail") !== null,
        };
      });
      assert.deepEqual(card, { scrolls: false, inside: true, detail: true });
      await chooseLayout(page, 1);
    });

    it("at 200 % the stage buttons' rings read at 3:1 and the caption at 4.5:1 over the picture", async () => {
      await page.setViewportSize(zoomed);
      await pickSource(page, benchScope.name);
      await slotSettled(page, 0, "live", 30000);
      await waitFor("the frame-rate chip", () => page.evaluate(() => document.querySelector(".preview-hud-caption") !== null), {
        timeoutMs: 15000,
      });
      await waitFor("the picture drawn", () => page.evaluate(() => (document.querySelector("video.preview-live-image")?.videoWidth ?? 0) > 0), {
        timeoutMs: 15000,
      });
      const caption = await textContrast(page, ".preview-hud-caption");
      assert.equal(caption.overPicture, true, `the caption is read over the picture: ${JSON.stringify(caption)}`);
      assert.ok(caption.contrast >= 4.5, `the caption: ${JSON.stringify(caption)}`);

      // From the slot, Tab walks its toolbar and its two actions.
      await page.evaluate(() => document.querySelector('[data-slot-index="0"]').focus());
      const rings = [];
      for (let i = 0; i < 5; i += 1) {
        await page.keyboard.press("Tab");
        rings.push(await focusedIndicator(page));
      }
      const stage = await page.evaluate(() => [...document.querySelectorAll('[data-slot-index="0"] button')].filter((b) => !b.disabled).length);
      assert.ok(stage >= 5, "the stage's five buttons");
      for (const ring of rings) {
        assert.equal(ring.overPicture, true, `read over the picture: ${JSON.stringify(ring)}`);
        assert.ok(ring.contrast >= 3, `the ring: ${JSON.stringify(ring)}`);
      }
    });

    it("the record button's name does not tick with its clock", async () => {
      await page.evaluate(() => document.querySelector(".stage-action-button-record").focus());
      await page.keyboard.press("Enter");
      const clock = () => page.evaluate(() => document.querySelector(".stage-action-clock")?.textContent.trim() ?? null);
      const first = await waitFor("the clock", async () => ((await clock()) && (await clock()) !== "00:00" ? clock() : null), {
        timeoutMs: 60000,
      });
      const nameAt = await accessibleName(page, ".stage-action-button-recording");
      await waitFor("the clock's next reading", async () => ![null, first].includes(await clock()), { timeoutMs: 20000 });
      const nameLater = await accessibleName(page, ".stage-action-button-recording");
      assert.equal(nameLater, nameAt);
      assert.equal(nameAt, locale === "zh-CN" ? "停止录像" : "Stop Recording");
      // The clock is still shown beside the name.
      assert.match(await page.evaluate(() => document.querySelector(".stage-action-button-recording").textContent), /\d\d:\d\d$/);
      await page.evaluate(() => document.querySelector(".stage-action-button-recording").focus());
      await page.keyboard.press("Enter");
      await waitFor("the recording stopped", () => page.evaluate(() => document.querySelector(".stage-action-button-recording") === null), {
        timeoutMs: 60000,
      });
    });

    it("at 200 % the Language list's ring stays inside the settings panel's scroll edge", async () => {
      await page.setViewportSize(zoomed);
      await page.keyboard.press("Control+Comma");
      await page.waitForFunction(() => document.querySelector(".modal-panel-settings") !== null);
      // Tab from the panel's start to the list.
      await waitFor(
        "the Language list focused",
        async () => {
          if (await page.evaluate(() => document.activeElement?.id === "settings-locale")) return true;
          await page.keyboard.press("Tab");
          return false;
        },
        { timeoutMs: 20000 },
      );
      const cut = await page.evaluate(() => {
        const select = document.activeElement;
        const style = getComputedStyle(select);
        const out = (parseFloat(style.outlineOffset) || 0) + (parseFloat(style.outlineWidth) || 0);
        const box = select.getBoundingClientRect();
        const panel = select.closest(".modal-panel");
        const edge = panel.getBoundingClientRect();
        const top = edge.top + panel.clientTop;
        return { above: Math.max(0, top - (box.top - out)), below: Math.max(0, box.bottom + out - (top + panel.clientHeight)) };
      });
      assert.deepEqual(cut, { above: 0, below: 0 });
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelector(".modal-panel-settings") === null);
      await page.setViewportSize(window);
    });
  });
}
