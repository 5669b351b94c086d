// The RTSP dialog in the real window, against the loopback RTSP server with a user and
// a password: the credentials typed into the address move to their own fields and the
// connect reaches the stream; an address the core refuses shows its failure in the dialog.
// Also the shell's own prompt and confirmation dialogs, answered by the dialog script.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { invoke, launchApp, waitFor } from "../lib/app.js";
import { startRtspServer } from "../lib/peers.js";
import { inWindow } from "./gallery_window.js";
import { typeInto as typeIntoField } from "./dialogs_window.js";

let work;
let server;
let app;
let ui;
const script = () => path.join(work, "dialogs.json");

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-dialogs-"));
  fs.writeFileSync(
    script(),
    JSON.stringify([{ kind: "prompt", answer: "Bench" }, { kind: "confirm", answer: false }, { kind: "prompt", answer: null }]),
  );
  server = await startRtspServer({ auth: "viewer:p@ss word" });
  app = await launchApp({ env: { TARNIVELL_DIALOG_SCRIPT: script() } });
  ui = inWindow(app.page);
  await app.page.waitForFunction(() => document.querySelector(".status-pill") !== null);
});

after(async () => {
  await app?.close();
  await server?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const fields = () =>
  app.page.evaluate(() =>
    ["#rtsp-display-name", "#rtsp-url", "#rtsp-username", "#rtsp-password"].map((s) => document.querySelector(s).value),
  );
const dialogError = () => ui.text(".modal-panel-rtsp [role=alert]");

const typeInto = (selector, text) => typeIntoField(app.page, ui, selector, text);

describe("the RTSP dialog", () => {
  const withCredentials = (password) =>
    server.url.replace("rtsp://", `rtsp://viewer:${encodeURIComponent(password)}@`);

  it("moves credentials out of a typed address when the field is left", async () => {
    await ui.press(".topbar-button", "Add RTSP");
    await ui.present(".modal-panel-rtsp");
    assert.equal(await app.page.evaluate(() => document.activeElement?.id), "rtsp-url");
    await typeInto("#rtsp-display-name", "Bench Door");
    await typeInto("#rtsp-url", withCredentials("p@ss word"));
    await ui.press("#rtsp-username");
    assert.deepEqual(await fields(), ["Bench Door", server.url, "viewer", "p@ss word"]);
  });

  it("connects with the user and password and shows the stream in the slot", async () => {
    await ui.press(".modal-footer button", "Connect Stream");
    await ui.absent(".modal-panel-rtsp");
    await waitFor(
      "the relay's picture in the slot",
      () => app.page.evaluate(() => document.querySelector(".preview-live-image")?.getAttribute("src")?.startsWith("http://127.0.0.1:")),
      { timeoutMs: 30000 },
    );
    // The relay's ffmpeg got in: its output streams, with no refusal logged.
    await waitFor("the relay streaming", () => app.stderr.includes("RTSP MJPEG relay streaming"), { timeoutMs: 30000 });
    assert.equal(app.stderr.includes("401 Unauthorized"), false);
    const { value: history } = await invoke(app.page, "list_rtsp_history");
    assert.equal(history.length, 1);
    assert.deepEqual(
      { name: history[0].displayName, url: history[0].url, user: history[0].auth?.username },
      { name: "Bench Door", url: server.url, user: "viewer" },
    );
  });

  it("offers the saved camera when opened again, keeps the focus inside and closes on Escape", async () => {
    await ui.press(".topbar-button", "Add RTSP");
    await ui.present(".modal-panel-rtsp");
    assert.deepEqual(await fields(), ["", "", "", ""]);
    const sourceId = (await invoke(app.page, "list_rtsp_history")).value[0].sourceId;
    await ui.choose("#rtsp-saved-source", sourceId);
    assert.deepEqual(await fields(), ["Bench Door", server.url, "viewer", "p@ss word"]);
    // Tab keeps the focus inside the dialog, wrapping at both ends.
    const focused = () => app.page.evaluate(() => document.activeElement?.textContent || document.activeElement?.id);
    await app.page.evaluate(() => document.querySelector(".modal-panel-rtsp .modal-footer button[type=submit]").focus());
    await app.page.keyboard.press("Tab");
    assert.equal(await app.page.evaluate(() => document.activeElement === document.querySelector(".modal-panel-rtsp .icon-button")), true);
    await app.page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "Connect Stream");
    await app.page.keyboard.press("Escape");
    await ui.absent(".modal-panel-rtsp");
  });

  it("tells an address of another scheme as such, and places nothing", async () => {
    await ui.press(".topbar-button", "Add RTSP");
    await ui.present(".modal-panel-rtsp");
    await typeInto("#rtsp-url", "http://viewer:x@127.0.0.1:9/none");
    await ui.press(".modal-footer button", "Connect Stream");
    await waitFor("the refusal", async () => (await dialogError()) === "Enter a valid RTSP URL before attempting to connect.");
    assert.deepEqual(await fields(), ["", "http://viewer:x@127.0.0.1:9/none", "", ""]);
    assert.equal(await ui.count(".modal-panel-rtsp"), 1);
    // No placeholder "RTSP Source" was placed for it.
    const placeholders = await app.page.evaluate(
      () => [...document.querySelectorAll(".preview-source-chip")].filter((chip) => chip.textContent === "RTSP Source").length,
    );
    assert.equal(placeholders, 0);
  });
});

describe("the shell's own dialogs", () => {
  it("answers the page's prompt and confirmation from the script, logging each", async () => {
    const answers = await app.page.evaluate(() => [
      window.prompt("Preset name", "Workspace Preset"),
      window.confirm("Delete workspace preset \"Bench\"?"),
      window.prompt("Preset name", ""),
    ]);
    assert.deepEqual(answers, ["Bench", false, null]);
    const lines = app.stderr.split("\n").filter((line) => line.startsWith("[shell] dialog "));
    assert.deepEqual(lines, [
      '[shell] dialog kind="prompt" message="Preset name" default="Workspace Preset" result="accepted" answer="Bench"',
      '[shell] dialog kind="confirm" message="Delete workspace preset "Bench"?" result="cancelled"',
      '[shell] dialog kind="prompt" message="Preset name" default="" result="cancelled"',
    ]);
  });
});
