import { useEffect, useRef } from "react";
import { focusableElements } from "../dialogs/useFocusTrap";

// Where the keyboard focus goes as full screen comes and goes, so that it never drops to
// the page's body with the controls that held it (the top bar leaves in workspace full
// screen and comes back after it):
// - a slot in full screen: its exit control (else the slot itself), unless the focus is
//   in that slot already (its own full-screen button, or the slot);
// - the slot back in the grid: the focus stays where it was, or goes to that slot when
//   what held it is gone;
// - workspace full screen: the active slot, when the focus was lost;
// - back from it: the top bar's full-screen button, when the focus was lost or is in the
//   slots (where entering put it).
// While a slot is in full screen the rest of the page is inert.

const topBarFullscreenButton = ".topbar [data-workspace-fullscreen]";

function focusLost(): boolean {
  const element = document.activeElement;
  return !element || element === document.body || !element.isConnected;
}

function slotAt(index: number): HTMLElement | null {
  return document.querySelector<HTMLElement>(`.workspace-slot[data-slot-index="${index}"]`);
}

export function useFullscreenFocus(workspaceFullscreen: boolean, fullscreenSlotIndex: number | null): void {
  const previous = useRef({ workspaceFullscreen, fullscreenSlotIndex });
  useEffect(() => {
    const before = previous.current;
    previous.current = { workspaceFullscreen, fullscreenSlotIndex };

    if (fullscreenSlotIndex !== null && fullscreenSlotIndex !== before.fullscreenSlotIndex) {
      const slot = slotAt(fullscreenSlotIndex);
      if (slot && !slot.contains(document.activeElement)) {
        (slot.querySelector(".stage-icon-exit-fullscreen")?.closest<HTMLElement>("button") ?? slot).focus();
      }
    } else if (fullscreenSlotIndex === null && before.fullscreenSlotIndex !== null && focusLost()) {
      slotAt(before.fullscreenSlotIndex)?.focus();
    }

    if (workspaceFullscreen && !before.workspaceFullscreen) {
      if (focusLost()) document.querySelector<HTMLElement>(".workspace-slot-active")?.focus();
    } else if (!workspaceFullscreen && before.workspaceFullscreen) {
      const slots = document.querySelector(".workspace-slots");
      if (focusLost() || slots?.contains(document.activeElement)) {
        document.querySelector<HTMLElement>(topBarFullscreenButton)?.focus();
      }
    }
  }, [workspaceFullscreen, fullscreenSlotIndex]);

  // The page under a slot in full screen is covered by it: inert, so that Tab stays on
  // what can be seen.
  useEffect(() => {
    if (fullscreenSlotIndex === null) return;
    const slot = slotAt(fullscreenSlotIndex);
    const frame = slot?.closest(".app-frame");
    if (!slot || !frame) return;
    const marked: Element[] = [];
    for (let node: Element = slot; node !== frame && node.parentElement; node = node.parentElement) {
      for (const sibling of Array.from(node.parentElement.children)) {
        if (sibling === node || sibling.hasAttribute("inert")) continue;
        sibling.setAttribute("inert", "");
        marked.push(sibling);
      }
    }
    // Tab wraps around at the slot's ends instead of leaving for the page's end.
    const onKeyDown = (event: KeyboardEvent) => {
      // An open dialog keeps Tab for itself.
      if (event.key !== "Tab" || event.defaultPrevented || document.querySelector(".modal-backdrop")) return;
      const stops = [slot, ...focusableElements(slot)];
      const edge = event.shiftKey ? stops[0] : stops[stops.length - 1];
      if (document.activeElement !== edge && slot.contains(document.activeElement)) return;
      event.preventDefault();
      (event.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      for (const element of marked) element.removeAttribute("inert");
    };
  }, [fullscreenSlotIndex]);
}
