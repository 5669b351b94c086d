// The workspace views in the real window: a fake local camera live in its slot with
// its frame-rate chip and output profile, RTSP sources through the core's MJPEG relay,
// an RTSP address the core refuses as its card, the slot grid in every layout, the
// middle widths with the stage first, and every text of the views in the Chinese
// catalogue without overflowing its box at 1480 x 920.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { freePort, invoke, launchApp, waitFor } from "../lib/app.js";
import { benchScope, startRtspServer, writeFakeCameras } from "../lib/peers.js";
import { chooseLayout, clickOn, hoverOn, pickSource, present, selectSlot, slotSettled } from "../lib/views.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const otoscope = { ...benchScope, name: "Otoscope HD", index: 1 };

let app;
let page;
let work;
let cameras;
let door;
let yard;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-views-"));
  cameras = path.join(work, "cameras.json");
  writeFakeCameras(cameras, [benchScope, otoscope]);
  [door, yard] = await Promise.all([
    startRtspServer({ size: "640x360", fps: 15 }),
    startRtspServer({ size: "320x240", fps: 15 }),
  ]);
  app = await launchApp({ env: { TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras } });
  page = app.page;
  // A typing slip the core refuses when it opens the source.
  const slip = `rtsp:/127.0.0.1:${await freePort()}/stream`;
  for (const entry of [
    { sourceId: "rtsp-door", displayName: "Door Camera", url: door.url },
    { sourceId: "rtsp-yard", displayName: "Yard Camera", url: yard.url },
    { sourceId: "rtsp-dock", displayName: "Loading Dock", url: slip },
  ]) {
    const saved = await invoke(page, "upsert_rtsp_history", { entry: { ...entry, auth: null, lastConnectedAt: "" } });
    assert.ok(saved.ok, JSON.stringify(saved));
  }
  // The history is read when the workspace mounts.
  await page.reload();
  await page.waitForFunction(() => document.querySelector("#source-trigger") && !document.querySelector("#source-trigger").disabled);
});

after(async () => {
  await app?.close();
  await door?.stop();
  await yard?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const text = (selector) => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? null, selector);
const selectedOption = (label) =>
  page.evaluate((name) => {
    const field = [...document.querySelectorAll(".sidebar-field")].find(
      (f) => f.querySelector(".sidebar-field-label")?.textContent === name,
    );
    const select = field?.querySelector("select");
    return select ? select.options[select.selectedIndex]?.text ?? null : null;
  }, label);

// Each visible slot: its source chip, what it draws, and the size of that picture.
const slotPictures = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map((slot) => {
      const video = slot.querySelector("video");
      const image = slot.querySelector("img.preview-live-image");
      return {
        active: slot.classList.contains("workspace-slot-active"),
        name: slot.querySelector(".preview-source-chip")?.textContent ?? null,
        video: video ? { live: video.srcObject !== null && !video.paused, width: video.videoWidth, height: video.videoHeight } : null,
        image: image ? { src: image.getAttribute("src"), width: image.naturalWidth, height: image.naturalHeight } : null,
        card: slot.querySelector(".preview-surface h2")?.textContent ?? null,
      };
    }),
  );

// Every text and label the views show, and whether its box is too small for it.
const survey = () =>
  page.evaluate(() => {
    // Names of cameras and streams, and the network's own error words.
    const foreign = ".preview-source-chip, .source-item-name, .source-trigger-text:not(.source-trigger-placeholder), .preview-error-detail, [role=toolbar]";
    // Attributes that carry those names (a slot's label is its source's name).
    const foreignLabels = `${foreign}, .topbar-source-item, .workspace-slot`;
    const roots = document.querySelectorAll(".topbar, .sidebar, .workspace-slots, .alert-strip, .modal-panel");
    const found = [];
    for (const root of roots) {
      // A text is what one element shows of its own ("50" and "%" make one "50%").
      for (const element of [root, ...root.querySelectorAll("*")]) {
        if (element.closest(foreign) || element.tagName === "OPTION") continue;
        const own = [...element.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim());
        if (own.length === 0) continue;
        const leaf = element.children.length === 0;
        for (const value of leaf ? [element.textContent.trim()] : own.map((n) => n.textContent.trim())) {
          found.push({ text: value, where: element.className || element.tagName });
        }
      }
      for (const element of root.querySelectorAll("[title], [aria-label]")) {
        for (const attr of ["title", "aria-label"]) {
          const value = element.getAttribute(attr);
          if (value && !element.matches(foreignLabels)) found.push({ text: value, where: `${attr} of ${element.className}` });
        }
      }
      for (const option of root.querySelectorAll("option")) found.push({ text: option.text, where: "option" });
    }
    // Boxes holding text (inline boxes have no width of their own: their block is measured).
    const overflowing = [];
    const measured = new Set();
    for (const element of document.querySelectorAll(".topbar *, .sidebar *, .workspace-slots *, .modal-panel *")) {
      if (!element.textContent.trim() || element.clientWidth === 0 || element.closest(foreign)) continue;
      if (getComputedStyle(element).visibility === "hidden") continue;
      for (const name of element.classList) measured.add(name);
      if (element.scrollWidth > element.clientWidth + 1) {
        overflowing.push({ text: element.textContent, className: element.className, scroll: element.scrollWidth, client: element.clientWidth });
      }
    }
    return { found, overflowing, measured: [...measured] };
  });

