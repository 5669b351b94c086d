// The workspace from the keyboard alone, in the real window, by real key events: Tab
// to the top bar's controls and press them with Enter and Space, the source picker and
// a gallery tile's menu by the arrows and Escape, the capture buttons pressed by Space
// and Enter instead of the shortcuts, the mirror key sending its usage event, every
// dialog taking the focus, keeping Tab inside, closing on Escape and giving focus back,
// the settings tabs by the arrows, a slot chosen by Enter, and the focus kept through a
// delete in the gallery and through full screen.
// (The ONVIF dialog multicasts a probe: dialogs_onvif.test.js, in a namespace.)
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { benchScope, launchWithFakeCameras } from "../lib/peers.js";
import { slotSettled } from "../lib/views.js";
import {
  forgetCommands,
  mediaFiles,
  newFiles,
  recordCommands,
  sentCommands,
} from "./workspace_window.js";

const otoscope = { ...benchScope, name: "Otoscope HD", index: 1 };
let work;
let app;
let page;

// What has the focus: its id, else its role or tag with its text or label.
const focused = () =>
  page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return "body";
    if (e.id) return `#${e.id}`;
    const name = e.getAttribute("aria-label") || e.getAttribute("title") || e.textContent.trim();
    return `${e.getAttribute("role") || e.tagName.toLowerCase()}:${name}`;
  });
const focusIsIn = (selector) =>
  page.evaluate((s) => document.activeElement?.closest(s) != null, selector);
const focusedIs = (selector) => page.evaluate((s) => document.activeElement?.matches(s) === true, selector);
const waitFocus = (selector) =>
  page.waitForFunction((s) => document.activeElement?.matches(s) === true, selector, { timeout: 10000 });
const present = (selector) => page.evaluate((s) => document.querySelector(s) !== null, selector);
const waitGone = (selector) => page.waitForFunction((s) => document.querySelector(s) === null, selector);
// Puts the focus on an element as a click would, without pressing it.
const focusOn = (selector) => page.evaluate((s) => document.querySelector(s).focus(), selector);

// Tabs from the page's start until the predicate holds for the focused element.
async function tabTo(description, predicate, arg, limit = 30) {
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(predicate, arg)) return;
  }
  throw new Error(`Tab never reached ${description}; the focus is on ${await focused()}`);
}
const isTopBarButton = (text) =>
  document.activeElement?.closest(".topbar") != null &&
  (document.activeElement.textContent.trim() === text || (document.activeElement.getAttribute("aria-label") || document.activeElement.title) === text);

// Tab and Shift+Tab from the opening focus never leave the dialog.
async function tabStaysIn(panel) {
  for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    assert.ok(await focusIsIn(panel), `${key} left ${panel} for ${await focused()}`);
  }
}

