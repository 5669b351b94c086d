// The desktop's light/dark setting changed while the app runs reaches the page:
// GSettings (a private keyfile backend) is changed with the gsettings tool, as
// the desktop's settings would, and the page's colour-scheme listeners run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, it } from "node:test";
import { launchApp } from "../lib/app.js";
import { privateHomeEnv } from "../lib/home.js";

let app;
let config;

// The gsettings tool gets a private HOME too: GLib's modules write their caches there.
function settingsEnv() {
  return { ...process.env, ...privateHomeEnv(config), GSETTINGS_BACKEND: "keyfile", XDG_CONFIG_HOME: config };
}

function gsettings(key, value) {
  execFileSync("gsettings", ["set", "org.gnome.desktop.interface", key, value], { env: settingsEnv() });
}

before(async () => {
  config = fs.mkdtempSync(path.join(os.tmpdir(), "tarnivell-gsettings-"));
  gsettings("color-scheme", "prefer-light");
  app = await launchApp({ env: { GSETTINGS_BACKEND: "keyfile", XDG_CONFIG_HOME: config } });
  await app.page.evaluate(() => {
    window.__changes = [];
    const dark = matchMedia("(prefers-color-scheme: dark)");
    dark.addEventListener("change", (e) => window.__changes.push(["listener", e.matches, e.media]));
    dark.onchange = (e) => window.__changes.push(["onchange", e.matches]);
    matchMedia("(prefers-color-scheme: light)").addListener((e) => window.__changes.push(["light", e.matches]));
  });
});

after(async () => {
  await app?.close();
  if (config) fs.rmSync(config, { recursive: true, force: true });
});

const theme = () => app.page.evaluate(() => document.documentElement.getAttribute("data-theme"));

it("follows a change of the desktop's colour scheme at once", async () => {
  assert.equal(await app.page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), false);
  gsettings("color-scheme", "prefer-dark");
  await app.page.waitForFunction(() => window.__changes.length >= 3);
  assert.deepEqual(await app.page.evaluate(() => window.__changes), [
    ["onchange", true],
    ["listener", true, "(prefers-color-scheme: dark)"],
    ["light", false],
  ]);
  assert.equal(await app.page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), true);
  // The page's own appearance follows the system.
  await app.page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark");

  gsettings("color-scheme", "prefer-light");
  await app.page.waitForFunction(() => window.__changes.length >= 6);
  assert.equal(await theme(), "light");
});

it("reads a dark GTK theme when the colour scheme says nothing, and keeps it after a reload", async () => {
  gsettings("color-scheme", "default");
  gsettings("gtk-theme", "Adwaita-dark");
  await app.page.waitForFunction(() => matchMedia("(prefers-color-scheme: dark)").matches);
  await app.page.reload();
  await app.page.waitForFunction(() => typeof window.desktopBridge === "object");
  assert.equal(await app.page.evaluate(() => matchMedia("(prefers-color-scheme: dark)").matches), true);
  // A query that is not about the colour scheme is the browser's own.
  assert.equal(await app.page.evaluate(() => matchMedia("(min-width: 1px)") instanceof MediaQueryList), true);
});
