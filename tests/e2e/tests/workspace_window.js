// Helpers of the workspace tests: what the page sends to the core, the toast, the files
// a capture leaves, and keys held as a user holds them.
import fs from "node:fs";
import path from "node:path";
import { launchApp, waitFor } from "../lib/app.js";
import { benchScope, launchWithFakeCameras, startRtspServer } from "../lib/peers.js";
import { watchToasts } from "./dialogs_window.js";
import { inWindow } from "./gallery_window.js";

// The window over the fake core camera "Bench Scope", ready for a pick in the top bar;
// `work` is a private folder the caller removes; `env` adds to the window's environment.
export async function launchWithBenchScope(prefix, env = {}) {
  const { work, app } = await launchWithFakeCameras(prefix, [benchScope], env);
  return { work, app };
}

// Records every command the page sends from now on, by watching the web channel's
// transport under desktopBridge (the bridge itself is frozen).
export function recordCommands(page) {
  return page.evaluate(() => {
    if (window.__sentCommands) return;
    const sent = [];
    window.__sentCommands = sent;
    const transport = qt.webChannelTransport;
    const original = transport.send;
    // A large call's text comes in pieces before its invoke; its length is what is kept,
    // and, but for the recording's many pieces of data, its arguments too (a stop with
    // its tail and poster).
    const pieces = new Map();
    transport.send = function send(message) {
      try {
        const data = JSON.parse(message);
        if (data.method === "part") {
          const [id, piece] = data.args;
          if (!pieces.has(id)) pieces.set(id, []);
          pieces.get(id).push(piece);
        } else if (data.method === "invoke") {
          const [id, name, text, parts] = data.args;
          let args = null;
          const held = pieces.get(id) ?? [];
          pieces.delete(id);
          const whole = parts > 0 ? null : text;
          const length = whole?.length ?? held.reduce((sum, piece) => sum + piece.length, 0);
          if (parts === 0 && length < 65536) {
            try {
              args = JSON.parse(text);
            } catch {
              args = null;
            }
          } else {
            args = { large: length };
            if (name !== "recording:append") {
              try {
                args = { ...JSON.parse(whole ?? held.join("")), large: length };
              } catch {
                // its length alone
              }
            }
          }
          sent.push({ name, args });
        }
      } catch {
        // not a call of ours
      }
      return original.call(this, message);
    };
  });
}

export function sentCommands(page, name) {
  return page.evaluate((n) => window.__sentCommands.filter((c) => c.name === n).map((c) => c.args), name);
}

export function sentNames(page) {
  return page.evaluate(() => window.__sentCommands.map((c) => c.name).filter((n) => n !== "debug_log" && n !== "track_analytics_event"));
}

export function forgetCommands(page) {
  return page.evaluate(() => window.__sentCommands.splice(0));
}

export function toast(page) {
  return page.evaluate(() => document.querySelector(".app-toast")?.textContent ?? null);
}

// A capture through the core (an RTSP frame, a stored recording) takes seconds on a quiet
// machine and tens of seconds with every core busy. The toast reads the text now, or did
// at any time since the wait began (the log of watchToasts): a toast lives 2.2 s, which a
// busy machine can let pass between two looks at the page.
export async function waitForToast(page, text, timeoutMs = 60000) {
  await watchToasts(page);
  const from = await page.evaluate(() => window.__toastsShown.length);
  return waitFor(
    `the toast "${text}"`,
    () =>
      page.evaluate(
        ([t, at]) => window.__toastsShown.indexOf(t, at) >= 0 || document.querySelector(".app-toast")?.textContent === t,
        [text, from],
      ),
    { timeoutMs, intervalMs: 25 },
  );
}

export function mediaFolder(app, bucket) {
  return path.join(app.home, "Pictures", "Tarnivell", bucket);
}

export function mediaFiles(app, bucket) {
  const folder = mediaFolder(app, bucket);
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) return [];
  return fs.readdirSync(folder).sort();
}

// Waits for files that were not there before, with the given endings.
export async function newFiles(app, bucket, before, endings, timeoutMs = 30000) {
  return waitFor(
    `new ${endings.join(" and ")} in ${bucket}`,
    () => {
      const added = mediaFiles(app, bucket).filter((name) => !before.includes(name));
      // ".jpg" is a snapshot: a recording's poster beside it is not one.
      const matches = (name, end) => name.endsWith(end) && (end !== ".jpg" || !name.endsWith(".poster.jpg"));
      return endings.every((end) => added.some((name) => matches(name, end))) ? added : null;
    },
    { timeoutMs },
  );
}