before(async () => {
  ({ work, app } = await launchWithFakeCameras("tarnivell-keyboard-", [benchScope, otoscope]));
  page = app.page;
  // A saved stream to delete (a loopback address nothing listens on: never connected).
  await invoke(page, "upsert_rtsp_history", {
    entry: { sourceId: "rtsp-door", displayName: "Door Camera", url: "rtsp://127.0.0.1:9/stream", auth: null, lastConnectedAt: "" },
  });
  await page.reload();
  await page.waitForFunction(() => document.querySelector("#source-trigger:not([disabled])") !== null);
  await recordCommands(page);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("the top bar from the keyboard", () => {
  it("Tab reaches layout button 2 and Enter gives two slots; Space on 1 gives one", async () => {
    await tabTo("layout 2", isTopBarButton, "2");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".workspace-slot").length === 2);
    assert.equal(await focused(), "button:2");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.querySelectorAll(".workspace-slot").length === 1);
  });

  for (const key of ["Enter", "Space"]) {
    it(`${key} on Add RTSP opens its dialog on the address field; Tab stays inside; Escape gives focus back`, async () => {
      await tabTo("Add RTSP", isTopBarButton, "Add RTSP");
      await page.keyboard.press(key);
      await waitFocus("#rtsp-url");
      await tabStaysIn(".modal-panel-rtsp");
      await page.keyboard.press("Escape");
      await waitGone(".modal-panel-rtsp");
      assert.equal(await focused(), "button:Add RTSP");
    });

    it(`${key} on Settings opens the dialog on its first tab; Escape gives focus back`, async () => {
      await tabTo("Settings", isTopBarButton, "Settings");
      await page.keyboard.press(key);
      await page.waitForFunction(() => document.activeElement?.closest(".modal-panel-settings .modal-body") != null);
      await tabStaysIn(".modal-panel-settings");
      await page.keyboard.press("Escape");
      await waitGone(".modal-panel-settings");
      assert.equal(await focused(), "button:Settings");
    });
  }

  it("the settings tabs are one Tab stop that the arrows, Home and End move between and choose", async () => {
    await tabTo("Settings", isTopBarButton, "Settings");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-settings [role=tab]");
    const tabs = () =>
      page.evaluate(() => {
        const all = [...document.querySelectorAll(".modal-panel-settings [role=tab]")];
        return {
          selected: all.findIndex((tab) => tab.getAttribute("aria-selected") === "true"),
          focused: all.indexOf(document.activeElement),
          stops: all.filter((tab) => tab.tabIndex === 0).length,
          panel: document.querySelector(".modal-panel-settings [role=tabpanel]")?.getAttribute("aria-labelledby"),
        };
      });
    assert.deepEqual(await tabs(), { selected: 0, focused: 0, stops: 1, panel: "settings-tab-general" });
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await tabs(), { selected: 1, focused: 1, stops: 1, panel: "settings-tab-recording" });
    await page.keyboard.press("End");
    assert.deepEqual(await tabs(), { selected: 4, focused: 4, stops: 1, panel: "settings-tab-about" });
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await tabs(), { selected: 0, focused: 0, stops: 1, panel: "settings-tab-general" });
    // Left of the first tab is the last one.
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await tabs(), { selected: 4, focused: 4, stops: 1, panel: "settings-tab-about" });
    await page.keyboard.press("Home");
    assert.deepEqual(await tabs(), { selected: 0, focused: 0, stops: 1, panel: "settings-tab-general" });
    // Tab leaves the tab list at once for the panel's first field.
    await page.keyboard.press("Tab");
    assert.equal(await focusIsIn(".modal-panel-settings [role=tabpanel]"), true, `Tab went to ${await focused()}`);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "#settings-tab-general");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "button:Close");
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-settings");
    assert.equal(await focused(), "button:Settings");
  });

  it("the feedback dialog opened from Settings › About gives the focus back to the settings dialog", async () => {
    await tabTo("Settings", isTopBarButton, "Settings");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-settings [role=tab]");
    await page.keyboard.press("End");
    await page.waitForFunction(() => document.querySelector("#settings-panel-about") !== null);
    for (let i = 0; i < 10 && (await focused()) !== "button:Send Feedback"; i += 1) await page.keyboard.press("Tab");
    assert.equal(await focused(), "button:Send Feedback");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.activeElement?.closest(".modal-panel-feedback .modal-body") != null);
    assert.equal(await focusedIs("select"), true, `the first field has the focus, not ${await focused()}`);
    // The settings dialog stays open behind it, inert.
    assert.equal(await page.evaluate(() => document.querySelector(".modal-panel-settings")?.closest("[inert]") != null), true);
    await tabStaysIn(".modal-panel-feedback");
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-feedback");
    assert.equal(await focused(), "button:Send Feedback");
    assert.equal(await focusIsIn(".modal-panel-settings"), true);
    assert.equal(await page.evaluate(() => document.querySelector(".modal-panel-settings").closest("[inert]")), null);
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-settings");
    assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0);
    assert.equal(await focused(), "button:Settings");
  });
});