// The survey once every text fits, or the last one after 10 s. A change of one slot can
// move the others' boxes, and a busy machine lays the pictures out again a few frames
// later: a box that stays too small is still found.
async function settledSurvey() {
  let last;
  try {
    return await waitFor("every text in its box", async () => {
      last = await survey();
      return last.overflowing.length === 0 ? last : null;
    }, { timeoutMs: 10000 });
  } catch {
    return last ?? survey();
  }
}

describe("the workspace views in the real window", () => {
  it("shows the fake camera picked in the picker live in slot 0 with its profile and frame rate", async () => {
    assert.equal(await text(".status-pill"), "No Preview");
    assert.equal(await text(".preview-surface h2"), "No Camera Connected");
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    const [slot] = await waitFor("the playing video", async () => {
      const slots = await slotPictures();
      return slots[0].video?.live && slots[0].video.width > 0 ? slots : null;
    });
    assert.equal(slot.name, "Bench Scope");
    assert.equal(await text(".status-pill"), "1/4 connected");
    assert.equal(await text("#source-trigger"), "Bench Scope");
    await waitFor("the output profile", async () => (await selectedOption("Resolution")) === "1280 × 720");
    assert.equal(await selectedOption("Frame Rate"), "30 FPS");
    // The meter publishes after 1.8 s of frames; a busy machine draws them later.
    const chip = await waitFor("the frame-rate chip", () => text(".preview-hud-chip-fps .preview-hud-value"), { timeoutMs: 60000 });
    assert.match(chip, /^~\d+(\.\d)?$/);
    await app.logShows(/\[frontend:preview\/video\] attached preview stream to live video element/);
    await app.logShows(/\[frontend:preview\/video\] (playing|play-resolved) size=\d+x\d+ readyState=\d/);
  });

  it("shows an RTSP source as the relay's MJPEG image at the stream's size, without a rate chip", async () => {
    await chooseLayout(page, 2);
    await pickSource(page, "Door Camera");
    await slotSettled(page, 1, "live", 25000);
    const image = await waitFor("the relay's first picture", async () => {
      const slots = await slotPictures();
      return slots[1].image?.width > 0 ? slots[1].image : null;
    });
    assert.match(image.src, /^http:\/\/127\.0\.0\.1:\d+\/rtsp-preview-.+\.mjpeg$/);
    assert.deepEqual([image.width, image.height], [640, 360]);
    const chips = await page.evaluate(() => document.querySelectorAll(".workspace-slot")[1].querySelector(".preview-hud-chip-fps"));
    assert.equal(chips, null);
    assert.equal(await text(".status-pill"), "2/4 connected");
  });

  it("shows four sources in layout 4, each in its own slot, the active one marked", async () => {
    await chooseLayout(page, 4);
    await pickSource(page, "Otoscope HD");
    await slotSettled(page, 2, "live");
    await selectSlot(page, 3);
    await pickSource(page, "Yard Camera");
    await slotSettled(page, 3, "live", 25000);
    const slots = await waitFor("four pictures", async () => {
      const list = await slotPictures();
      return list[3].image?.width > 0 && list[2].video?.width > 0 ? list : null;
    });
    assert.deepEqual(
      slots.map((s) => s.name),
      ["Bench Scope", "Door Camera", "Otoscope HD", "Yard Camera"],
    );
    assert.deepEqual(
      slots.map((s) => s.active),
      [false, false, false, true],
    );
    assert.deepEqual([slots[3].image.width, slots[3].image.height], [320, 240]);
    assert.notEqual(slots[1].image.src, slots[3].image.src);
    await selectSlot(page, 1);
    assert.deepEqual(
      (await slotPictures()).map((s) => s.active),
      [false, true, false, false],
    );
    assert.equal(await text(".status-pill"), "4/4 connected");
  });

  it("lays the slots out as the layouts say, from 1 to 4", async () => {
    const boxes = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".workspace-slot")].map((slot) => {
          const box = slot.getBoundingClientRect();
          return { x: Math.round(box.left), y: Math.round(box.top), w: Math.round(box.width), h: Math.round(box.height) };
        }),
      );
    const grid = await page.evaluate(() => {
      const box = document.querySelector(".workspace-slots").getBoundingClientRect();
      return { w: Math.round(box.width), h: Math.round(box.height) };
    });

    const four = await boxes();
    assert.equal(four.length, 4);
    assert.equal(new Set(four.map((b) => b.x)).size, 2);
    assert.equal(new Set(four.map((b) => b.y)).size, 2);
    assert.ok(four.every((b) => Math.abs(b.w - four[0].w) <= 1 && Math.abs(b.h - four[0].h) <= 1), JSON.stringify(four));

    await chooseLayout(page, 3);
    const three = await boxes();
    assert.equal(three.length, 3);
    // Slot 1 spans both rows of the wider first column; 2 and 3 stack in the second.
    assert.ok(three[0].w > three[1].w, JSON.stringify(three));
    assert.ok(Math.abs(three[0].h - (three[1].h + three[2].h + 8)) <= 2, JSON.stringify(three));
    assert.equal(three[1].x, three[2].x);
    assert.ok(three[2].y > three[1].y);

    await chooseLayout(page, 2);
    const two = await boxes();
    assert.equal(two.length, 2);
    assert.equal(two[0].y, two[1].y);
    assert.ok(Math.abs(two[0].w - two[1].w) <= 1 && two[0].h >= grid.h - 20, JSON.stringify({ two, grid }));

    await chooseLayout(page, 1);
    const one = await boxes();
    assert.equal(one.length, 1);
    assert.ok(one[0].w >= grid.w - 20 && one[0].h >= grid.h - 20, JSON.stringify({ one, grid }));
    // Sources moved out of view keep their connections.
    assert.equal(await text(".status-pill"), "4/4 connected");
  });

  it("shows an RTSP source the core refuses as its card, with the core's words and the retry action", async () => {
    await chooseLayout(page, 2);
    await hoverOn(page, ".workspace-slot", 1);
    await clickOn(page, ".workspace-slot:nth-child(2) .stage-overlay-button", 2);
    await waitFor("the closed slot", async () => (await text(".status-pill")).endsWith("3/4 connected"));
    await pickSource(page, "Loading Dock");
    await slotSettled(page, 1, "failed", 25000);
    const card = await page.evaluate(() => {
      const slot = document.querySelectorAll(".workspace-slot")[1];
      return {
        stage: slot.querySelector(".preview-stage").className,
        title: slot.querySelector(".preview-surface h2")?.textContent,
        detail: slot.querySelector(".preview-error-detail")?.textContent,
        actions: [...slot.querySelectorAll(".preview-actions button")].map((b) => b.textContent),
      };
    });
    assert.match(card.stage, /preview-stage-failed preview-stage-rtsp_timeout/);
    assert.equal(card.title, "RTSP Connection Timed Out");
    assert.equal(card.detail, "RTSP URLs must start with rtsp:// in the current scaffold.");
    assert.deepEqual(card.actions, ["Reconnect"]);
  });

  it("leaves the slots alone over the whole window in workspace full screen, and one slot in its own", async () => {
    const view = () =>
      page.evaluate(() => {
        const column = document.querySelector(".workspace-main-column").getBoundingClientRect();
        const stage = document.querySelector(".preview-stage-fullscreen")?.getBoundingClientRect();
        return {
          topbar: !!document.querySelector(".topbar"),
          sidebar: !!document.querySelector(".sidebar"),
          column: [column.width, column.height],
          fullscreenStage: stage ? [stage.width, stage.height] : null,
          viewport: [innerWidth, innerHeight],
        };
      });
    await clickOn(page, ".topbar-icon-button");
    const full = await waitFor("the workspace full screen", async () => {
      const shown = await view();
      return shown.topbar ? null : shown;
    });
    assert.equal(full.sidebar, false);
    assert.deepEqual(full.column, full.viewport);
    await page.keyboard.press("Escape");
    // Back in the window's own size, out of the window manager's full screen.
    await waitFor("the workspace back", async () => {
      const shown = await view();
      const windowFull = await page.evaluate(() => window.desktopBridge.window.isFullscreen());
      return shown.topbar && !windowFull && shown.viewport[0] === 1480;
    });

    await hoverOn(page, ".workspace-slot", 0);
    await clickOn(page, ".workspace-slot:nth-child(1) .stage-overlay-button", 1);
    const slot = await waitFor("the slot full screen", async () => (await view()).fullscreenStage && (await view())).catch(
      (error) => {
        const lines = app.stderr.split("\n").filter((line) => line.includes("preview/fullscreen"));
        throw new Error(`${error.message}\n${lines.join("\n")}`);
      },
    );
    assert.deepEqual(slot.fullscreenStage, slot.viewport);
    assert.ok(await page.evaluate(() => document.querySelectorAll(".workspace-slot")[0].querySelector(".preview-stage-fullscreen")));
    await page.keyboard.press("Escape");
    await waitFor("the slot back", async () => (await view()).fullscreenStage === null);
  });

  it("fits every English text of the views in its box, a running recording's controls included", async () => {
    await selectSlot(page, 0);
    await hoverOn(page, ".workspace-slot", 0);
    await clickOn(page, ".stage-action-button-record");
    await waitFor("the recording clock", () => text(".preview-hud-chip-recording"), { timeoutMs: 60000 });
    assert.match(await text(".stage-action-button-record"), /^Stop Recording \d{2}:\d{2}$/);
    const { overflowing, measured } = await settledSurvey();
    await clickOn(page, ".stage-action-button-record");
    // A stored recording takes seconds on a quiet machine and tens of seconds with every core busy.
    await waitFor("the saved recording", async () => !(await present(page, ".preview-hud-chip-recording")), { timeoutMs: 90000 });
    assert.deepEqual(overflowing, []);
    for (const name of ["topbar-button", "status-pill", "stage-action-label", "section-toggle", "preview-surface"]) {
      assert.ok(measured.includes(name), `${name} was measured`);
    }
  });

  it("puts the stage first at middle widths, under a top bar of two rows, the record button in view", async () => {
    await chooseLayout(page, 1);
    await checkMiddleWidths();
  });
});

