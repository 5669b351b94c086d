// What the dialog tests do in the window beside the shared helpers of gallery_window.js:
// typing into a field as a user does, and waiting for a toast.

// Presses the field, selects what it holds and types the text over it, key by key.
export async function typeInto(page, ui, selector, text) {
  await ui.press(selector);
  await page.keyboard.press("Control+A");
  await page.keyboard.type(text);
}

// Keeps every text the toast shows from now on, as the page draws it (a mutation
// observer sees each change before it is painted). A toast lives 2.2 s, which a busy
// machine can let pass between two looks at the page; the log stays.
export function watchToasts(page) {
  return page.evaluate(() => {
    if (window.__toastsShown) return;
    const shown = [];
    window.__toastsShown = shown;
    window.__toastsTaken = 0;
    let last = null;
    const note = () => {
      const text = document.querySelector(".app-toast")?.textContent ?? null;
      if (text !== null && text !== last) shown.push(text);
      last = text;
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

// Waits until the toast has read `text` since the toast the last wait found (the log of
// watchToasts, started here if it was not), or reads it now: a toast shown again with the
// same text while it shows changes nothing on the page. A time-out says what it read
// instead. An action through the core takes seconds on a quiet machine and tens with
// every core busy.
export async function toastShown(page, text, stderr = () => "", timeoutMs = 60000) {
  await watchToasts(page);
  try {
    await page.waitForFunction(
      (t) => {
        const at = window.__toastsShown.indexOf(t, window.__toastsTaken);
        if (at >= 0) window.__toastsTaken = at + 1;
        return at >= 0 || document.querySelector(".app-toast")?.textContent === t;
      },
      text,
      { timeout: timeoutMs, polling: 50 },
    );
  } catch (e) {
    const shown = await page.evaluate(() => window.__toastsShown.slice(window.__toastsTaken));
    throw new Error(`${e.message}; the toast read ${JSON.stringify(shown)} since the last one found\n${stderr().split("\n").slice(-15).join("\n")}`);
  }
}
