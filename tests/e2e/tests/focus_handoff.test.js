// A control that disables itself or leaves under the keyboard focus hands the focus on,
// in the real window and in both languages: the settings' "Delete Selected Preset"
// pressed by Enter and confirmed (the focus goes to the preset list), and the buttons of
// an RTSP slot whose camera's server ends (the focus goes to the slot's card).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { benchScope, startRtspServer, writeFakeCameras } from "../lib/peers.js";
import { chooseLayout, clickOn, pickSource, selectSlot, slotSettled } from "../lib/views.js";

const looks = ["en-US", "zh-CN"];
let work;
let app;
let page;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-focus-handoff-"));
  const script = path.join(work, "dialogs.json");
  // One confirmed delete per language.
  fs.writeFileSync(script, JSON.stringify(looks.map(() => ({ kind: "confirm", answer: true }))));
  const cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, [benchScope]);
  app = await launchApp({ env: { TARNIVELL_DIALOG_SCRIPT: script, TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  page = app.page;
  await page.setViewportSize({ width: 1480, height: 920 });
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const presetOf = (locale) => ({
  id: `preset-${locale}`,
  name: `Bench ${locale}`,
  layoutMode: 1,
  activeSlotIndex: 0,
  slotSourceIds: [null, null, null, null],
  mirrorEnabled: false,
  sourceProfiles: [],
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
});

// The page reads the presets and the saved cameras as it starts: both are stored first.
async function useLocale(locale, server) {
  assert.equal((await invoke(page, "upsert_workspace_preset", { preset: presetOf(locale) })).ok, true);
  await invoke(page, "upsert_rtsp_history", {
    entry: { sourceId: `rtsp-door-${locale}`, displayName: `Door ${locale}`, url: server.url, auth: null, lastConnectedAt: "" },
  });
  await invoke(page, "update_app_settings", { patch: { locale } });
  await page.reload();
  await page.waitForFunction(
    (wanted) => document.documentElement.lang === wanted && document.querySelector("#source-trigger:not([disabled])") !== null,
    locale,
  );
}

// What holds the focus: the body, or the element's id, tag and text.
const focused = () =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "body";
    return {
      id: element.id,
      tag: element.tagName,
      text: element.textContent.trim(),
      slot: element.closest(".workspace-slot")?.getAttribute("data-slot-index") ?? null,
    };
  });

for (const locale of looks) {
  describe(locale, () => {
    let server;
    before(async () => {
      server = await startRtspServer({ size: "320x180", fps: 10 });
      await useLocale(locale, server);
    });
    after(() => server?.stop());

    it("hands the focus of Delete Selected Preset, pressed by Enter and confirmed, to the preset list", async () => {
      const preset = presetOf(locale);
      await page.keyboard.press("Control+Comma");
      await page.waitForFunction(() => document.querySelector(".modal-panel-settings") !== null);
      await clickOn(page, "#settings-tab-workspaces");
      await page.waitForFunction(() => document.querySelector("#settings-preset") !== null);
      await waitFor("the preset listed", () =>
        page.evaluate((name) => [...document.querySelector("#settings-preset").options].some((o) => o.textContent === name), preset.name),
      );
      // Chosen from the keyboard, then the focus moved onto the delete button by Tab.
      await page.evaluate(() => document.querySelector("#settings-preset").focus());
      await page.keyboard.press("ArrowDown");
      await waitFor("the preset chosen", () => page.evaluate((id) => document.querySelector("#settings-preset").value === id, preset.id));
      await waitFor("the delete button focused", async () => {
        const at = await focused();
        if (at !== "body" && at.tag === "BUTTON" && !(await page.evaluate(() => document.activeElement.disabled))) {
          const isDelete = await page.evaluate(
            () => document.activeElement === document.querySelectorAll("[role=tabpanel]:not([hidden]) .settings-button-row button")[1],
          );
          if (isDelete) return true;
        }
        await page.keyboard.press("Tab");
        return false;
      });
      await page.keyboard.press("Enter");
      await waitFor("the preset deleted", () =>
        page.evaluate((name) => ![...document.querySelector("#settings-preset").options].some((o) => o.textContent === name), preset.name),
      );
      await waitFor("the delete button disabled", () =>
        page.evaluate(() => document.querySelectorAll("[role=tabpanel]:not([hidden]) .settings-button-row button")[1].disabled),
      );
      const at = await focused();
      assert.equal(at.id, "settings-preset", `the preset list holds the focus: ${JSON.stringify(at)}`);
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelector(".modal-panel-settings") === null);
    });

    it("hands the focus of an RTSP slot's Switch To Fill to its card when the camera's server ends", async () => {
      try {
        const name = `Door ${locale}`;
        await chooseLayout(page, 4);
        await selectSlot(page, 0);
        await pickSource(page, name);
        await slotSettled(page, 0, "live", 30000);
        await waitFor(
          "the camera's picture",
          () => page.evaluate(() => (document.querySelector('[data-slot-index="0"] .preview-live-image')?.naturalWidth ?? 0) > 0),
          { timeoutMs: 30000 },
        );
        // The slot, then Tab onto its first button (the mode's, "Switch To Fill").
        await page.evaluate(() => document.querySelector('[data-slot-index="0"]').focus());
        await page.keyboard.press("Tab");
        const fill = await page.evaluate(() => document.activeElement === document.querySelector('[data-slot-index="0"] .stage-overlay-button'));
        assert.equal(fill, true, "the mode's button holds the focus");
        await server.stop();
        await slotSettled(page, 0, "failed", 60000);
        const at = await focused();
        assert.notEqual(at, "body");
        assert.equal(at.slot, "0", `the focus stays in the slot: ${JSON.stringify(at)}`);
        assert.equal(
          await page.evaluate(() => document.activeElement === document.querySelector('[data-slot-index="0"] .preview-surface button')),
          true,
          `the card's first button holds the focus: ${JSON.stringify(at)}`,
        );
      } finally {
        await server.stop();
      }
      await chooseLayout(page, 1);
    });
  });
}
