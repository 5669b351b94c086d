// Window "main" under a real X server and window manager: title, size, icon,
// decorations, and full screen with its window/resized events.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, it } from "node:test";
import { launchApp, waitFor } from "../lib/app.js";
import { haveX, startDisplay } from "../lib/xvfb.js";

let x;
let app;

before(async () => {
  assert.ok(haveX(), "Xvfb, openbox and x11-utils are needed (./dev deps installs them)");
  x = await startDisplay();
  app = await launchApp({ display: x.display });
});

after(async () => {
  await app?.close();
  await x?.stop();
});

function windowId() {
  const info = x.xwininfo(["-name", "Tarnivell"]);
  return info.match(/Window id: (0x[0-9a-f]+)/)[1];
}

it("opens as the one decorated window Tarnivell, 1480 x 920, with its 512 x 512 icon", async () => {
  const id = await waitFor("the mapped window", () => {
    try {
      const w = windowId();
      return /Map State: IsViewable/.test(x.xwininfo(["-id", w])) ? w : null;
    } catch {
      return null;
    }
  });
  const info = x.xwininfo(["-id", id]);
  assert.match(info, /Width: 1480\n/);
  assert.match(info, /Height: 920\n/);
  assert.match(x.xprop(["-id", id, "_NET_WM_NAME"]), /= "Tarnivell"/);
  assert.match(x.xprop(["-id", id, "-len", "8", "_NET_WM_ICON"]), /Icon \(512 x 512\)/);
  // The window manager framed it: a title bar above, borders around.
  const extents = x.xprop(["-id", id, "_NET_FRAME_EXTENTS"]).match(/= (\d+), (\d+), (\d+), (\d+)/);
  assert.ok(extents && Number(extents[3]) > 0, `no title bar: ${extents}`);
  const state = x.xprop(["-id", id, "_NET_WM_STATE"]);
  assert.doesNotMatch(state, /FULLSCREEN|MAXIMIZED/);
  assert.deepEqual(app.page.viewportSize() ?? (await app.page.evaluate(() => ({ width: innerWidth, height: innerHeight }))), {
    width: 1480,
    height: 920,
  });
  if (process.env.TARNIVELL_E2E_ARTIFACTS) {
    fs.mkdirSync(process.env.TARNIVELL_E2E_ARTIFACTS, { recursive: true });
    x.screenshot(path.join(process.env.TARNIVELL_E2E_ARTIFACTS, "window.png"));
  }
});

it("goes full screen on request and reports every resize", async () => {
  const page = app.page;
  await page.evaluate(async () => {
    window.__resized = [];
    window.__unlisten = await window.desktopBridge.listen("window/resized", (e) => window.__resized.push(e));
  });
  assert.equal(await page.evaluate(() => window.desktopBridge.window.setFullscreen(true)), null);
  assert.equal(await page.evaluate(() => window.desktopBridge.window.isFullscreen()), true);
  await page.waitForFunction(() => window.__resized.some((e) => e.payload.width === 1920 && e.payload.height === 1200));
  assert.match(x.xprop(["-id", windowId(), "_NET_WM_STATE"]), /_NET_WM_STATE_FULLSCREEN/);
  const first = await page.evaluate(() => window.__resized[0]);
  assert.equal(first.event, "window/resized");

  await page.evaluate(() => window.desktopBridge.window.setFullscreen(false));
  await page.waitForFunction(() => window.__resized.some((e) => e.payload.width === 1480 && e.payload.height === 920));
  assert.equal(await page.evaluate(() => window.desktopBridge.window.isFullscreen()), false);

  // After unlisten the handler hears nothing more.
  const count = await page.evaluate(async () => {
    await window.__unlisten();
    return window.__resized.length;
  });
  await page.evaluate(() => window.desktopBridge.window.setFullscreen(true));
  await waitFor("full screen again", () => /FULLSCREEN/.test(x.xprop(["-id", windowId(), "_NET_WM_STATE"])));
  await page.evaluate(() => window.desktopBridge.window.setFullscreen(false));
  assert.equal(await page.evaluate(() => window.__resized.length), count);
});

// The top-level windows that are shown (a popup menu is one of them).
function mappedWindows() {
  const ids = [...x.xwininfo(["-root", "-children"]).matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  return ids.filter((id) => {
    try {
      return /Map State: IsViewable/.test(x.xwininfo(["-id", id]));
    } catch {
      return false;
    }
  });
}

// Keys typed on the X display: they reach whatever holds the keyboard (a menu).
function xkey(...keys) {
  execFileSync("xdotool", ["key", "--delay", "80", ...keys], { env: { ...process.env, DISPLAY: x.display } });
}

it("shows no browser menu; a text field keeps cut, copy and paste", async () => {
  const page = app.page;
  await page.evaluate(() => {
    const input = document.createElement("input");
    input.id = "__menu_probe";
    input.value = "some text";
    Object.assign(input.style, { position: "fixed", left: "600px", top: "400px", width: "200px", zIndex: "99999" });
    document.body.appendChild(input);
    window.__contextmenus = 0;
    document.addEventListener("contextmenu", () => (window.__contextmenus += 1));
  });
  const before = mappedWindows().length;
  await page.mouse.click(300, 700, { button: "right" });
  await page.waitForFunction(() => window.__contextmenus === 1);
  await new Promise((r) => setTimeout(r, 700));
  assert.equal(mappedWindows().length, before, "no menu over the page");

  const value = () => page.evaluate(() => document.getElementById("__menu_probe").value);
  const menu = async () => {
    await page.mouse.click(700, 410, { button: "right" });
    await waitFor("the text field's menu", () => mappedWindows().length === before + 1);
  };
  // With the text selected the first entry is Cut; with the field empty only Paste is left.
  await page.evaluate(() => document.getElementById("__menu_probe").select());
  await menu();
  xkey("Down", "Return");
  await waitFor("the text cut", async () => (await value()) === "");
  await menu();
  xkey("Down", "Return");
  await waitFor("the text pasted", async () => (await value()) === "some text");
  await waitFor("the menu closed", () => mappedWindows().length === before);
  await page.evaluate(() => document.getElementById("__menu_probe").remove());
});