describe("the source picker as a menu", () => {
  it("Space opens it on an item, the arrows move and wrap, Escape closes it onto the trigger", async () => {
    await tabTo("the picker", () => document.activeElement?.id === "source-trigger");
    await page.keyboard.press("Space");
    await waitFocus('[role="menuitemradio"]');
    assert.equal(await focused(), "menuitemradio:Bench Scope");
    const moves = [];
    for (const key of ["ArrowDown", "ArrowDown", "ArrowDown", "ArrowDown", "ArrowUp", "Home", "End"]) {
      await page.keyboard.press(key);
      moves.push(await focused());
    }
    const [bench, otoscope, door, remove] = [
      "menuitemradio:Bench Scope",
      "menuitemradio:Otoscope HD",
      "menuitemradio:Door Camera",
      "menuitem:Delete saved stream Door Camera",
    ];
    assert.deepEqual(moves, [otoscope, door, remove, bench, remove, bench, remove]);
    await page.keyboard.press("Escape");
    await waitGone('[role="menu"]');
    assert.equal(await focused(), "#source-trigger");
  });

  it("ArrowDown and Enter connect the next source; the menu opens again on the checked one; Tab leaves it closed", async () => {
    await forgetCommands(page);
    await focusOn("#source-trigger");
    await page.keyboard.press("Enter");
    await waitFocus('[role="menuitemradio"]');
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), "menuitemradio:Otoscope HD");
    await page.keyboard.press("Enter");
    await slotSettled(page, 0, "live");
    assert.deepEqual(await sentCommands(page, "open_uvc_source"), [{ sourceId: "uvc:index:1" }]);
    assert.equal(await focused(), "#source-trigger");

    await page.keyboard.press("Space");
    await waitFocus('[role="menuitemradio"][aria-checked="true"]');
    assert.equal(await focused(), "menuitemradio:Otoscope HD");
    await page.keyboard.press("Tab");
    await waitGone('[role="menu"]');
    assert.equal(await focusIsIn(".topbar"), true, `Tab went on in the top bar, not to ${await focused()}`);
    assert.notEqual(await focused(), "#source-trigger");
  });

  it("its delete item opens the confirmation on Cancel; Escape closes it onto the trigger", async () => {
    await focusOn("#source-trigger");
    await page.keyboard.press("Enter");
    await waitFocus('[role="menuitemradio"]');
    await page.keyboard.press("End");
    assert.equal(await focused(), "menuitem:Delete saved stream Door Camera");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-media-confirm .button-secondary");
    await tabStaysIn(".modal-panel-media-confirm");
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-media-confirm");
    assert.equal(await focused(), "#source-trigger");
    // Nothing was deleted.
    assert.deepEqual(await sentCommands(page, "remove_rtsp_history"), []);
  });
});

describe("the capture buttons and keys", () => {
  const bucket = "Otoscope HD";

  // The toasts last 2.2 s: on a busy machine the files and the commands sent are the
  // outcome to wait for.
  it("Space on a focused Start Recording records and stores no snapshot; Space again stops it", async () => {
    await forgetCommands(page);
    const before = mediaFiles(app, bucket);
    await focusOn(".stage-action-button-record");
    await page.keyboard.press("Space");
    await page.waitForFunction(() => document.activeElement?.matches(".stage-action-button-recording"), null, {
      timeout: 20000,
    });
    // Stopped once the clock has run a little, as a user would, so the page's recorder
    // has pictures to store.
    await page
      .waitForFunction(
        () => {
          const clock = /(\d+):(\d+)$/.exec(document.activeElement?.textContent.trim() ?? "");
          return clock !== null && Number(clock[1]) * 60 + Number(clock[2]) >= 2;
        },
        null,
        { timeout: 20000 },
      )
      .catch(async (e) => {
        const lines = app.stderr.split("\n").filter((l) => /record|error|failed/i.test(l));
        throw new Error(`${e.message}; focus ${await focused()}\n${lines.slice(-20).join("\n")}`);
      });
    await page.keyboard.press("Space");
    // Storing the page's recording (a remux and a poster by ffmpeg) is slow on a busy machine.
    const added = await newFiles(app, bucket, before, [".webm", ".poster.jpg"], 90000).catch((e) => {
      const lines = app.stderr.split("\n").filter((l) => /record|Recording|error|failed/i.test(l));
      throw new Error(`${e.message}\n${lines.slice(-20).join("\n")}`);
    });
    assert.deepEqual(added.filter((name) => name.endsWith(".jpg") && !name.endsWith(".poster.jpg")), []);
    assert.deepEqual(await sentCommands(page, "take_snapshot"), []);
    assert.equal((await sentCommands(page, "start_recording")).length, 1);
    assert.equal((await sentCommands(page, "stop_recording")).length, 1);
  });

  it("Enter on a focused Snapshot takes a snapshot, not full screen", async () => {
    await forgetCommands(page);
    const before = mediaFiles(app, bucket);
    await focusOn(".stage-action-button-secondary");
    await page.keyboard.press("Enter");
    await newFiles(app, bucket, before, [".jpg"]);
    assert.equal((await sentCommands(page, "take_snapshot")).length, 1);
    assert.equal(await present(".preview-stage-fullscreen"), false);
  });

  it("M, on the page or on a focused button, toggles the mirror and sends mirror_toggled through its action", async () => {
    await forgetCommands(page);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("m");
    await focusOn(".layout-button");
    await page.keyboard.press("m");
    const events = await waitFor("the two mirror events", async () => {
      const sent = (await sentCommands(page, "track_analytics_event")).filter((a) => a.eventName === "mirror_toggled");
      return sent.length === 2 ? sent : null;
    });
    assert.deepEqual(events.map((e) => e.properties), [{ enabled: "true" }, { enabled: "false" }]);
  });
});

