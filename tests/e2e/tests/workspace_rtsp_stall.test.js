// An RTSP camera whose stream pauses while it is watched and recorded, in the real window
// against the loopback RTSP server. Real cameras pause: a server that serves one media to
// every client holds the first client's stream about 3 s when a second one joins (as the
// recorder's own connection does), and a server stopped with SIGSTOP keeps its
// connections open while nothing more comes. A pause shorter than the relay's bound
// changes nothing; a camera silent for longer leaves the connected count with the
// network camera's card, its recording is ended by its own connection's loss and
// stored, and its picture comes back by itself once it sends again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { mediaSeconds } from "../lib/peers.js";
import { recordingShows, recordShownStates, rtspFailureWindow, shownStates, waitForToast } from "./workspace_window.js";

const lostToast = "The camera stopped sending pictures, so the recording was stopped and saved to your media folder.";

// The slot shows the camera's moving picture.
const shown = (rig) =>
  rig.page.evaluate(() => {
    const stage = document.querySelector(".workspace-slot .preview-stage");
    const image = stage?.querySelector(".preview-live-frame:not(.preview-live-frame-pending) .preview-live-image");
    return Boolean(stage?.classList.contains("preview-stage-ready")) && (image?.naturalWidth ?? 0) > 0;
  });

async function connectAndShow(rig) {
  await rig.connect(rig.server.url, "admin", "secret");
  // A connect that never ends says what the core was doing meanwhile.
  await rig.ui.absent(".modal-panel-rtsp").catch((error) => {
    throw new Error(`${error.message}\nthe core's log:\n${logTail(rig, /\[(preview|camera|debug|recorder)\]/)}`);
  });
  await waitFor("the camera's picture", () => shown(rig), { timeoutMs: 30000 });
  assert.match(await rig.pill(), /1\/4 connected/);
}

// Starts a recording and gives the moment the core's recording began (its log line):
// a machine with every core busy takes a while to hand the press to the core, so a
// camera's pause is measured against what the core recorded.
async function startRecording(rig) {
  const from = rig.app.stderr.length;
  const began = waitFor(
    "the core's recording start",
    () => (rig.app.stderr.slice(from).includes("[recorder] starting RTSP recording") ? Date.now() : null),
    { timeoutMs: 60000, intervalMs: 20 },
  );
  await rig.ui.press(".workspace-slot .stage-action-button-record", "Start Recording");
  await waitForToast(rig.page, "Recording started.");
  return began;
}

// A file copied from the camera begins at a key frame: the loopback camera sends one a second.
const keyFrameSec = 1;

async function recentVideos(rig) {
  const listed = await invoke(rig.page, "list_recent_media", {});
  assert.ok(listed.ok, JSON.stringify(listed.error));
  return listed.value.filter((item) => item.mediaType === "video");
}

// The video stored since `before` (the paths listed then), with its length as ffprobe reads it.
async function storedVideo(rig, before) {
  const added = await waitFor(
    "the stored recording in the list",
    async () => (await recentVideos(rig)).find((item) => !before.includes(item.path)) ?? null,
    { timeoutMs: 30000 },
  );
  return { ...added, seconds: mediaSeconds(added.path) };
}

// What the page showed from `recordShownStates` on: never a lost camera, always counted.
async function neverLost(rig) {
  const states = await shownStates(rig.page);
  const lost = states.stages.filter((stages) => !stages.includes("preview-stage-ready"));
  assert.deepEqual(lost, [], `the slot left its picture: ${states.stages.join(" / ")}`);
  const uncounted = states.pill.filter((pill) => !/1\/4 connected/i.test(pill));
  assert.deepEqual(uncounted, [], `the pill: ${states.pill.join(" / ")}`);
}

function logTail(rig, pattern) {
  return rig.app.stderr
    .split("\n")
    .filter((line) => pattern.test(line))
    .slice(-30)
    .join("\n");
}

describe("a camera that serves one media to all its clients", () => {
  let rig;
  before(async () => (rig = await rtspFailureWindow({ shared: true })));
  after(async () => rig?.close());

  it("recorded 15 s: its preview's pause when the recorder joins ends nothing, and 14 s or more are stored", async () => {
    await connectAndShow(rig);
    const before = (await recentVideos(rig)).map((item) => item.path);
    await recordShownStates(rig.page);
    const start = Date.now();
    const began = await startRecording(rig);
    await recordingShows(rig.page, "00:15", 60000);
    await neverLost(rig);
    const pressed = Date.now();
    await rig.ui.press(".workspace-slot .stage-action-button-record");
    await waitForToast(rig.page, "Recording saved to your media folder.");
    const stored = await storedVideo(rig, before);
    const recorded = (pressed - began) / 1000;
    const held = (pressed - start) / 1000;
    console.log(
      `[shared] clock 00:15, ${held.toFixed(2)} s from press to press, the core recorded ${recorded.toFixed(2)} s, stored ${stored.seconds} s`,
    );
    // A user who pressed Stop once the clock read 00:15 has a file of 14 s or more.
    assert.ok(stored.seconds >= 14, `stored ${stored.seconds} s of ${held} s from press to press`);
    await neverLost(rig);
    assert.doesNotMatch(logTail(rig, /relay stalled/), /stalled/);
  });
});