// From 721 px to the width where the side panel fits beside the stage, the stage comes
// first under a top bar of at most two rows, and at 900 x 800 the record button is on
// screen without scrolling.
async function checkMiddleWidths() {
  const measure = () =>
    page.evaluate(() => {
      const top = (selector) => Math.round(document.querySelector(selector).getBoundingClientRect().top);
      // The parts of one row are centred on one line.
      const middle = (selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return Math.round(box.top + box.height / 2);
      };
      const record = document.querySelector(".workspace-slot .stage-action-button-record")?.getBoundingClientRect();
      return {
        width: innerWidth,
        barRows: new Set([".topbar-left", ".topbar-center", ".topbar-right"].map(middle)).size,
        stageFirst: top(".workspace-main-column") < top(".sidebar"),
        record: record && {
          inside: record.top >= 0 && record.left >= 0 && record.bottom <= innerHeight && record.right <= innerWidth,
          box: [record.left, record.top, record.right, record.bottom].map(Math.round),
        },
      };
    });
  try {
    for (const width of [721, 900, 1100]) {
      await page.setViewportSize({ width, height: 800 });
      await page.evaluate(() => document.querySelector(".app-frame").scrollTo(0, 0));
      const shown = await waitFor(`the layout at ${width} px`, async () => {
        const m = await measure();
        return m.width === width && m.record ? m : null;
      });
      assert.equal(shown.stageFirst, true, `${width} px: the side panel comes first`);
      assert.ok(shown.barRows <= 2, `${width} px: the top bar has ${shown.barRows} rows`);
      if (width === 900) assert.equal(shown.record.inside, true, `the record button at ${shown.record.box} in 900 x 800`);
    }
  } finally {
    await page.setViewportSize({ width: 1480, height: 920 });
  }
}