describe("a gallery tile's menu and dialogs", () => {
  const menuButton = ".media-tile .media-tile-menu-button";

  it("Enter opens the menu on its first item; Details opens on its close button; Escape gives focus back", async () => {
    await page.waitForFunction(() => document.querySelectorAll(".media-tile").length >= 2);
    await focusOn(menuButton);
    await page.keyboard.press("Enter");
    await waitFocus('.media-tile-menu [role="menuitem"]');
    assert.equal(await focused(), "menuitem:Info");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-media-info button");
    await tabStaysIn(".modal-panel-media-info");
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-media-info");
    assert.equal(await focusedIs(menuButton), true, `the focus is on ${await focused()}`);
  });

  it("Delete: the confirmation opens on Cancel, Escape closes it, the focus is back on the menu button", async () => {
    const tilesBefore = await page.evaluate(() => document.querySelectorAll(".media-tile").length);
    await focusOn(menuButton);
    await page.keyboard.press("Space");
    await waitFocus('.media-tile-menu [role="menuitem"]');
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), "menuitem:Delete");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-media-confirm .button-secondary");
    assert.equal(await focused(), "button:Cancel");
    await page.keyboard.press("Escape");
    await waitGone(".modal-panel-media-confirm");
    assert.equal(await focusedIs(menuButton), true, `the focus is on ${await focused()}`);
    assert.equal(await page.evaluate(() => document.querySelectorAll(".media-tile").length), tilesBefore);
  });

  it("Escape on an open tile menu closes it onto its button, and Tab leaves it closed", async () => {
    await focusOn(menuButton);
    await page.keyboard.press("Enter");
    await waitFocus('.media-tile-menu [role="menuitem"]');
    await page.keyboard.press("Escape");
    await waitGone(".media-tile-menu");
    assert.equal(await focusedIs(menuButton), true);
    await page.keyboard.press("Enter");
    await waitFocus('.media-tile-menu [role="menuitem"]');
    await page.keyboard.press("Tab");
    await waitGone(".media-tile-menu");
    assert.equal(await focusIsIn(".recent-media"), true, `the focus went to ${await focused()}`);
  });

  it("a delete confirmed by the keyboard leaves the focus on the next tile's menu button", async () => {
    const paths = () => page.evaluate(() => [...document.querySelectorAll(".media-tile")].map((tile) => tile.dataset.path));
    const [first, second] = await paths();
    await focusOn(menuButton);
    await page.keyboard.press("Enter");
    await waitFocus('.media-tile-menu [role="menuitem"]');
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await waitFocus(".modal-panel-media-confirm .button-secondary");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "button:Delete File");
    await page.keyboard.press("Enter");
    await waitFor("the tile gone", async () => !(await paths()).includes(first));
    await waitFor("the focus on the next tile", () =>
      page.evaluate(
        (next) => document.activeElement?.matches(".media-tile-menu-button") && document.activeElement.closest(".media-tile").dataset.path === next,
        second,
      ),
    ).catch(async (e) => {
      throw new Error(`${e.message}; the focus is on ${await focused()}`);
    });
  });
});

