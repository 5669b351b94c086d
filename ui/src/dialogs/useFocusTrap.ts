import { useEffect, useRef, useState, type RefObject } from "react";

export const focusableSelector = [
  "button:not([disabled])",
  "[href]",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

// A control taken out of the Tab order (the tabs a tab list moves between by arrows)
// is no end of the wrap.
export function focusableElements(panel: ParentNode): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (element) => !element.hasAttribute("disabled") && element.getAttribute("tabindex") !== "-1",
  );
}

interface Trap {
  panel: HTMLElement;
  returnTarget(): HTMLElement | null;
}

// The open dialogs, the latest last: only that one takes Tab and Escape.
const openTraps: Trap[] = [];

const topTrap = (): Trap | undefined => openTraps[openTraps.length - 1];

// What the top dialog made inert, to be given back when it closes.
let madeInert: Element[] = [];

// The toast keeps being read out while a dialog is open: the page shell's children are
// marked one by one, so the toast's region is never inside an inert element.
const toast = ".app-toast-region";
const shell = ".app-shell";

function markInert(element: Element): void {
  if (element.matches(toast) || element.hasAttribute("inert")) return;
  if (element.tagName === "SCRIPT" || element.tagName === "STYLE") return;
  if (element.matches(shell) || element.querySelector(`${shell}, ${toast}`)) {
    for (const child of Array.from(element.children)) markInert(child);
    return;
  }
  element.setAttribute("inert", "");
  madeInert.push(element);
}

// While a dialog is open, the page behind it (and any dialog under it) is inert: out of
// the accessibility tree, the Tab order and the pointer's reach. Every element beside
// the dialog's backdrop and beside each of its ancestors is marked, up to the body.
function updateInert(): void {
  for (const element of madeInert) element.removeAttribute("inert");
  madeInert = [];
  const trap = topTrap();
  if (!trap) return;
  let node: Element = trap.panel.closest(".modal-backdrop") ?? trap.panel;
  while (node.parentElement && node !== document.body) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (sibling !== node) markInert(sibling);
    }
    node = node.parentElement;
  }
}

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
    updateInert();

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
      // Before the focus goes back: an inert control cannot take it.
      updateInert();
      // Unless focus has moved on to something else (another dialog's field).
      const current = focusedElement();
      if (!current || panel.contains(current)) trap.returnTarget()?.focus();
    };
  }, [active, origin]);

  return ref;
}
