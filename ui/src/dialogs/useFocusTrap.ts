import { useEffect, useRef, useState, type RefObject } from "react";

export const focusableSelector = [
  "button:not([disabled])",
  "[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export function focusableElements(panel: ParentNode): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (element) => !element.hasAttribute("disabled"),
  );
}

interface Trap {
  panel: HTMLElement;
  returnTarget(): HTMLElement | null;
}

// The open dialogs, the latest last: only that one takes Tab and Escape.
const openTraps: Trap[] = [];

const topTrap = (): Trap | undefined => openTraps[openTraps.length - 1];

function focusedElement(): HTMLElement | null {
  const element = typeof document === "undefined" ? null : document.activeElement;
  return element instanceof HTMLElement && element !== document.body ? element : null;
}

// Where focus goes when a dialog opens: an element marked autofocus, else the first
// focusable one of the body (a field, or a confirmation's Cancel), of the footer, of
// the header; the panel itself when it has none.
function initialFocus(panel: HTMLElement): HTMLElement {
  const marked = panel.querySelector<HTMLElement>("[autofocus]");
  if (marked) return marked;
  for (const part of [panel.querySelector(".modal-body"), panel.querySelector(".modal-footer"), panel]) {
    const first = part ? focusableElements(part)[0] : undefined;
    if (first) return first;
  }
  return panel;
}

// Keeps keyboard focus inside a dialog panel while `active`: focus moves in when it
// opens, Tab and Shift+Tab wrap around at the ends, Escape runs `onEscape` unless an
// earlier listener took the key, and focus goes back to the control that opened the
// dialog when it closes.
export function useFocusTrap<T extends HTMLElement = HTMLDivElement>(
  active: boolean,
  onEscape?: () => void,
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  // Read while rendering, before a field of the dialog takes the focus on mounting.
  // A dialog that replaces another (its opener inside the other) falls back to where
  // the other would have given focus back.
  const [origin] = useState(() => ({ opener: focusedElement(), outer: topTrap() ?? null }));
  const escape = useRef(onEscape);
  useEffect(() => {
    escape.current = onEscape;
  }, [onEscape]);

  useEffect(() => {
    const panel = ref.current;
    if (!active || !panel) return;
    const focused = focusedElement();
    const opener = focused && !panel.contains(focused) ? focused : origin.opener;
    const trap: Trap = {
      panel,
      returnTarget: () => (opener?.isConnected ? opener : (origin.outer?.returnTarget() ?? null)),
    };
    openTraps.push(trap);
    if (!panel.contains(document.activeElement)) initialFocus(panel).focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (topTrap() !== trap || event.defaultPrevented) return;
      if (event.key === "Escape" && escape.current) {
        event.preventDefault();
        escape.current();
        return;
      }
      if (event.key !== "Tab") return;
      const elements = focusableElements(panel);
      if (elements.length === 0) return;
      const first = elements[0];
      const last = elements[elements.length - 1];
      if (!panel.contains(document.activeElement)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      openTraps.splice(openTraps.indexOf(trap), 1);
      // Unless focus has moved on to something else (another dialog's field).
      const current = focusedElement();
      if (!current || panel.contains(current)) trap.returnTarget()?.focus();
    };
  }, [active, origin]);

  return ref;
}
