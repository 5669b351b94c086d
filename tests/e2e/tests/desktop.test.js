// The page follows the desktop: languages from LANGUAGE/LANG, the dark setting,
// and Chinese text drawn with a real font.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { launchApp } from "../lib/app.js";

let app;

before(async () => {
  app = await launchApp({ env: { LANGUAGE: "zh_CN:en_US", LANG: "zh_CN.UTF-8", GTK_THEME: "Adwaita:dark" } });
});

after(async () => {
  await app?.close();
});

it("prefers the desktop's languages and its dark setting", async () => {
  const seen = await app.page.evaluate(() => ({
    languages: navigator.languages,
    dark: matchMedia("(prefers-color-scheme: dark)").matches,
  }));
  assert.deepEqual(seen, { languages: ["zh-CN", "en-US"], dark: true });
});

it("draws Chinese text with a CJK font", async () => {
  // A glyph no font has is drawn as the same missing-glyph box as any other;
  // a real CJK glyph differs from it.
  const differs = await app.page.evaluate(() => {
    const draw = (text) => {
      const canvas = document.createElement("canvas");
      canvas.width = 64;
      canvas.height = 64;
      const ctx = canvas.getContext("2d");
      ctx.font = "48px sans-serif";
      ctx.fillText(text, 4, 52);
      return Array.from(ctx.getImageData(0, 0, 64, 64).data).join(",");
    };
    const missing = draw("\u{10FFFD}");
    return ["中", "文", "摄"].map((c) => draw(c) !== missing && draw(c) !== draw(" "));
  });
  assert.deepEqual(differs, [true, true, true]);
});

it("loads its start-up state, begun as the script runs, into the first render's views", async () => {
  await app.logShows(/\[shell\] first command command="get_app_settings"/);
  // The answers land in the views rendered meanwhile: the gallery names the media
  // folder the core reported.
  const folder = `${app.home}/Pictures/Tarnivell`;
  await app.page.waitForFunction((f) => document.querySelector(".recent-media")?.title === f, folder);
});
