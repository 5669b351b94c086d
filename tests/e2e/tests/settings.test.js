// The settings dialog in the real window: a shortcut conflict that saves nothing,
// settings saved and read back after a restart on the same HOME, the diagnostic export
// from the About tab, and feedback queued locally (no endpoint) and then sent to a
// loopback HTTP receiver (the second launch names it). Also the permission card's
// shortcut to the desktop's camera settings, which cannot be opened here.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "../lib/app.js";
import { benchScope, PEERS_DIR, recordArguments, writeFakeCameras } from "../lib/peers.js";
import { spawnOwned } from "../lib/owned.js";
import { saveSettings } from "../lib/settings.js";
import { inWindow } from "./gallery_window.js";
import { typeInto as typeIntoField, toastShown, watchToasts } from "./dialogs_window.js";

let work;
let home;
let app;
let ui;
let receiver;
const record = () => path.join(work, "feedback.requests");
const gioCalls = () => path.join(work, "gio.calls");
const settingsCalls = () => path.join(work, "gnome-control-center.calls");
const queueFile = () => path.join(home, ".local/share/Tarnivell/feedback-submissions.jsonl");

// The loopback receiver of tests/peers, printing its port on its first line.
function startReceiver() {
  const child = spawnOwned("/usr/bin/python3", [path.join(PEERS_DIR, "http_receiver.py"), "--record", record()], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.once("exit", (code) => reject(new Error(`http_receiver exited (${code})`)));
    child.stdout.on("data", (d) => {
      out += d.toString();
      if (out.includes("\n")) {
        child.removeAllListeners("exit");
        resolve({ child, port: Number(out.trim()) });
      }
    });
  });
}

async function launch(env = {}) {
  // gio and gnome-control-center are stubs first on PATH: revealing the diagnostic file
  // opens no real folder, and the camera settings fail to open as on a bare desktop.
  const bin = path.join(work, "bin");
  const cameras = path.join(work, "cameras.json");
  app = await launchApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH}`, TARNIVELL_CAMERA_BACKEND: "fake", TARNIVELL_FAKE_CAMERAS: cameras, ...env },
  });
  ui = inWindow(app.page);
  await app.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  await watchToasts(app.page);
}

async function restart(env) {
  await app.close();
  await launch(env);
}

const toast = (text) => toastShown(app.page, text, () => app.stderr);
const value = (selector) => app.page.evaluate((s) => document.querySelector(s).value, selector);
const alertText = () => ui.text(".modal-panel [role=alert]");

async function openSettings(tab) {
  await ui.press("button[title='Settings']");
  await ui.present(".modal-panel-settings");
  if (tab) await ui.press("[role=tab]", tab);
}

const typeInto = (selector, text) => typeIntoField(app.page, ui, selector, text);

// The fields the save case edits, as the core keeps them.
async function editedSettings() {
  const { value: saved } = await invoke(app.page, "get_app_settings");
  return {
    format: saved.defaultSnapshotFormat,
    seconds: saved.maxRecordingDurationSec,
    appearance: saved.appearance,
    capture: saved.shortcutBindings.capture,
    automation: [saved.recordingAutomation.enabled, saved.recordingAutomation.plannedDurationSec],
  };
}
const edited = { format: "png", seconds: 2700, appearance: "dark", capture: "N", automation: [true, 90] };

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-settings-"));
  home = makeHome();
  fs.mkdirSync(path.join(work, "bin"));
  fs.writeFileSync(
    path.join(work, "bin", "gio"),
    `#!/bin/sh\n${recordArguments(gioCalls())}\nexit 1\n`,
    { mode: 0o755 },
  );
  fs.writeFileSync(
    path.join(work, "bin", "gnome-control-center"),
    `#!/bin/sh\n${recordArguments(settingsCalls())}\nexit 1\n`,
    { mode: 0o755 },
  );
  writeFakeCameras(path.join(work, "cameras.json"), [benchScope], { permission: "denied" });
  await launch();
});

