// A recording belongs to its slot's camera, in the real window with real mouse events:
// a network camera connected again stores its recording first, a source picked into
// another slot whose network camera failed leaves it recording,
// and a camera unplugged while it records in a slot that is not current has its
// recording stopped, stored and said at once, in English and in Chinese. A file of its
// own beside workspace_slots, whose cases build on each other's slots.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { benchScope, launchWithFakeCameras, mediaSeconds, startRtspServer, writeFakeCameras } from "../lib/peers.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { chooseLayout, clickOn, hoverOn, pickSource, selectSlot, slotSettled } from "../lib/views.js";
import { inWindow } from "./gallery_window.js";
import {
  connectRtspFromDialog,
  mediaFiles,
  mediaFolder,
  newFiles,
  recordCommands,
  recordingShows,
  sentCommands,
  waitForToast,
} from "./workspace_window.js";

const scope = { ...benchScope, name: "Bench Scope", index: 0 };
const otoscope = { ...benchScope, name: "Ear Otoscope", index: 1 };

let work;
let cameras;
let server;
let app;
let page;
let ui;

before(async () => {
  server = await startRtspServer();
  ({ work, cameras, app } = await launchWithFakeCameras("tarnivell-slots-recording-", [scope, otoscope]));
  page = app.page;
  ui = inWindow(page);
  await recordCommands(page);
});

after(async () => {
  await app?.close();
  await server?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Each slot's record button as it is named.
const recordButtons = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map((slot) => {
      const button = slot.querySelector(".stage-action-button-record");
      return button ? (button.getAttribute("aria-label") ?? button.querySelector(".stage-action-label")?.title ?? null) : null;
    }),
  );
const slotNames = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map((slot) => slot.querySelector(".preview-source-chip")?.textContent ?? null),
  );
// Which slots show a recording's clock or its chip.
const clocksShown = () =>
  page.evaluate(() =>
    [...document.querySelectorAll(".workspace-slot")].map(
      (slot) => slot.querySelector(".stage-action-clock") !== null || slot.querySelector(".preview-hud-chip-recording") !== null,
    ),
  );

async function pressRecord(index) {
  await hoverOn(page, ".workspace-slot .preview-stage", index);
  await clickOn(page, ".workspace-slot .stage-action-button-record", index);
}

describe("a recording belongs to its slot", () => {
  it("connecting a recording network camera's address again stores its recording before the new session", async () => {
    await connectRtspFromDialog(page, ui, server.url);
    await slotSettled(page, 0, "live", 30000);
    const listedBefore = (await invoke(page, "list_recent_media", { limit: 10 })).value.map((item) => item.path);
    await pressRecord(0);
    await waitForToast(page, "Recording started.");
    await recordingShows(page, "00:03");
    await connectRtspFromDialog(page, ui, server.url);
    await waitForToast(page, "Recording saved to your media folder.");
    await slotSettled(page, 0, "live", 30000);
    const listed = (await invoke(page, "list_recent_media", { limit: 10 })).value;
    assert.ok(listed.some((item) => !listedBefore.includes(item.path) && item.mediaType === "video"), JSON.stringify(listed));
    assert.deepEqual(await clocksShown(), [false]);
    assert.deepEqual(await recordButtons(), ["Start Recording"]);
  });

  it("picking a camera into a slot whose network camera failed leaves the other slot recording, stored at its stop", async () => {
    await chooseLayout(page, 2);
    // The wider layout makes its new slot active.
    await selectSlot(page, 0);
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    await selectSlot(page, 1);
    await connectRtspFromDialog(page, ui, server.url);
    await slotSettled(page, 1, "live", 30000);
    // The camera's server goes away: slot 2 shows its failure card, with no session.
    await server.stop();
    await slotSettled(page, 1, "failed", 60000);

    await selectSlot(page, 0);
    const stopsBefore = (await sentCommands(page, "stop_recording")).length;
    const before = mediaFiles(app, "Bench Scope");
    const pressedStart = Date.now();
    await pressRecord(0);
    await waitForToast(page, "Recording started.");
    const started = Date.now();

    await selectSlot(page, 1);
    await pickSource(page, "Ear Otoscope");
    await slotSettled(page, 1, "live");
    assert.deepEqual(await slotNames(), ["Bench Scope", "Ear Otoscope"]);
    await recordingShows(page, "00:04");
    assert.equal((await recordButtons())[0], "Stop Recording");
    assert.deepEqual(await clocksShown(), [true, false]);
    assert.equal((await sentCommands(page, "stop_recording")).length, stopsBefore);

    const pressedStop = Date.now();
    await pressRecord(0);
    await waitForToast(page, "Recording saved to your media folder.");
    const stopped = Date.now();
    const [video] = (await newFiles(app, "Bench Scope", before, [".webm"])).filter((name) => name.endsWith(".webm"));
    const seconds = mediaSeconds(path.join(mediaFolder(app, "Bench Scope"), video));
    // As long as the presses say: from the start's toast to the stop's press at least,
    // from the start's press to the stop's toast at most.
    const least = (pressedStop - started) / 1000 - 1;
    const most = (stopped - pressedStart) / 1000 + 1;
    assert.ok(seconds >= least && seconds <= most, `stored ${seconds} s, pressed for ${least + 1}-${most - 1} s`);
    assert.deepEqual(await recordButtons(), ["Start Recording", "Start Recording"]);
  });

  // The same unplug in either language: the toast names the camera and its recording.
  const languages = [
    {
      locale: "en-US",
      started: "Recording started.",
      unplugged: '"Ear Otoscope" was unplugged while recording. Recording saved to your media folder.',
      start: "Start Recording",
    },
    {
      locale: "zh-CN",
      started: "录像已开始。",
      unplugged: "“Ear Otoscope”在录像时被拔出。录像已保存到媒体文件夹。",
      start: null,
    },
  ];
  for (const language of languages) {
    it(`an unplugged camera recording in a slot not current is stopped, stored and said (${language.locale})`, async () => {
      if (language.locale !== "en-US") {
        await openSettingsByKey(page, ui);
        await ui.choose("#settings-locale", language.locale);
        await saveSettings(ui);
        await page.waitForFunction((lang) => document.documentElement.lang === lang, language.locale);
        // Plugged in again: it comes back into the slot it left.
        writeFakeCameras(cameras, [scope, otoscope]);
        await waitFor("Ear Otoscope back in slot 2", async () => (await slotNames())[1] === "Ear Otoscope", { timeoutMs: 20000 });
      }
      await slotSettled(page, 1, "live");
      await pressRecord(1);
      await waitForToast(page, language.started);
      await selectSlot(page, 0);
      await recordingShows(page, "00:03");
      assert.deepEqual(await clocksShown(), [false, true]);

      const before = mediaFiles(app, "Ear Otoscope");
      const listedBefore = (await invoke(page, "list_recent_media", { limit: 10 })).value.map((item) => item.path);
      writeFakeCameras(cameras, [scope]);
      // The source monitor lists the cameras every 3 s; the stop and the store follow.
      await waitForToast(page, language.unplugged, 15000);
      await newFiles(app, "Ear Otoscope", before, [".webm"], 5000);
      const listed = (await invoke(page, "list_recent_media", { limit: 10 })).value;
      assert.ok(
        listed.some((item) => !listedBefore.includes(item.path) && item.mediaType === "video" && item.sourceBucket === "Ear Otoscope"),
        JSON.stringify(listed),
      );
      // Neither its clock nor its stop stays anywhere.
      assert.deepEqual(await clocksShown(), [false, false]);
      if (language.start) assert.equal((await recordButtons())[0], language.start);
    });
  }
});
