// Workspace presets in the real window, with two loopback RTSP cameras (one open, one
// behind a user and password): a preset saved under the name given to the shell's
// prompt (answered by the dialog script), applied after a restart, exported to
// ~/Downloads without any password, deleted after the shell's confirmation, imported
// again, and imported on a fresh profile, where it brings back the same layout and
// sources. Files that are not preset files change nothing.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { inWindow } from "./gallery_window.js";
import { typeInto as typeIntoField, toastShown, watchToasts } from "./dialogs_window.js";

const password = "s3cret-Pw";
let work;
let home;
let freshHome;
let open;
let guarded;
let app;
let ui;
let exported;
const script = () => path.join(work, "dialogs.json");

async function launch(launchHome, answers) {
  fs.writeFileSync(script(), JSON.stringify(answers));
  app = await launchApp({ home: launchHome, env: { TARNIVELL_DIALOG_SCRIPT: script() } });
  ui = inWindow(app.page);
  await app.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  await watchToasts(app.page);
}

const typeInto = (selector, text) => typeIntoField(app.page, ui, selector, text);

const toast = (text) => toastShown(app.page, text, () => app.stderr);

async function connectThroughDialog(name, url) {
  await ui.press(".topbar-button", "Add RTSP");
  await ui.present(".modal-panel-rtsp");
  await typeInto("#rtsp-display-name", name);
  await typeInto("#rtsp-url", url);
  await ui.press(".modal-footer button", "Connect Stream");
  await ui.absent(".modal-panel-rtsp");
}

async function openWorkspaces() {
  if ((await ui.count(".modal-panel-settings")) === 0) await ui.press("button[title='Settings']");
  await ui.press("[role=tab]", "Workspaces");
}

async function importFile(file) {
  const chooser = app.page.waitForEvent("filechooser");
  await ui.press("button", "Import Presets");
  await (await chooser).setFiles(file);
}

const presetOptions = () =>
  app.page.evaluate(() => [...document.querySelector("#settings-preset").options].map((option) => option.textContent));

// What the workspace shows: the layout, each visible slot's source name, the active
// slot's picture from the relay.
const workspaceShown = () =>
  app.page.evaluate(() => ({
    layout: document.querySelector(".layout-button-active")?.textContent,
    slots: [...document.querySelectorAll(".workspace-slot")].map(
      (slot) => slot.querySelector(".preview-source-chip")?.textContent ?? null,
    ),
    live: document.querySelector(".workspace-slot-active .preview-live-image")?.getAttribute("src")?.startsWith("http://127.0.0.1:") ?? false,
  }));

const mirrored = () =>
  app.page.evaluate(
    () => [...document.querySelectorAll(".sidebar-toggle")].find((row) => row.textContent === "Mirror").querySelector("input").checked,
  );

async function appliesBench() {
  await openWorkspaces();
  const id = await app.page.evaluate(
    () => [...document.querySelector("#settings-preset").options].find((option) => option.textContent === "Bench").value,
  );
  // An import selects its first preset without applying it: choosing it again means
  // leaving it first, as a user would.
  if ((await app.page.evaluate(() => document.querySelector("#settings-preset").value)) === id) {
    await ui.choose("#settings-preset", "");
  }
  await ui.choose("#settings-preset", id);
  await toast('Workspace preset "Bench" applied.');
  await waitFor("the preset's workspace", async () => {
    const shown = await workspaceShown();
    return shown.layout === "2" && shown.live && shown.slots.join() === "Open Cam,Door";
  }, { timeoutMs: 30000 });
  assert.equal(await mirrored(), true);
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-presets-"));
  home = makeHome();
  open = await startRtspServer({ mount: "/open" });
  guarded = await startRtspServer({ auth: `viewer:${password}`, mount: "/guarded" });
  await launch(home, [{ kind: "prompt", answer: "Bench" }]);
});

