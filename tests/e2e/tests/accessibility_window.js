// axe-core run in the real window on every screen of the workspace in one language and
// appearance (the accessibility_*.test.js files, two each: the dialogs, the sources): the empty workspace, the
// source picker open, the dialogs and confirmations, one live source, the picker open on
// its checked source, the gallery with items and its two dialogs, four sources. No
// violation of WCAG 2.2 A and AA or of axe's best practices (the landmarks and headings
// among them) may remain, of any impact.
// The dialogs part adds a slot's error card and the settings with a shortcut conflict,
// the sources part a recording in progress and a toast. On the workspace and in each
// dialog, Tab walks every control and each focus indicator must read at 3:1 or more.
// On every screen the engine's accessibility tree names nothing twice (a description
// equal to the name), and while a dialog is open the page behind it is out of that
// tree. (The ONVIF dialog is checked in dialogs_onvif.test.js, in a network namespace of
// its own, as its scan multicasts.)
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { freePort, invoke, launchApp, waitFor } from "../lib/app.js";
import { axeViolations, describeViolations } from "../lib/axe.js";
import { focusedIndicator, tabSweep } from "../lib/focus.js";
import { benchScope, startRtspServer, writeFakeCameras } from "../lib/peers.js";
import { chooseLayout, clickOn, pickSource, present, selectSlot, slotSettled } from "../lib/views.js";
import { tapKey } from "./workspace_window.js";

const otoscope = { ...benchScope, name: "Otoscope HD", index: 1 };
let work;
let rtsp;
let app;
let page;

