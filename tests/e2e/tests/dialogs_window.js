// What the dialog tests do in the window beside the shared helpers of gallery_window.js:
// typing into a field as a user does, and waiting for a toast.

// Presses the field, selects what it holds and types the text over it, key by key.
export async function typeInto(page, ui, selector, text) {
  await ui.press(selector);
  await page.keyboard.press("Control+A");
  await page.keyboard.type(text);
}

// Waits for the toast to read `text`; a time-out says what it read instead.
export function toastShown(page, text, stderr = () => "") {
  return page
    .waitForFunction((t) => document.querySelector(".app-toast")?.textContent === t, text, { timeout: 15000 })
    .catch(async (e) => {
      const shown = await page.evaluate(() => document.querySelector(".app-toast")?.textContent ?? null);
      throw new Error(`${e.message}; the toast read ${JSON.stringify(shown)}\n${stderr().split("\n").slice(-15).join("\n")}`);
    });
}