after(async () => {
  await app?.close();
  await open?.stop();
  await guarded?.stop();
  for (const dir of [home, freshHome, work]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

describe("a preset of the workspace", () => {
  it("is saved under the name given to the shell's prompt", async () => {
    await connectThroughDialog("Open Cam", open.url);
    await connectThroughDialog("Door", guarded.url.replace("rtsp://", `rtsp://viewer:${password}@`));
    await ui.press(".layout-button", "2");
    await ui.press(".sidebar-toggle", "Mirror");
    await waitFor("the mirror on", mirrored);
    await openWorkspaces();
    await ui.press("button", "Save Current Workspace");
    await toast('Workspace preset "Bench" saved.');
    await app.logShows('[shell] dialog kind="prompt" message="Preset name" default="Workspace Preset" result="accepted" answer="Bench"');
    assert.deepEqual(await presetOptions(), ["No preset selected", "Bench"]);
    const state = fs.readFileSync(path.join(home, ".local/share/Tarnivell/storage-state.json"), "utf8");
    assert.equal(state.includes(password), false);
  });

  it("is exported to ~/Downloads without any password", async () => {
    await ui.press("button", "Export Presets");
    await toast("Exported 1 workspace presets.");
    const downloads = path.join(home, "Downloads");
    const name = await waitFor("the export file", () =>
      fs.existsSync(downloads) && fs.readdirSync(downloads).find((file) => /^tarnivell-workspace-presets-\d+\.json$/.test(file)),
    );
    exported = path.join(work, name);
    await waitFor("the whole file", () => fs.statSync(path.join(downloads, name)).size > 0);
    fs.copyFileSync(path.join(downloads, name), exported);
    const text = fs.readFileSync(exported, "utf8");
    assert.equal(text.includes(password), false);
    const file = JSON.parse(text);
    assert.deepEqual(Object.keys(file), ["schemaVersion", "exportedAt", "presets"]);
    assert.equal(file.schemaVersion, 1);
    const [preset] = file.presets;
    assert.equal(preset.name, "Bench");
    assert.deepEqual([preset.layoutMode, preset.mirrorEnabled], [2, true]);
    const door = preset.sourceProfiles.find((profile) => profile.displayName === "Door");
    assert.deepEqual([door.rtspUrl, door.rtspAuthUsername], [guarded.url, "viewer"]);
  });
});

describe("after a restart", () => {
  before(async () => {
    await app.close();
    await launch(home, [{ kind: "confirm", answer: true }]);
  });

  it("applies the preset: its layout, its sources, the active one connected", async () => {
    assert.equal((await workspaceShown()).layout, "1");
    assert.equal(await mirrored(), false);
    await appliesBench();
  });

  it("deletes it after the shell's confirmation", async () => {
    await ui.press("button", "Delete Selected Preset");
    await toast('Workspace preset "Bench" deleted.');
    await app.logShows('[shell] dialog kind="confirm" message="Delete workspace preset "Bench"?" result="accepted"');
    assert.deepEqual(await presetOptions(), ["No preset selected"]);
    assert.deepEqual((await invoke(app.page, "list_workspace_presets")).value, []);
  });

  it("imports the export again", async () => {
    await importFile(exported);
    await toast("Imported 1 workspace presets.");
    assert.deepEqual(await presetOptions(), ["No preset selected", "Bench"]);
    assert.equal((await invoke(app.page, "list_workspace_presets")).value[0].name, "Bench");
  });
});

describe("on a fresh profile", () => {
  before(async () => {
    await app.close();
    freshHome = makeHome();
    await launch(freshHome, []);
  });

  it("refuses files that are not preset files, touching nothing", async () => {
    await openWorkspaces();
    const cases = {
      "version.json": JSON.stringify({ schemaVersion: 2, presets: [] }),
      "list.json": JSON.stringify({ schemaVersion: 1, presets: "Bench" }),
      "text.json": "not json at all",
      "large.json": JSON.stringify({ schemaVersion: 1, presets: [], pad: "x".repeat(1024 * 1024) }),
    };
    for (const [name, text] of Object.entries(cases)) {
      const file = path.join(work, name);
      fs.writeFileSync(file, text);
      await importFile(file);
      await toast("Unable to import workspace presets from this file.");
      assert.deepEqual((await invoke(app.page, "list_workspace_presets")).value, [], name);
      // The same text again would not show as new: wait for this one to go.
      await app.page.waitForFunction(() => document.querySelector(".app-toast") === null);
    }
  });

  it("imports the export and restores the same layout and sources, re-creating the saved streams without a password", async () => {
    await importFile(exported);
    await toast("Imported 1 workspace presets.");
    await appliesBench();
    const { value: history } = await invoke(app.page, "list_rtsp_history");
    const door = history.find((entry) => entry.displayName === "Door");
    assert.deepEqual([door.url, door.auth], [guarded.url, { username: "viewer", password: null }]);
    assert.equal(history.find((entry) => entry.displayName === "Open Cam").url, open.url);
  });
});
