// The workspace's capture side in the real window, driven as a user drives it: the fake
// core camera "Bench Scope" picked in the top bar (Chromium's fake camera behind it),
// snapshots and recordings by the capture key, the settings shortcut, the byte budget
// that ends a recording by itself, a stop the core refuses and its retry, and the page
// recorder's very short recordings. The one-minute duration limit has a file of its own.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "../lib/app.js";
import { clickOn, pickSource, slotSettled } from "../lib/views.js";
import { buildHarness } from "../../../ui/browser-tests/support.mjs";
import { watchToasts } from "./dialogs_window.js";
import { inWindow } from "./gallery_window.js";
import {
  forgetCommands,
  tapKey,
  holdKeyUntilToast,
  launchWithBenchScope,
  recordingShows,
  magic,
  mediaFiles,
  mediaFolder,
  newFiles,
  readMedia,
  recordCommands,
  sentCommands,
  toast,
  waitForToast,
} from "./workspace_window.js";

const bucket = "Bench Scope";
let work;
let app;
let page;
let ui;

before(async () => {
  ({ work, app } = await launchWithBenchScope("tarnivell-workspace-capture-"));
  page = app.page;
  ui = inWindow(page);
  await recordCommands(page);
});

after(async () => {
  await app?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function startRecordingByKey() {
  return holdKeyUntilToast(page, "Space", "Recording started.");
}

// Where the log of toasts shown ends now (see watchToasts).
async function toastsSoFar() {
  await watchToasts(page);
  return page.evaluate(() => window.__toastsShown.length);
}

// The first toast shown since `from` that `fits` (a text or a list of texts it is not),
// found in the log of toasts shown, which stays after the toast has gone.
function toastSince(from, what, fits) {
  return waitFor(
    what,
    () =>
      page.evaluate(
        ([at, want]) =>
          window.__toastsShown
            .slice(at)
            .find((t) => (typeof want === "string" ? t === want : !want.includes(t))) ?? null,
        [from, fits],
      ),
    { timeoutMs: 60000 },
  );
}

// The answer to a stop the core refused: its toast, not the start's or the save's.
function refusedToast(from) {
  return toastSince(from, "the failure's toast", ["Recording started.", "Recording saved to your media folder."]);
}

// The page sends a stop once its recorder has delivered data, which a busy machine's
// encoder can take seconds to make, and the page waits for it up to 20 s.
function stopSent() {
  return waitFor("the refused stop", async () => (await sentCommands(page, "stop_recording")).length === 1, { timeoutMs: 60000 });
}

describe("capturing the fake camera from the workspace", () => {
  it("picking Bench Scope opens it in the page: open_uvc_source with its id and no start_preview", async () => {
    await pickSource(page, "Bench Scope");
    await slotSettled(page, 0, "live");
    assert.deepEqual(await sentCommands(page, "open_uvc_source"), [{ sourceId: "uvc:index:0" }]);
    assert.deepEqual(await sentCommands(page, "start_preview"), []);
    assert.equal(await page.evaluate(() => document.querySelector(".workspace-slot video")?.srcObject?.active), true);
  });

  it("a short press of Space stores one snapshot and shows its toast", async () => {
    const before = mediaFiles(app, bucket);
    await tapKey(page, "Space");
    await waitForToast(page, "Snapshot saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".jpg"]);
    assert.equal(added.length, 1);
    assert.ok(magic.jpeg(readMedia(app, bucket, added[0])));
    assert.deepEqual((await sentCommands(page, "take_snapshot")).map((a) => a.options), [{ format: "jpg" }]);
  });

  it("with PNG chosen in the settings (opened by Ctrl+,) a PNG is stored under a .png name", async () => {
    await page.keyboard.press("Control+Comma");
    await ui.present("#settings-snapshot-format");
    await ui.choose("#settings-snapshot-format", "png");
    await ui.press(".modal-footer button", "Save");
    await ui.absent("#settings-snapshot-format");
    const before = mediaFiles(app, bucket);
    // The core creates the file under its name and then writes it: this snapshot's toast,
    // shown once the core answered, says it is whole. The JPEG's toast has the same text,
    // so it is let go first: the PNG's is then a toast of its own in the log.
    await waitFor("the JPEG's toast gone", async () => (await toast(page)) === null);
    const from = await toastsSoFar();
    await tapKey(page, "Space");
    await toastSince(from, "the PNG snapshot's toast", "Snapshot saved to your media folder.");
    const [added] = await newFiles(app, bucket, before, [".png"]);
    assert.ok(magic.png(readMedia(app, bucket, added)), "PNG bytes under the .png name");
    assert.deepEqual((await sentCommands(page, "take_snapshot")).at(-1).options, { format: "png" });
  });

  it("Space held 600 ms starts a recording, and the next press stores a .webm with its poster", async () => {
    const before = mediaFiles(app, bucket);
    await startRecordingByKey();
    // No snapshot follows the long press's release.
    assert.equal((await sentCommands(page, "take_snapshot")).length, 2);
    await recordingShows(page, "00:01");
    await page.keyboard.press("Space");
    await waitForToast(page, "Recording saved to your media folder.");
    const added = await newFiles(app, bucket, before, [".webm", ".poster.jpg"]);
    const video = added.find((name) => name.endsWith(".webm"));
    assert.ok(magic.webm(readMedia(app, bucket, video)));
    assert.ok(magic.jpeg(readMedia(app, bucket, added.find((name) => name.endsWith(".poster.jpg")))));
  });

  it("a stop the core refuses keeps the recording, and the next toggle stores it under the same id", async () => {
    const folder = mediaFolder(app, bucket);
    const aside = `${folder}.aside`;
    await startRecordingByKey();
    await recordingShows(page, "00:01");
    // Where the bucket folder should be there is a file: the core cannot store anything.
    fs.renameSync(folder, aside);
    fs.writeFileSync(folder, "in the way");
    await forgetCommands(page);
    const from = await toastsSoFar();
    try {
      await page.keyboard.press("Space");
      await stopSent();
      await refusedToast(from);
    } finally {
      fs.rmSync(folder);
      fs.renameSync(aside, folder);
    }
    const before = mediaFiles(app, bucket);
    await clickOn(page, ".stage-action-button-record");
    await waitForToast(page, "Recording saved to your media folder.");
    await newFiles(app, bucket, before, [".webm"]);
    const stops = await sentCommands(page, "stop_recording");
    assert.equal(stops.length, 2);
    assert.equal(stops[1].recordingId, stops[0].recordingId);
    assert.deepEqual(await sentCommands(page, "start_recording"), []);
  });

  it("a refused recording is stored on retry also after its camera's session was closed", async () => {
    const folder = mediaFolder(app, bucket);
    const aside = `${folder}.aside`;
    await startRecordingByKey();
    await recordingShows(page, "00:01");
    fs.renameSync(folder, aside);
    fs.writeFileSync(folder, "in the way");
    await forgetCommands(page);
    const from = await toastsSoFar();
    try {
      await page.keyboard.press("Space");
      await stopSent();
      await refusedToast(from);
      await clickOn(page, '.workspace-slot .stage-overlay-button[title="Close"]');
      await waitFor("the session closed", async () => (await sentCommands(page, "close_source")).length === 1);
    } finally {
      fs.rmSync(folder);
      fs.renameSync(aside, folder);
    }
    const before = mediaFiles(app, bucket);
    // No camera is open: the held capture key hands the kept recording over again.
    await holdKeyUntilToast(page, "Space", "Recording saved to your media folder.");
    await newFiles(app, bucket, before, [".webm"]);
    const stops = await sentCommands(page, "stop_recording");
    assert.deepEqual(stops.map((s) => s.recordingId), [stops[0].recordingId, stops[0].recordingId]);
    await clickOn(page, ".workspace-slot .preview-actions button");
    await slotSettled(page, 0, "live");
  });
});

describe("the page recorder in the window", () => {
  before(async () => {
    const harness = path.join(work, "harness");
    await buildHarness(harness);
    const assets = path.join(harness, "assets");
    const script = fs.readdirSync(assets).find((name) => name.endsWith(".js"));
    await page.addScriptTag({ content: fs.readFileSync(path.join(assets, script), "utf8"), type: "module" });
    await page.waitForFunction(() => window.harness?.ready === true);
  });

  it("stores recordings of 0.4 s, one right after another, each with its data", async () => {
    const results = await page.evaluate(async () => {
      const { capture } = window.harness;
      const source = { id: "uvc:index:0", type: "uvc", name: "Bench Scope", connected: true, supportsPreview: true, supportsSnapshot: true, supportsRecording: true };
      const { stream } = await capture.openBrowserPreview(source, "harness");
      const out = [];
      for (let i = 0; i < 5; i += 1) {
        const beforeStart = performance.now();
        const recorder = capture.startBrowserRecorder(stream);
        await new Promise((resolve) => setTimeout(resolve, 400));
        try {
          const stopped = recorder.stop();
          // Rounded up to one second, longer only as far as the timer ran late.
          const most = Math.max(1, Math.round((performance.now() - beforeStart) / 1000));
          const done = await stopped;
          const durationOk = done.durationSec >= 1 && done.durationSec <= most;
          out.push({ ok: true, durationOk, bytes: recorder.recordedBytes(), webm: done.dataBase64.startsWith("GkXf") });
        } catch (error) {
          out.push({ ok: false, message: error.message });
        }
      }
      capture.stopMediaStream(stream);
      return out;
    });
    for (const result of results) assert.deepEqual({ ...result, bytes: result.bytes > 0 }, { ok: true, durationOk: true, bytes: true, webm: true });
  });

  it("describes a camera constraint it cannot meet by name, message and constraint", async () => {
    const seen = await page.evaluate(async () => {
      const failure = await navigator.mediaDevices.getUserMedia({ video: { width: { exact: 12345 } } }).then(
        (stream) => {
          stream.getTracks().forEach((track) => track.stop());
          return null;
        },
        (error) => error,
      );
      return { isError: failure instanceof Error, name: failure?.name, text: window.harness.capture.describeCameraFailure(failure) };
    });
    assert.equal(seen.name, "OverconstrainedError");
    assert.match(seen.text, /^OverconstrainedError: .*\(constraint: width\)$/);
  });
});

describe("closing and opening the slot's camera again", () => {
  it("the close action ends the page's camera and the core session; a double press on Open Source opens one", async () => {
    await forgetCommands(page);
    await page.evaluate(() => {
      const close = [...document.querySelectorAll(".workspace-slot .stage-overlay-button")].find((b) => b.title === "Close");
      close.click();
    });
    await ui.present(".workspace-slot .preview-actions button");
    assert.deepEqual((await sentCommands(page, "close_source")).length, 1);
    // A page preview has no core preview to stop.
    assert.deepEqual(await sentCommands(page, "stop_preview"), []);
    assert.equal(await page.evaluate(() => document.querySelector(".workspace-slot video")), null);
    // Two presses in one go, quicker than the card can change.
    await page.evaluate(() => {
      const open = [...document.querySelectorAll(".workspace-slot .preview-actions button")].find((b) => b.textContent === "Open Source");
      open.click();
      open.click();
    });
    await slotSettled(page, 0, "live");
    assert.deepEqual(await sentCommands(page, "open_uvc_source"), [{ sourceId: "uvc:index:0" }]);
  });
});