describe("the slots and full screen from the keyboard", () => {
  const slotState = () =>
    page.evaluate(() =>
      [...document.querySelectorAll(".workspace-slot")].map((slot) => ({
        name: slot.getAttribute("aria-label"),
        active: slot.classList.contains("workspace-slot-active") && slot.getAttribute("aria-current") === "true",
      })),
    );
  const isSlot = (index) => document.activeElement?.matches(`.workspace-slot[data-slot-index="${index}"]`) === true;

  it("in layout 4 Tab reaches the third slot without choosing a slot, Enter chooses it and the picker fills it", async () => {
    await tabTo("layout 4", isTopBarButton, "4");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".workspace-slot").length === 4);
    const before = await slotState();
    await tabTo("the third slot", isSlot, 2, 80);
    assert.deepEqual(await slotState(), before, "Tab chose a slot on its way");
    assert.equal(before[2].name, "Slot 3, empty");
    assert.equal(before[2].active, false);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".workspace-slot")[2].getAttribute("aria-current") === "true");
    assert.deepEqual(
      (await slotState()).map((slot) => slot.active),
      [false, false, true, false],
    );
    // Back to the picker past the other slots, which stay unchosen.
    for (let i = 0; i < 80 && (await focused()) !== "#source-trigger"; i += 1) await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "#source-trigger");
    assert.deepEqual(
      (await slotState()).map((slot) => slot.active),
      [false, false, true, false],
    );
    await page.keyboard.press("Enter");
    await waitFocus('[role="menuitemradio"]');
    await page.keyboard.press("Home");
    assert.equal(await focused(), "menuitemradio:Bench Scope");
    await page.keyboard.press("Enter");
    await slotSettled(page, 2, "live");
    assert.deepEqual(
      (await slotState()).map((slot) => slot.name),
      ["Otoscope HD", "Slot 2, empty", "Bench Scope", "Slot 4, empty"],
    );
  });

  it("workspace full screen puts the focus on the active slot, and leaving it on the top bar's button", async () => {
    await tabTo("Fullscreen Workspace", isTopBarButton, "Fullscreen Workspace");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".app-shell-preview-fullscreen") !== null);
    await waitFocus(".workspace-slot-active");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slotIndex), "2");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".topbar") !== null);
    await waitFocus(".topbar [data-workspace-fullscreen]");
    await page.waitForFunction(() => window.desktopBridge.window.isFullscreen().then((full) => !full));
  });

  it("a slot's full screen keeps the focus on its button, and Enter from the page puts it on the exit control", async () => {
    const button = ".workspace-slot-active .stage-overlay-button:nth-child(2)";
    await focusOn(button);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".workspace-slot-active .preview-stage-fullscreen") !== null);
    assert.equal(await focused(), "button:Exit Fullscreen");
    // Tab stays on the slot over the page; the page under it is inert.
    await page.waitForFunction(() => document.querySelector(".topbar").closest("[inert]") !== null);
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
      assert.equal(await focusIsIn(".workspace-slot-active"), true, `Tab went under the full-screen slot to ${await focused()}`);
    }
    await focusOn(button);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".preview-stage-fullscreen") === null);
    assert.equal(await focused(), "button:Fullscreen");
    assert.equal(await focusedIs(button), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll("[inert]").length), 0);

    // The full-screen key pressed on the page, the focus nowhere.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".workspace-slot-active .preview-stage-fullscreen") !== null);
    await waitFocus(button);
    assert.equal(await focused(), "button:Exit Fullscreen");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".preview-stage-fullscreen") === null);
    assert.equal(await focused(), "button:Fullscreen");
    await page.waitForFunction(() => window.desktopBridge.window.isFullscreen().then((full) => !full));
  });
});
