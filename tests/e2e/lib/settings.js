// The settings dialog as a user works it from the keyboard: opened by its shortcut
// (Ctrl+Comma) on a tab, if one is named, and saved by its Save button; each step waits
// until the dialog shows it. `ui` acts in the window (tests/gallery_window.js).
export async function openSettingsByKey(page, ui, tab) {
  await page.keyboard.press("Control+Comma");
  await ui.present(".modal-panel-settings");
  if (tab) await ui.press("[role=tab]", tab);
}

export async function saveSettings(ui) {
  await ui.press(".modal-footer button", "Save");
  await ui.absent(".modal-panel-settings");
}