// One language and appearance: the app launched, its screens checked in turn.
export function checkLook(look, part) {
  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-axe-"));
    const cameras = path.join(work, "cameras.json");
    writeFakeCameras(cameras, [benchScope, otoscope]);
    // The dialogs need no stream: their saved camera's address is never connected.
    rtsp = part === "sources" ? await startRtspServer({ size: "640x360", fps: 15 }) : null;
    app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
    page = app.page;
    await page.setViewportSize({ width: 1480, height: 920 });
    await invoke(page, "upsert_rtsp_history", {
      entry: {
        sourceId: "rtsp-door",
        displayName: "Door Camera",
        url: rtsp?.url ?? "rtsp://127.0.0.1:9/stream",
        auth: null,
        lastConnectedAt: "",
      },
    });
    // A typing slip the core refuses: the source whose connection fails.
    await invoke(page, "upsert_rtsp_history", {
      entry: {
        sourceId: "rtsp-dock",
        displayName: "Loading Dock",
        url: `rtsp:/127.0.0.1:${await freePort()}/stream`,
        auth: null,
        lastConnectedAt: "",
      },
    });
  });

  after(async () => {
    await app?.close();
    await rtsp?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  // The engine's own accessibility tree: the nodes whose description repeats their name.
  async function namedTwice() {
    const cdp = await page.context().newCDPSession(page);
    try {
      const { nodes } = await cdp.send("Accessibility.getFullAXTree");
      return nodes
        .filter((n) => !n.ignored && n.name?.value && n.description?.value === n.name.value)
        .map((n) => `${n.role?.value} "${n.name.value}"`);
    } finally {
      await cdp.detach();
    }
  }

  // Whether the element `selector` names is left out of the accessibility tree.
  async function outOfTree(selector) {
    const cdp = await page.context().newCDPSession(page);
    try {
      const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      assert.ok(nodeId, `no ${selector}`);
      const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
      return nodes[0]?.ignored === true;
    } finally {
      await cdp.detach();
    }
  }

  // A dialog or a menu is checked alone: the page behind it was checked before.
  async function check(screen, region = null) {
    assert.deepEqual(await namedTwice(), [], `${screen}: names read twice`);
    if (region === ".modal-backdrop") {
      // The page behind a dialog is inert.
      for (const behind of ["#source-trigger", ".topbar-right .topbar-icon-button"]) {
        assert.equal(await outOfTree(behind), true, `${screen}: ${behind} is still in the accessibility tree`);
      }
      region = ".modal-backdrop:not([inert])";
    }
    const violations = await axeViolations(page, region);
    assert.equal(violations.length, 0, `${screen}:\n${describeViolations(violations)}`);
  }

  const waitPresent = (selector) => waitFor(selector, () => present(page, selector), { timeoutMs: 10000 });
  const waitAbsent = (selector) => waitFor(`no ${selector}`, async () => !(await present(page, selector)), { timeoutMs: 10000 });
  const closeDialog = async (panel) => {
    await page.keyboard.press("Escape");
    await waitAbsent(panel);
  };

  // Every control Tab reaches from where the focus is shows a ring of 3:1 or more.
  async function focusVisible(screen) {
    const { weak, reached } = await tabSweep(page);
    assert.ok(reached > 0, `${screen}: Tab reached nothing`);
    assert.deepEqual(weak, [], `${screen}: focus indicators below 3:1`);
  }
  async function focusedVisible(screen) {
    const stop = await focusedIndicator(page);
    assert.ok(stop && stop.contrast >= 3, `${screen}: the focus indicator ${JSON.stringify(stop)}`);
  }

  const tag = `${look.locale} ${look.appearance}`;
  // The screens of this file's part.
  const screen = (wanted, title, body) => {
    if (part === wanted) it(title, body);
  };
  describe(tag, () => {
    before(async () => {
      await invoke(page, "update_app_settings", { patch: { locale: look.locale, appearance: look.appearance } });
      await page.reload();
      await page.waitForFunction(
        (wanted) =>
          document.documentElement.getAttribute("data-theme") === wanted &&
          document.querySelector("#source-trigger:not([disabled])") !== null,
        look.appearance,
      );
    });

    screen("dialogs", "the empty workspace, the picker, the dialogs and the confirmation", async () => {
      await check(`${tag}: the empty workspace`);
      // The empty slot is a Tab stop named in the page's language.
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll(".workspace-slot")].map((s) => [s.getAttribute("aria-label"), s.tabIndex])),
        [[look.locale === "zh-CN" ? "槽位 1，空" : "Slot 1, empty", 0]],
      );
      await focusVisible(`${tag}: the empty workspace`);

      await clickOn(page, "#source-trigger");
      await waitPresent('[role="menu"]');
      await check(`${tag}: the source picker`, ".topbar");
      await page.keyboard.press("ArrowDown");
      await focusedVisible(`${tag}: a row of the source picker`);
      await clickOn(page, ".topbar-source-delete");
      await waitPresent(".modal-panel-media-confirm");
      await check(`${tag}: delete saved stream`, ".modal-backdrop");
      await focusVisible(`${tag}: delete saved stream`);
      await closeDialog(".modal-panel-media-confirm");

      await clickOn(page, ".topbar-button-primary");
      await waitPresent(".modal-panel-rtsp");
      await check(`${tag}: the RTSP dialog`, ".modal-backdrop");
      await focusVisible(`${tag}: the RTSP dialog`);
      await closeDialog(".modal-panel-rtsp");

      await clickOn(page, ".topbar-right .topbar-icon-button");
      await waitPresent(".modal-panel-settings");
      const tabs = await page.evaluate(() => document.querySelectorAll(".modal-panel-settings [role=tab]").length);
      for (let i = 0; i < tabs; i += 1) {
        await clickOn(page, ".modal-panel-settings [role=tab]", i);
        await check(`${tag}: settings tab ${i + 1}`, ".modal-backdrop");
        await focusVisible(`${tag}: settings tab ${i + 1}`);
      }
      // Two actions on one key: the save is refused with the conflict under the panel.
      await clickOn(page, ".modal-panel-settings [role=tab]", 3);
      await page.evaluate(() => document.querySelector("#settings-shortcut-capture").focus());
      await page.keyboard.press("ArrowDown");
      await waitFor("the capture key moved onto Enter", () =>
        page.evaluate(() => document.querySelector("#settings-shortcut-capture").value === "Enter"),
      );
      await clickOn(page, ".modal-panel-settings .modal-footer .button-primary");
      await waitPresent(".modal-panel-settings .inline-error");
      await check(`${tag}: settings with a shortcut conflict`, ".modal-backdrop");
      await clickOn(page, ".modal-panel-settings [role=tab]", 4);
      // The About tab's button opens the feedback dialog in place of the settings.
      await page.evaluate(() =>
        [...document.querySelectorAll(".modal-panel-settings .modal-body button")]
          .find((button) => button.closest("[role=tabpanel]:not([hidden])") && /feedback|反馈/i.test(button.textContent))
          ?.setAttribute("data-feedback-entry", ""),
      );
      await clickOn(page, "[data-feedback-entry]");
      await waitPresent(".modal-panel-feedback");
      await check(`${tag}: the feedback dialog`, ".modal-backdrop");
      // The settings dialog under it is out of the tree too.
      assert.equal(await outOfTree(".modal-panel-settings"), true, `${tag}: the settings under the feedback dialog`);
      await closeDialog(".modal-panel-feedback");
      await closeDialog(".modal-panel-settings");

      // A slot's error card, which comes without a dialog: it appears inside the slot's
      // live region, there (the same element) since the page was drawn.
      await page.evaluate(() => document.querySelector(".preview-surface-region").setAttribute("data-before", ""));
      await pickSource(page, "Loading Dock");
      await slotSettled(page, 0, "failed", 60000);
      assert.equal(
        await page.evaluate(() => {
          const region = document.querySelector(".preview-surface-region[data-before][aria-live=polite]");
          const card = region?.querySelector(".preview-surface-warning, .preview-surface-danger");
          return card?.querySelector(".surface-title")?.textContent?.length > 0;
        }),
        true,
        `${tag}: the error card is in the region that stood before it`,
      );
      await page.mouse.move(5, 5);
      await check(`${tag}: a slot's error card`);
      await focusVisible(`${tag}: a slot's error card`);
    });

    screen("sources", "one live source, the gallery with items and its dialogs", async () => {
      await pickSource(page, "Bench Scope");
      await slotSettled(page, 0, "live");
      await waitFor("the frame-rate chip", () => present(page, ".preview-hud-chip-fps"), { timeoutMs: 15000 });
      // The overlays show while the stage holds the focus.
      await page.evaluate(() => document.querySelector(".stage-action-button-secondary").focus());
      await check(`${tag}: one live source`, null);
      await focusVisible(`${tag}: one live source`);

      // The picker opened from the keyboard on its checked source, then the focus moved
      // off it: the checked name on its tint, with and without the focus's colour.
      await page.evaluate(() => document.querySelector("#source-trigger").focus());
      await page.keyboard.press("Enter");
      await waitFor("the checked source focused", () =>
        page.evaluate(() => document.activeElement?.matches('[role="menuitemradio"][aria-checked="true"]')),
      );
      await check(`${tag}: the picker open on the checked source`, ".topbar");
      await page.keyboard.press("ArrowDown");
      await check(`${tag}: the picker open, the focus off the checked source`, ".topbar");
      await focusedVisible(`${tag}: a row of the picker`);
      await page.keyboard.press("Escape");
      await waitAbsent('[role="menu"]');

      await page.evaluate(() => document.activeElement?.blur());
      const tiles = await page.evaluate(() => document.querySelectorAll(".media-tile").length);
      await tapKey(page, "Space");
      await waitFor("the snapshot's tile", () =>
        page.evaluate((n) => document.querySelectorAll(".media-tile").length > Math.min(n, 9), tiles),
      );
      await waitFor("a drawn thumbnail", () =>
        page.evaluate(() => [...document.querySelectorAll(".media-tile img")].some((img) => img.complete && img.naturalWidth > 0)),
      );
      await page.evaluate(() => document.querySelector(".media-tile .media-tile-menu-button").focus());
      await check(`${tag}: the gallery with items`);

      await page.keyboard.press("Enter");
      await waitPresent(".media-tile-menu");
      await check(`${tag}: a tile's menu`, ".recent-media");
      await focusedVisible(`${tag}: an item of a tile's menu`);
      await page.keyboard.press("Enter");
      await waitPresent(".modal-panel-media-info");
      await waitAbsent(".modal-panel-media-info .media-info-loading");
      await check(`${tag}: the media details`, ".modal-backdrop");
      await closeDialog(".modal-panel-media-info");

      await page.keyboard.press("Enter");
      await waitPresent(".media-tile-menu");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await waitPresent(".modal-panel-media-confirm");
      await check(`${tag}: delete media`, ".modal-backdrop");
      await closeDialog(".modal-panel-media-confirm");

      // A recording in progress, with the focus on its stop button (the overlays show),
      // and the stop's toast. Toasts are held while they are checked: their 2.2 s may pass
      // within one check on a busy machine.
      await page.evaluate(() => {
        const real = window.setTimeout;
        window.__realSetTimeout = real;
        window.setTimeout = (fn, ms, ...rest) => (ms === 2200 ? ((window.__heldToastEnd = fn), -1) : real(fn, ms, ...rest));
        document.querySelector(".app-toast-region").setAttribute("data-before", "");
      });
      const toastText = () => page.evaluate(() => document.querySelector(".app-toast-region[role=status] .app-toast")?.textContent ?? null);
      try {
        await page.evaluate(() => document.querySelector(".stage-action-button-record").focus());
        await page.keyboard.press("Enter");
        await waitFor("the recording's clock", () => present(page, ".preview-hud-chip-recording"), { timeoutMs: 60000 });
        const started = await toastText();
        await page.evaluate(() => document.querySelector(".stage-action-button-recording").focus());
        await check(`${tag}: a recording in progress`, null);
        await page.keyboard.press("Enter");
        await waitFor(
          "the stop's toast",
          async () => !(await present(page, ".preview-hud-chip-recording")) && ![null, started].includes(await toastText()),
          { timeoutMs: 60000 },
        );
        assert.equal(await present(page, ".app-toast-region[data-before] .app-toast"), true, `${tag}: the toast's region stood before it`);
        await check(`${tag}: a toast`, ".app-toast-region");
      } finally {
        await page.evaluate(() => {
          window.setTimeout = window.__realSetTimeout;
          window.__heldToastEnd?.();
        });
      }
      await waitAbsent(".app-toast");
    });

    screen("sources", "four sources", async () => {
      await chooseLayout(page, 4);
      await selectSlot(page, 1);
      await pickSource(page, "Otoscope HD");
      await slotSettled(page, 1, "live");
      await selectSlot(page, 2);
      await pickSource(page, "Door Camera");
      await slotSettled(page, 2, "live", 30000);
      await selectSlot(page, 3);
      await pickSource(page, "Loading Dock");
      await slotSettled(page, 3, "failed", 60000);
      await page.mouse.move(5, 5);
      await check(`${tag}: four sources`);
      await chooseLayout(page, 1);
    });
  });
}