// The zh-CN catalogue as the page holds it: each text, with {placeholders} as wildcards.
function catalogueTexts() {
  const source = fs.readFileSync(path.resolve(here, "../../../ui/src/i18n/zh-CN.ts"), "utf8");
  const texts = [];
  for (const match of source.matchAll(/^\s*"[^"]+":\s*("(?:[^"\\]|\\.)*"),?$/gm)) texts.push(JSON.parse(match[1]));
  return texts;
}

// Texts the views compose from numbers and names rather than from the catalogue.
const composed = [
  /^\d+%$/,
  /^[1-4]$/,
  /^\d+ × \d+( \(原始\))?$/,
  /^\d+(\.\d+)? FPS( \(原始\))?$/,
  /^~\d+(\.\d)?$/,
  /^\d{2,}:\d{2}$/,
];

describe("the views in Chinese", () => {
  before(async () => {
    await invoke(page, "update_app_settings", { patch: { locale: "zh-CN" } });
    await page.reload();
    await page.waitForFunction(() => document.querySelector(".status-pill")?.textContent === "无预览");
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    await chooseLayout(page, 3);
    await pickSource(page, "Loading Dock");
    await slotSettled(page, 1, "failed", 25000);
  });

  function assertFromCatalogue(found) {
    const catalogue = catalogueTexts();
    const patterns = catalogue.map(
      (t) => new RegExp(`^${t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/\\\{[A-Za-z0-9_]+\\\}/g, ".+")}$`),
    );
    const known = (t) => catalogue.includes(t) || composed.some((re) => re.test(t)) || patterns.some((re) => re.test(t));
    // The status pill joins a state and the count with " · ".
    const strangers = found.filter(({ text: t }) => !t.split(" · ").every(known));
    assert.deepEqual(strangers, []);
  }

  it("takes every text of the workspace from the catalogue and fits it in its box", async () => {
    const { found, overflowing } = await settledSurvey();
    assert.ok(found.some((f) => f.text.includes("已连接 1/4")), JSON.stringify(found.slice(0, 5)));
    assert.ok(found.some((f) => f.text === "RTSP 连接超时"));
    assertFromCatalogue(found);
    assert.deepEqual(overflowing, []);
  });

  it("does the same for the live slot's controls, the open picker and the delete confirmation", async () => {
    await hoverOn(page, ".workspace-slot", 0);
    await clickOn(page, "#source-trigger");
    await hoverOn(page, ".topbar-source-row-saved .topbar-source-item");
    let { found, overflowing } = await settledSurvey();
    assert.ok(found.some((f) => f.text === "已保存的视频流"));
    assertFromCatalogue(found);
    assert.deepEqual(overflowing, []);

    await clickOn(page, ".topbar-source-delete");
    await waitFor("the confirmation", () => present(page, ".modal-panel-media-confirm"));
    ({ found, overflowing } = await settledSurvey());
    assert.ok(found.some((f) => f.text === "删除已保存的视频流"));
    assertFromCatalogue(found);
    assert.deepEqual(overflowing, []);
    await clickOn(page, ".modal-footer .button-secondary");
    await waitFor("the closed confirmation", async () => !(await present(page, ".modal-panel-media-confirm")));
  });

  it("puts the stage first at middle widths in Chinese too", async () => {
    await chooseLayout(page, 1);
    await checkMiddleWidths();
  });

  it("deletes a saved stream once confirmed", async () => {
    const savedNames = () =>
      page.evaluate(() => [...document.querySelectorAll(".topbar-source-row-saved")].map((row) => row.textContent));
    await clickOn(page, "#source-trigger");
    const names = await savedNames();
    assert.ok(names.includes("Yard Camera"), names.join());
    await hoverOn(page, ".topbar-source-row-saved .topbar-source-item", names.indexOf("Yard Camera"));
    await clickOn(page, ".topbar-source-delete", names.indexOf("Yard Camera"));
    await clickOn(page, ".modal-footer .button-danger");
    await waitFor("the closed confirmation", async () => !(await present(page, ".modal-panel-media-confirm")));
    const history = await invoke(page, "list_rtsp_history");
    assert.deepEqual(history.value.map((entry) => entry.sourceId).sort(), ["rtsp-dock", "rtsp-door"]);
    await clickOn(page, "#source-trigger");
    assert.ok(!(await savedNames()).includes("Yard Camera"));
    await clickOn(page, "#source-trigger");
  });

  it("shows a failed start-up listing as the alert strip, inside its box", async () => {
    writeFakeCameras(cameras, [], { listError: "the camera library is not answering" });
    try {
      await page.reload();
      await waitFor("the alert strip", () => present(page, ".alert-strip"));
      // The stored settings come with the same start-up load that failed, so the page
      // speaks the system's language (English here).
      assert.equal(await text(".alert-strip-title"), "Initialization Warning");
      assert.ok(await text(".alert-strip-text"));
      const { overflowing } = await settledSurvey();
      assert.deepEqual(overflowing, []);
    } finally {
      writeFakeCameras(cameras, [benchScope, otoscope]);
    }
  });
});
