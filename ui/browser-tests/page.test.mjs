// The built page as the shell embeds it: its three files, and the root mounting in
// Chromium with and without a desktop bridge.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeInitScript, distDir, launchBrowser, serve } from "./support.mjs";

const camera = {
  id: "uvc:index:0",
  type: "uvc",
  name: "USB Microscope",
  connected: true,
  supportsPreview: true,
  supportsSnapshot: true,
  supportsRecording: true,
};

const core = {
  get_app_settings: {
    defaultSnapshotFormat: "jpg",
    mediaDirectoryMode: "default_media_dir",
    maxRecordingDurationSec: 1800,
    telemetryEnabled: true,
    locale: "zh-CN",
    appearance: "light",
    shortcutBindings: { capture: "Space", toggleFullscreen: "Enter", toggleMirror: "M", toggleGuideGrid: "G", toggleCrosshair: "C" },
    recordingAutomation: { enabled: false, startDelaySec: 0, plannedDurationSec: 300, namingTemplate: "{date}-{time}-{source}", archiveRule: "source" },
  },
  list_recent_media: [],
  list_sources: [camera],
  get_media_directory_state: { mode: "default_media_dir", activePath: "/m", defaultPath: "/m", selectedPath: null },
  consume_analytics_launch_state: { shouldTrackAppInstalled: false, shouldTrackAppFirstOpen: true, installChannel: "direct_download" },
  get_analytics_runtime_state: { configured: false, provider: null },
  track_analytics_event: null,
};

describe("the built page", () => {
  let server;
  let browser;

  before(async () => {
    assert.ok(fs.existsSync(path.join(distDir, "index.html")), "dist/ is missing: run `npm run build` in ui/ first");
    server = await serve({ "/": distDir });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("is exactly one document, one script and one stylesheet", () => {
    const files = fs.readdirSync(distDir, { recursive: true }).map(String);
    const assets = files.filter((name) => name.startsWith("assets/")).sort((a, b) => path.extname(a).localeCompare(path.extname(b)));
    assert.deepEqual(files.filter((name) => !name.startsWith("assets/")).sort(), ["assets", "index.html"]);
    assert.equal(assets.length, 2, assets.join(", "));
    assert.match(assets[0], /^assets\/index-[A-Za-z0-9_-]{8}\.css$/);
    assert.match(assets[1], /^assets\/index-[A-Za-z0-9_-]{8}\.js$/);
    const html = fs.readFileSync(path.join(distDir, "index.html"), "utf8");
    assert.match(html, /<html lang="zh-CN">/);
    assert.match(html, /<title>Tarnivell<\/title>/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[^"]+\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/);
    // The body: the root, then the inline start-up reads (no file of their own).
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<script>[^<]*<\/script>\s*<\/body>/);
  });

  async function open({ bridge, colorScheme }) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.emulateMedia({ colorScheme });
    if (bridge) await page.addInitScript(bridgeInitScript(bridge));
    await page.goto(`${server.origin}/`);
    page.errors = errors;
    return page;
  }

  const themeOf = (page) =>
    page.evaluate(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      scheme: document.documentElement.style.colorScheme,
      bg: getComputedStyle(document.documentElement).getPropertyValue("--bg-app").trim(),
      lang: document.documentElement.lang,
    }));

  it("mounts with the bridge: loads the stored settings and opens the analytics session", async () => {
    const page = await open({ bridge: core, colorScheme: "dark" });
    await page.waitForFunction(() => document.querySelector(".status-pill")?.textContent === "无预览");
    assert.equal(await page.locator("#source-trigger").textContent(), "选择视频源");
    assert.deepEqual(await themeOf(page), { theme: "light", scheme: "light", bg: "#eef2f8", lang: "zh-CN" });
    const calls = await page.evaluate(() => window.bridgeCalls);
    // The start-up load sends its five reads together; the views' own mount-time reads
    // may come before it.
    const first = calls.findIndex((c) => c.command === "get_app_settings");
    assert.deepEqual(
      calls.slice(first, first + 5).map((c) => c.command),
      ["get_app_settings", "list_recent_media", "list_sources", "get_media_directory_state", "consume_analytics_launch_state"],
    );
    const events = calls.filter((c) => c.command === "track_analytics_event").map((c) => c.args);
    assert.deepEqual(events, [
      { eventName: "app_first_open", properties: { install_channel: "direct_download" } },
      { eventName: "app_session_started", properties: { launch_source: "desktop", install_channel: "direct_download" } },
    ]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("runs in scaffold mode in an ordinary browser and follows the system appearance", async () => {
    const page = await open({ colorScheme: "dark" });
    await page.waitForFunction(() => document.querySelector(".status-pill")?.textContent === "No Preview");
    // English on screen, and the document says so (the file declares zh-CN).
    assert.deepEqual(await themeOf(page), { theme: "dark", scheme: "dark", bg: "#0a0a0a", lang: "en-US" });
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "light");
    assert.equal((await themeOf(page)).bg, "#eef2f8");
    assert.equal(await page.locator(".alert-strip").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows a start-up failure as the warning strip in the page's language", async () => {
    const { list_sources: _dropped, ...withoutSources } = core;
    const page = await open({ bridge: { ...withoutSources, get_app_settings: core.get_app_settings }, colorScheme: "dark" });
    await page.waitForSelector(".alert-strip");
    // The settings never arrived, so the page speaks the browser's English.
    assert.equal(await page.locator(".alert-strip").textContent(), "Initialization WarningUnable to open the selected camera source.");
    await page.close();
  });

  it("paints the bare root dark before any appearance is applied", async () => {
    const css = fs.readdirSync(path.join(distDir, "assets")).find((name) => name.endsWith(".css"));
    const page = await browser.context.newPage();
    await page.goto(`${server.origin}/assets/${css}`);
    await page.setContent(`<html><head><link rel="stylesheet" href="${server.origin}/assets/${css}"></head><body></body></html>`);
    const bare = await page.evaluate(() => ({
      background: getComputedStyle(document.documentElement).backgroundColor,
      text: getComputedStyle(document.body).color,
    }));
    assert.deepEqual(bare, { background: "rgb(10, 10, 10)", text: "rgb(229, 226, 225)" });
    await page.close();
  });
});
