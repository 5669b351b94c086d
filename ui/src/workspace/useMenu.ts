import { useEffect, useRef, type KeyboardEvent, type MouseEvent, type RefObject } from "react";

// The keys of a menu button and its menu (the source picker, a gallery tile's menu):
// opened from the keyboard the menu focuses its checked or first item; the arrows move
// between the items and wrap, Home and End go to the ends; Escape closes it and gives
// focus back to the trigger; Tab closes it and moves on from the trigger.

const itemSelector = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

export function menuItems(menu: ParentNode): HTMLElement[] {
  return Array.from(menu.querySelectorAll<HTMLElement>(itemSelector)).filter((item) => !item.hasAttribute("disabled"));
}

// The index a key moves to among `count` items from `current` (-1: none focused);
// null for a key the menu does not move by.
export function menuKeyTarget(count: number, current: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return current < 0 ? 0 : (current + 1) % count;
    case "ArrowUp":
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export interface MenuKeys<T extends HTMLElement> {
  triggerRef: RefObject<T | null>;
  menuRef: RefObject<HTMLDivElement | null>;
  // For the trigger's click: a click made by a key (detail 0) focuses an item once the menu shows.
  noteTriggerClick(event: MouseEvent): void;
  onMenuKeyDown(event: KeyboardEvent): void;
  // Focus back on the trigger, as choosing an item leaves it, so a dialog the item
  // opens gives the focus back there.
  focusTrigger(): void;
}

export function useMenuKeys<T extends HTMLElement = HTMLButtonElement>(open: boolean, close: () => void): MenuKeys<T> {
  const triggerRef = useRef<T | null>(null);
  const menuRef = useRef<HTMLDivElement | null>(null);
  const focusItemOnOpen = useRef(false);

  useEffect(() => {
    const menu = menuRef.current;
    const wanted = focusItemOnOpen.current;
    focusItemOnOpen.current = false;
    if (!open || !wanted || !menu) return;
    const items = menuItems(menu);
    (items.find((item) => item.getAttribute("aria-checked") === "true") ?? items[0])?.focus();
  }, [open]);

  const focusTrigger = () => triggerRef.current?.focus();

  const onMenuKeyDown = (event: KeyboardEvent) => {
    const menu = menuRef.current;
    if (!menu) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      close();
      focusTrigger();
      return;
    }
    if (event.key === "Tab") {
      // The key's own move then starts from the trigger.
      focusTrigger();
      close();
      return;
    }
    const items = menuItems(menu);
    const next = menuKeyTarget(items.length, items.indexOf(document.activeElement as HTMLElement), event.key);
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  };

  return {
    triggerRef,
    menuRef,
    noteTriggerClick: (event) => {
      focusItemOnOpen.current = event.detail === 0;
    },
    onMenuKeyDown,
    focusTrigger,
  };
}
