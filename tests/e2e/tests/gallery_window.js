// Acting in the window as a user does, with real mouse and key events. Chromium 102
// lacks what playwright's own actionability checks call (Element.checkVisibility), so
// elements are found, scrolled to and measured in the page, then pressed by position.
import { waitFor } from "../lib/app.js";

export function inWindow(page) {
  const present = (selector) => page.waitForFunction((s) => document.querySelector(s) !== null, selector);
  const absent = (selector) => page.waitForFunction((s) => document.querySelector(s) === null, selector);
  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const texts = (selector) =>
    page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent), selector);
  // Waits until this many pictures of the gallery are drawn.
  const drawn = (n) =>
    page.waitForFunction(
      (want) =>
        [...document.querySelectorAll(".media-tile img")].filter((img) => img.complete && img.naturalWidth > 0)
          .length === want,
      n,
    );
  const textIs = (selector, value) =>
    page.waitForFunction(([s, v]) => document.querySelector(s)?.textContent === v, [selector, value]);
  const count = (selector) => page.evaluate((s) => document.querySelectorAll(s).length, selector);

  // The centre of the first element matching the selector (and holding the text, if given).
  async function pointAt(selector, hasText) {
    await present(selector);
    const point = await waitFor(`${selector} on screen`, () =>
      page.evaluate(
        ([s, t]) => {
          const el = [...document.querySelectorAll(s)].find((e) => t === undefined || e.textContent.trim() === t);
          if (!el) return null;
          el.scrollIntoView({ block: "center", inline: "center" });
          const r = el.getBoundingClientRect();
          return r.width > 0 && r.height > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
        },
        [selector, hasText],
      ),
    );
    return point;
  }

  return {
    present,
    absent,
    text,
    texts,
    count,
    drawn,
    textIs,
    pointAt,
    async hover(selector, hasText) {
      const { x, y } = await pointAt(selector, hasText);
      await page.mouse.move(x, y);
    },
    async press(selector, hasText) {
      const { x, y } = await pointAt(selector, hasText);
      await this.pressAt(x, y);
    },
    async pressAt(x, y) {
      await page.mouse.move(x, y);
      await page.mouse.click(x, y);
    },
    // A closed select changes its choice by the arrow keys, as with the keyboard.
    async choose(selector, value) {
      await present(selector);
      await page.evaluate((s) => document.querySelector(s).focus(), selector);
      for (let i = 0; i < 20; i += 1) {
        const current = await page.evaluate((s) => document.querySelector(s).value, selector);
        if (current === value) return;
        const options = await page.evaluate(
          (s) => [...document.querySelector(s).options].map((o) => o.value),
          selector,
        );
        await page.keyboard.press(options.indexOf(value) > options.indexOf(current) ? "ArrowDown" : "ArrowUp");
      }
      throw new Error(`could not choose ${value} in ${selector}`);
    },
  };
}

// The gallery's own parts, as the tests reach them.
export const infoDialog = ".modal-panel-media-info";
export const confirmDialog = ".modal-panel-media-confirm";
export const tile = (item) => `.media-tile[data-path="${item.path}"]`;

// What a tile's picture was made from: the core's thumbnail (a data URL), decoded off the
// page at the tile's size, so the same picture as a small blob with the same proportions.
export const tileMadeFrom = { blob: true, sameShape: true, width: true };
export function tileShows(page, selector, dataUrl) {
  return page.evaluate(
    async ([s, url]) => {
      const shown = document.querySelector(`${s} img`);
      const original = new Image();
      original.src = url;
      await original.decode();
      return {
        blob: shown.src.startsWith("blob:"),
        sameShape:
          Math.abs(shown.naturalWidth / shown.naturalHeight - original.naturalWidth / original.naturalHeight) < 0.02,
        width: shown.naturalWidth === Math.min(640, original.naturalWidth),
      };
    },
    [selector, dataUrl],
  );
}

export function inGallery(page, ui) {
  return {
    async chooseFromMenu(item, label) {
      await ui.hover(tile(item));
      await ui.press(`${tile(item)} .media-tile-menu-button`);
      await ui.press(`${tile(item)} [role="menuitem"]`, label);
    },
    // Escape closes the dialog, if one is open.
    async closeDialog(selector) {
      if ((await ui.count(selector)) === 0) return;
      await page.keyboard.press("Escape");
      await ui.absent(selector);
    },
    // The value of a row of the details dialog, by its label.
    rowValue(label) {
      return page.evaluate(
        ([dialog, name]) => {
          const rows = [...document.querySelectorAll(`${dialog} .media-info-row`)];
          const row = rows.find((r) => r.querySelector("dt")?.textContent === name);
          return row?.querySelector("dd")?.textContent ?? null;
        },
        [infoDialog, label],
      );
    },
  };
}

// A file size as the gallery writes it.
export function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : value.toFixed(0)} ${["KB", "MB", "GB", "TB"][unit]}`;
}

// A duration as the gallery writes it: whole seconds, rounded.
export function durationText(seconds) {
  const total = Math.max(1, Math.round(seconds));
  const pad2 = (n) => String(n).padStart(2, "0");
  const [h, m, s] = [Math.floor(total / 3600), Math.floor((total % 3600) / 60), total % 60];
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}
