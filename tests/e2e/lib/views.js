// Driving the workspace views in the real window. Playwright's own clicks ask the page
// for Element.checkVisibility, which Chromium 102 lacks, so these press the real mouse
// at the element's box instead.
import { waitFor } from "./app.js";

// The centre of the nth element matching `selector`, scrolled into view; null when absent.
export function centreOf(page, selector, index = 0) {
  return page.evaluate(
    ([sel, i]) => {
      const element = document.querySelectorAll(sel)[i];
      if (!element) return null;
      element.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    },
    [selector, index],
  );
}

export function present(page, selector) {
  return page.evaluate((sel) => document.querySelector(sel) !== null, selector);
}

export async function clickOn(page, selector, index = 0) {
  const point = await waitFor(`${selector} [${index}]`, () => centreOf(page, selector, index), { timeoutMs: 10000 });
  await page.mouse.click(point.x, point.y);
}

export async function hoverOn(page, selector, index = 0) {
  const point = await centreOf(page, selector, index);
  if (point) await page.mouse.move(point.x, point.y);
}

// Opens the source picker and chooses the row showing `name`.
export async function pickSource(page, name) {
  await clickOn(page, "#source-trigger");
  // The row is found by its name just before the press, not by a position read earlier:
  // the menu's rows may change while it is open (a listing, a saved stream's update).
  const point = await waitFor(`the picker row ${name}`, () =>
    page.evaluate((wanted) => {
      const row = [...document.querySelectorAll('[role="menuitemradio"]')].find((each) => each.textContent === wanted);
      if (!row) return null;
      row.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = row.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    }, name),
  );
  await page.mouse.click(point.x, point.y);
}

export async function chooseLayout(page, count) {
  await clickOn(page, ".layout-button", count - 1);
}

// Waits until slot `index` shows its live picture ("live") or the card of a failure.
export function slotSettled(page, index, kind, timeoutMs = 15000) {
  return waitFor(
    `slot ${index} ${kind}`,
    () =>
      page.evaluate(
        ([i, k]) => {
          const stage = document.querySelectorAll(".workspace-slot .preview-stage")[i];
          if (!stage) return false;
          if (k === "live") return stage.classList.contains("preview-stage-ready");
          return !["preview-stage-ready", "preview-stage-connecting", "preview-stage-idle"].some((c) =>
            stage.classList.contains(c),
          );
        },
        [index, kind],
      ),
    { timeoutMs },
  );
}

// Makes slot `index` the active one, as a press inside it does.
// Presses a corner of the slot, away from the buttons of its card.
export async function selectSlot(page, index) {
  const corner = await page.evaluate((i) => {
    const box = document.querySelectorAll(".workspace-slot")[i].getBoundingClientRect();
    return { x: box.left + 6, y: box.top + 6 };
  }, index);
  await page.mouse.click(corner.x, corner.y);
}
