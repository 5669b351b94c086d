// Controls found by their role and accessible name, as a user (or a screen reader) finds
// them, and pressed with the real mouse at their box: a class or an attribute the page
// happens to use today is no contract, and a benchmark that looked for one broke
// unseen when the page changed. Playwright's own role locators ask the page for
// Element.checkVisibility, which Chromium 102 lacks, so the look-up runs in the page.
import { waitFor } from "../tests/e2e/lib/app.js";

// The centre of the first visible element with `role` whose accessible name is `name`
// (a string, matched whole after trimming, or a RegExp); null while there is none.
export function centreOfControl(page, role, name) {
  const wanted = name instanceof RegExp ? { source: name.source, flags: name.flags } : { text: name };
  return page.evaluate(
    ([role, wanted]) => {
      const implicit = {
        button: 'button, input[type="button"], input[type="submit"], input[type="reset"]',
        link: "a[href]",
        textbox: 'input:not([type]), input[type="text"], input[type="url"], input[type="search"], input[type="password"], input[type="email"], textarea',
        combobox: "select",
        checkbox: 'input[type="checkbox"]',
        radio: 'input[type="radio"]',
        slider: 'input[type="range"]',
        spinbutton: 'input[type="number"]',
      };
      const flat = (text) => (text ?? "").replace(/\s+/g, " ").trim();
      const byIds = (ids) =>
        ids
          .split(/\s+/)
          .map((id) => document.getElementById(id)?.textContent ?? "")
          .join(" ");
      const nameOf = (el) => {
        const labelledBy = el.getAttribute("aria-labelledby");
        if (labelledBy) return flat(byIds(labelledBy));
        const label = el.getAttribute("aria-label");
        if (label && flat(label)) return flat(label);
        if (el.labels?.length) return flat([...el.labels].map((l) => l.textContent).join(" "));
        const isField = el.matches("input, textarea, select");
        const own = isField ? "" : flat(el.textContent);
        return own || flat(el.getAttribute("title")) || (isField ? flat(el.getAttribute("placeholder")) : "");
      };
      const matches = (text) =>
        wanted.text !== undefined ? text === wanted.text : new RegExp(wanted.source, wanted.flags).test(text);
      const selector = `[role~="${role}"]${implicit[role] ? `, ${implicit[role]}` : ""}`;
      for (const el of document.querySelectorAll(selector)) {
        const explicit = el.getAttribute("role");
        if (explicit && explicit.split(/\s+/)[0] !== role) continue;
        if (el.closest('[aria-hidden="true"], [inert]')) continue;
        if (!matches(nameOf(el))) continue;
        el.scrollIntoView({ block: "nearest", inline: "nearest" });
        const box = el.getBoundingClientRect();
        if (box.width <= 0 || box.height <= 0) continue;
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      return null;
    },
    [role, wanted],
  );
}

// Waits for the control and presses it with the real mouse.
export async function pressControl(page, role, name, { timeoutMs = 30000 } = {}) {
  const point = await waitFor(`the ${role} "${name}"`, () => centreOfControl(page, role, name), { timeoutMs });
  await page.mouse.move(point.x, point.y);
  await page.mouse.click(point.x, point.y);
}