after(async () => {
  await app?.close();
  receiver?.child.stdin.end();
  if (home) fs.rmSync(home, { recursive: true, force: true });
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

describe("settings", () => {
  it("refuses two actions on one key, naming both, and saves nothing", async () => {
    await openSettings("Shortcuts");
    await ui.choose("#settings-shortcut-toggleCrosshair", "M");
    await ui.press(".modal-footer button", "Save");
    await waitFor("the conflict text", async () => (await alertText()) === "Toggle Mirror and Toggle Crosshair cannot use the same shortcut.");
    const saved = await invoke(app.page, "get_app_settings");
    assert.equal(saved.value.shortcutBindings.toggleCrosshair, "C");
    assert.equal(await ui.count(".modal-panel-settings"), 1);
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-settings");
  });

  it("saves the edited settings and applies them", async () => {
    await openSettings();
    await ui.choose("#settings-snapshot-format", "png");
    await ui.choose("#settings-appearance", "dark");
    await ui.press("[role=tab]", "Recording");
    await typeInto("#settings-max-recording", "45");
    await typeInto("#settings-planned-duration", "90");
    await ui.press("#settings-automation-enabled");
    await ui.press("[role=tab]", "Shortcuts");
    await ui.choose("#settings-shortcut-capture", "N");
    await saveSettings(ui);
    assert.deepEqual(await editedSettings(), edited);
    await app.page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
  });

  it("exports the diagnostic package from the About tab, probing only loopback streams", async () => {
    // A saved stream on a loopback port nobody listens on: its probe is refused at once.
    const entry = { sourceId: "manual-rtsp-1", displayName: "Loopback", url: "rtsp://127.0.0.1:9/none", auth: null, lastConnectedAt: "2026-01-01T00:00:00.000Z" };
    assert.equal((await invoke(app.page, "upsert_rtsp_history", { entry })).ok, true);
    await openSettings("About");
    await ui.press("button", "Export Diagnostics");
    await toast("Diagnostic package exported to your media folder.");
    const folder = path.join(home, "Pictures", "Tarnivell", "Diagnostics");
    const [file] = fs.readdirSync(folder);
    assert.match(file, /^tarnivell-diagnostic-\d+\.json$/);
    JSON.parse(fs.readFileSync(path.join(folder, file), "utf8"));
    // The file is shown (the stub gio fails, which the export ignores).
    await waitFor("the reveal", () => fs.existsSync(gioCalls()));
    assert.equal(fs.readFileSync(gioCalls(), "utf8"), `open\nfile://${folder}\n`);
    assert.equal(await alertText(), null);
    await ui.press(".modal-footer button", "Cancel");
  });

  it("shows only the Export control busy while the export runs", async () => {
    // A loopback camera that takes the connection and never answers holds the probe.
    const silent = net.createServer(() => {});
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const entry = {
      sourceId: "manual-rtsp-2",
      displayName: "Silent",
      url: `rtsp://127.0.0.1:${silent.address().port}/none`,
      auth: null,
      lastConnectedAt: "2026-01-01T00:00:00.000Z",
    };
    try {
      assert.equal((await invoke(app.page, "upsert_rtsp_history", { entry })).ok, true);
      await openSettings("About");
      await ui.press("button", "Export Diagnostics");
      const labels = () =>
        app.page.evaluate(() => [...document.querySelectorAll(".modal-panel-settings button")].map((b) => [b.textContent, b.getAttribute("aria-disabled")]));
      await waitFor("the export busy", async () => (await labels()).some(([text]) => text === "Loading..."));
      const busy = await labels();
      assert.deepEqual(busy.filter(([text]) => text === "Loading..."), [["Loading...", "true"]]);
      // The others wait, each under its own name.
      assert.deepEqual(busy.find(([text]) => text === "Save"), ["Save", "true"]);
      await toast("Diagnostic package exported to your media folder.");
      await waitFor("the export idle", async () => (await labels()).some(([text, disabled]) => text === "Export Diagnostics" && disabled === null));
      await ui.press(".modal-footer button", "Cancel");
    } finally {
      await invoke(app.page, "remove_rtsp_history", { sourceId: entry.sourceId });
      silent.close();
    }
  });

  it("queues feedback locally when no endpoint is configured, refusing a blank message", async () => {
    await openSettings("About");
    await ui.press("button", "Send Feedback");
    await ui.present(".modal-panel-feedback");
    // The settings dialog stays open behind it.
    assert.equal(await ui.count(".modal-panel-settings"), 1);
    await typeInto("#feedback-message", "   ");
    await ui.press(".modal-footer button", "Submit Feedback");
    await waitFor("the required text", async () => (await alertText()) === "Please enter feedback before submitting.");
    assert.equal(fs.existsSync(queueFile()), false);
    await typeInto("#feedback-message", "The picture freezes after an hour.");
    await ui.choose("#feedback-type", "compatibility");
    await ui.press(".modal-footer button", "Submit Feedback");
    await toast("Feedback saved locally because the website feedback service is unavailable right now.");
    await ui.absent(".modal-panel-feedback");
    const lines = fs.readFileSync(queueFile(), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    assert.equal(lines.length, 1);
    assert.equal(JSON.stringify(lines[0]).includes("The picture freezes after an hour."), true);
    await ui.press(".modal-footer button", "Cancel");
    await ui.absent(".modal-panel-settings");
  });
});

describe("the camera settings shortcut", () => {
  it("says so when the desktop's camera settings cannot be opened", async () => {
    await ui.press("#source-trigger");
    await ui.press("[role=menuitemradio]", "Bench Scope");
    await ui.press(".preview-actions button", "Open Camera Settings");
    await toast("The camera settings could not be opened on this desktop. Open your system's camera or privacy settings yourself, then try again.");
    assert.equal(fs.readFileSync(settingsCalls(), "utf8"), "camera\n");
  });
});

describe("after a restart", () => {
  before(async () => {
    receiver = await startReceiver();
    await restart({ TARNIVELL_FEEDBACK_ENDPOINT: `http://127.0.0.1:${receiver.port}/feedback` });
  });

  it("reads the saved settings back", async () => {
    assert.deepEqual(await editedSettings(), edited);
    await app.page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");
    await openSettings();
    assert.deepEqual([await value("#settings-snapshot-format"), await value("#settings-appearance")], ["png", "dark"]);
    await ui.press("[role=tab]", "Recording");
    assert.equal(await value("#settings-max-recording"), "45");
    assert.equal(await app.page.evaluate(() => document.querySelector("#settings-automation-enabled").getAttribute("aria-checked")), "true");
    await ui.press("[role=tab]", "Shortcuts");
    assert.equal(await value("#settings-shortcut-capture"), "N");
  });

  it("sends feedback to the configured endpoint", async () => {
    await ui.press("[role=tab]", "About");
    await ui.press("button", "Send Feedback");
    await ui.present(".modal-panel-feedback");
    await typeInto("#feedback-message", "Sent over the loopback.");
    await typeInto("#feedback-contact", "me@example.com");
    await ui.press(".modal-footer button", "Submit Feedback");
    await toast("Feedback submitted. Thank you for helping improve Tarnivell.");
    const [request] = fs.readFileSync(record(), "utf8").trim().split("\n").map((line) => JSON.parse(line));
    assert.equal(request.method, "POST");
    assert.equal(request.path, "/feedback");
    const body = JSON.parse(request.body);
    assert.equal(JSON.stringify(body).includes("Sent over the loopback."), true);
    assert.equal(JSON.stringify(body).includes("me@example.com"), true);
    // The queue still holds only the first submission.
    assert.equal(fs.readFileSync(queueFile(), "utf8").trim().split("\n").length, 1);
  });
});