// Waits until the record button's clock has reached the given time ("00:01").
export function recordingShows(page, clock, timeoutMs = 20000) {
  return waitFor(
    `the recording clock at ${clock}`,
    () =>
      page.evaluate((want) => {
        const shown = document.querySelector(".stage-action-button-record .stage-action-clock")?.textContent.trim();
        return shown !== undefined && shown >= want;
      }, clock),
    { timeoutMs },
  );
}

// A long press of the key, held until the page shows the toast of what it did. Released
// after a fixed time instead, the release can overtake the page's long-press timer on a
// loaded machine (the renderer runs input before late timers) and count as a short press.
// A focused control takes Space and Enter itself (a dialog gives the focus back to the
// button that opened it, the picker to its trigger after a key): the capture key is
// held on the workspace, so the focus leaves any control first, as a click on the stage
// would take it.
export async function focusWorkspace(page) {
  await page.evaluate(() => document.activeElement?.blur?.());
}

export async function holdKeyUntilToast(page, key, text) {
  await focusWorkspace(page);
  await page.keyboard.down(key);
  try {
    await waitForToast(page, text);
  } finally {
    await page.keyboard.up(key);
  }
}

// The key events a press of each key sends, as playwright's keyboard sends them.
const keyEvents = {
  Space: { key: " ", code: "Space", windowsVirtualKeyCode: 32, text: " " },
};

// A short press of the key that cannot turn long: its press and its release go out
// together, so the release waits in the renderer's input queue while the press is
// handled, and the renderer runs queued input before the page's long-press timer,
// however late it runs. Released after a held time instead, or after the answer to
// the press, a loaded machine can take longer than the long press between them.
export async function tapKey(page, key) {
  const { text, ...event } = keyEvents[key];
  await focusWorkspace(page);
  const cdp = await page.context().newCDPSession(page);
  try {
    await Promise.all([
      cdp.send("Input.dispatchKeyEvent", { type: "keyDown", ...event, text, unmodifiedText: text }),
      cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...event }),
    ]);
  } finally {
    await cdp.detach();
  }
}

export const magic = {
  jpeg: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  png: (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
  webm: (b) => b.subarray(0, 4).equals(Buffer.from([0x1a, 0x45, 0xdf, 0xa3])),
};

export function readMedia(app, bucket, name) {
  return fs.readFileSync(path.join(mediaFolder(app, bucket), name));
}

// A window beside a loopback RTSP server that wants admin/secret, for the files that
// try cameras failing in the real window (`serverOptions` as startRtspServer takes
// them); close() ends both.
export async function rtspFailureWindow(serverOptions = {}) {
  const server = await startRtspServer({ auth: "admin:secret", ...serverOptions });
  const app = await launchApp().catch(async (error) => {
    await server.stop();
    throw error;
  });
  const page = app.page;
  const ui = inWindow(page);
  await page.waitForFunction(() => document.querySelector(".status-pill") !== null);
  return {
    server,
    app,
    page,
    ui,
    pill: () => ui.text(".status-pill .status-text"),
    slotStage: () => page.evaluate(() => document.querySelector(".workspace-slot .preview-stage")?.className ?? ""),
    connect: (url, username = "", password = "") => connectRtspFromDialog(page, ui, url, username, password),
    async close() {
      await app.close();
      await server.stop();
    },
  };
}

// Opens the RTSP dialog from the top bar and connects the address with the credentials
// typed into their fields, by real key presses.
export async function connectRtspFromDialog(page, ui, url, username = "", password = "") {
  await ui.press(".topbar-button", "Add RTSP");
  await ui.present("#rtsp-url");
  await ui.press("#rtsp-url");
  await page.keyboard.type(url);
  if (username) {
    await ui.press("#rtsp-username");
    await page.keyboard.type(username);
  }
  if (password) {
    await ui.press("#rtsp-password");
    await page.keyboard.type(password);
  }
  await ui.press(".modal-footer button", "Connect Stream");
}

// Keeps every text the status pill shows and every class list the first slots' stages
// take from now on, as the page draws them (a mutation observer sees each change before
// it is painted), so a test can tell what was ever shown, however briefly.
export function recordShownStates(page) {
  return page.evaluate(() => {
    const shown = { pill: [], stages: [] };
    window.__shownStates = shown;
    const note = () => {
      const pill = document.querySelector(".status-pill .status-text")?.textContent ?? null;
      if (pill !== null && shown.pill[shown.pill.length - 1] !== pill) shown.pill.push(pill);
      const stages = [...document.querySelectorAll(".workspace-slot .preview-stage")].map((stage) => stage.className).join("|");
      if (shown.stages[shown.stages.length - 1] !== stages) shown.stages.push(stages);
    };
    note();
    window.__shownStatesObserver?.disconnect();
    window.__shownStatesObserver = new MutationObserver(note);
    window.__shownStatesObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class"] });
  });
}

export function shownStates(page) {
  return page.evaluate(() => window.__shownStates);
}
