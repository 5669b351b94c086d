// An RTSP camera killed while it is watched, in the real window against the loopback
// RTSP server: its slot turns failed and the pill stops counting it. Killed while it is
// recorded, its recording is not the preview's to end: the core's recording loses its
// own connection, and the page stops it through the stop, which stores and lists what
// was recorded and says why.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { invoke, waitFor } from "../lib/app.js";
import { mediaSeconds } from "../lib/peers.js";
import { openSettingsByKey, saveSettings } from "../lib/settings.js";
import { recordingShows, rtspFailureWindow, waitForToast } from "./workspace_window.js";

let rig;

before(async () => (rig = await rtspFailureWindow()));
after(async () => rig?.close());

async function videos() {
  const listed = await invoke(rig.page, "list_recent_media", {});
  assert.ok(listed.ok, JSON.stringify(listed.error));
  return listed.value.filter((item) => item.mediaType === "video");
}

describe("an RTSP camera that dies while it is watched", () => {
  it("a camera killed while it is recorded turns its slot failed, and its recording is stored and said, in Chinese too", async () => {
    await rig.connect(rig.server.url, "admin", "secret");
    await rig.ui.absent(".modal-panel-rtsp");
    await waitFor(
      "the camera's picture",
      () => rig.page.evaluate(() => (document.querySelector(".workspace-slot .preview-live-image")?.naturalWidth ?? 0) > 0),
      { timeoutMs: 30000 },
    );
    assert.match(await rig.pill(), /1\/4 connected/);
    const before = (await videos()).map((item) => item.path);
    await rig.ui.press(".workspace-slot .stage-action-button-record", "Start Recording");
    await waitForToast(rig.page, "Recording started.");
    await recordingShows(rig.page, "00:03");
    // The interface turns Chinese while it records.
    await openSettingsByKey(rig.page, rig.ui);
    await rig.ui.choose("#settings-locale", "zh-CN");
    await saveSettings(rig.ui);
    await rig.page.waitForFunction(() => document.documentElement.lang === "zh-CN");
    await rig.server.stop();
    // The core's capture says why: the port refuses now (or, on a machine too busy for
    // its 10 s wait, the time-out). When its answer takes longer than the page waits for
    // it, the slot first says the camera stopped sending, and then takes the reason.
    const why = /preview-stage-(rtsp_connection_failed|rtsp_timeout)/;
    await waitFor("the failed slot with its reason", async () => why.test(await rig.slotStage()), { timeoutMs: 30000 }).catch(
      async (error) => {
        const lines = rig.app.stderr.split("\n").filter((line) => /relay|capture|preview\/relay/.test(line));
        throw new Error(`${error.message}; the slot: ${await rig.slotStage()}\n${lines.slice(-20).join("\n")}`);
      },
    );
    assert.doesNotMatch(await rig.pill(), /\/4/);
    assert.equal(await rig.ui.text(".workspace-slot .surface-title"), "无法访问 RTSP 摄像头");

    await waitForToast(rig.page, "摄像头已停止发送画面，录像已停止并保存到媒体文件夹。");
    const stored = await waitFor("the recording in the list", async () => (await videos()).find((item) => !before.includes(item.path)) ?? null, {
      timeoutMs: 30000,
    });
    const seconds = mediaSeconds(stored.path);
    console.log(`[lost] stored ${seconds} s`);
    assert.ok(seconds >= 2, `stored ${seconds} s`);
    await waitFor("the slot failed with its reason", async () => /preview-stage-failed/.test(await rig.slotStage()));
  });
});