describe("a camera that stops sending while it is watched and recorded", () => {
  let rig;
  before(async () => (rig = await rtspFailureWindow()));
  after(async () => {
    if (rig?.server.child.exitCode === null) rig.server.child.kill("SIGCONT");
    await rig?.close();
  });

  it("paused 3 s and resumed changes nothing, and the file covers the whole recording", async () => {
    await connectAndShow(rig);
    const before = (await recentVideos(rig)).map((item) => item.path);
    const began = await startRecording(rig);
    await recordingShows(rig.page, "00:03");
    await recordShownStates(rig.page);
    rig.server.child.kill("SIGSTOP");
    await recordingShows(rig.page, "00:06");
    rig.server.child.kill("SIGCONT");
    // Past the relay's bound after the pause began, and the picture moves again.
    await recordingShows(rig.page, "00:13");
    await waitFor("the picture", () => shown(rig), { timeoutMs: 10000 });
    await neverLost(rig);
    const clock = await rig.ui.text(".workspace-slot .stage-action-clock");
    const pressed = Date.now();
    await rig.ui.press(".workspace-slot .stage-action-button-record");
    await waitForToast(rig.page, "Recording saved to your media folder.");
    const stored = await storedVideo(rig, before);
    const recorded = (pressed - began) / 1000;
    console.log(`[pause] clock ${clock.trim()}, the core recorded ${recorded.toFixed(2)} s, stored ${stored.seconds} s`);
    assert.ok(stored.seconds >= recorded - keyFrameSec, `stored ${stored.seconds} s of ${recorded} s`);
  });

  it("paused for good leaves the count with the network camera's card, its recording is stored and said, and its picture comes back by itself", async () => {
    if (!(await shown(rig))) await connectAndShow(rig);
    const before = (await recentVideos(rig)).map((item) => item.path);
    const began = await startRecording(rig);
    await recordingShows(rig.page, "00:03");
    rig.server.child.kill("SIGSTOP");
    const stopped = Date.now();

    await waitFor("the lost slot", async () => (await rig.slotStage()).includes("preview-stage-rtsp_connection_failed"), {
      timeoutMs: 20000,
    });
    const lostAfter = Date.now() - stopped;
    console.log(`[stall] out of the count after ${lostAfter} ms`);
    // A camera's short pause is no loss; a longer silence is, well before ffmpeg's own 10 s.
    assert.ok(lostAfter >= 5000 && lostAfter <= 10500, `lost after ${lostAfter} ms\n${logTail(rig, /relay|preview\/|recorder/)}`);
    assert.doesNotMatch(await rig.pill(), /\/4 connected/);
    assert.equal(await rig.ui.text(".workspace-slot .surface-title"), "RTSP Camera Unreachable");
    assert.equal(
      await rig.ui.text(".workspace-slot .preview-error-message"),
      "The camera stopped sending pictures. The picture comes back by itself when it sends again; check that it is powered and on the network.",
    );
    assert.doesNotMatch(await rig.ui.text(".workspace-slot .preview-surface"), /replugged|Reconnect the device/);

    // The recorder's own connection times out: its stop stores what was recorded.
    await waitForToast(rig.page, lostToast);
    console.log(`[stall] recording stored after ${Date.now() - stopped} ms`);
    const stored = await storedVideo(rig, before);
    const recorded = (stopped - began) / 1000;
    console.log(`[stall] the core recorded ${recorded.toFixed(2)} s until the camera stopped, stored ${stored.seconds} s`);
    // What came until the camera stopped, and nothing of the silence after it.
    assert.ok(stored.seconds >= recorded - keyFrameSec && stored.seconds <= recorded + keyFrameSec, `stored ${stored.seconds} s of ${recorded} s`);
    assert.match(logTail(rig, /\[recorder\]/), /RTSP recording worker ended before its stop/);
    await waitFor("the record button at rest", async () => {
      const label = await rig.page.evaluate(() => document.querySelector(".stage-action-button-record")?.textContent ?? "");
      return !/Stop Recording/.test(label);
    });

    rig.server.child.kill("SIGCONT");
    const resumed = Date.now();
    await waitFor("the picture back by itself", () => shown(rig), { timeoutMs: 20000 });
    const backAfter = Date.now() - resumed;
    console.log(`[stall] picture back after ${backAfter} ms`);
    assert.ok(backAfter <= 5000, `back after ${backAfter} ms`);
    await waitFor("counted again", async () => /1\/4 connected/.test(await rig.pill()), { timeoutMs: 5000 });
  });
});
