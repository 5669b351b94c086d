import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

// A control that disables itself or leaves the page under the keyboard focus drops the
// focus to the page's body, where the next Tab starts over from the top. This hook
// watches `within` (the control, or a part that outlives the controls it holds) and,
// each time `change` changes, hands a focus that was in it and is now lost to `next()`.
//
// By the time the change is seen the engine may have moved the focus off the control
// already (a removed one), or do so at its next style update (a disabled one), so whether
// the focus was there is kept from the focus events: a focus that left for nothing (the
// page's body) while the control it left is still there and enabled, in a window that
// has the focus, was moved away on purpose (a click on the background), and is not
// brought back.
export function useFocusHandOff(
  within: RefObject<HTMLElement | null>,
  change: unknown,
  next: () => HTMLElement | null | undefined,
): void {
  const held = useRef(false);
  useEffect(() => {
    const root = within.current;
    if (!root) return;
    const onIn = () => {
      held.current = true;
    };
    const onOut = (event: FocusEvent) => {
      const to = event.relatedTarget as Node | null;
      if (to) {
        held.current = root.contains(to);
        return;
      }
      const from = event.target as HTMLElement;
      queueMicrotask(() => {
        // A window that lost the focus (to one of its own dialogs) gives it back.
        if (from.isConnected && !from.matches(":disabled") && document.hasFocus()) held.current = false;
      });
    };
    root.addEventListener("focusin", onIn);
    root.addEventListener("focusout", onOut);
    return () => {
      root.removeEventListener("focusin", onIn);
      root.removeEventListener("focusout", onOut);
    };
  }, [within]);

  const seen = useRef(change);
  useLayoutEffect(() => {
    if (Object.is(seen.current, change)) return;
    seen.current = change;
    if (!held.current || !focusDropped(within.current)) return;
    const target = next();
    if (target) {
      target.focus();
      held.current = within.current?.contains(target) ?? false;
    }
  }, [within, change, next]);
}

// The focus is on nothing, on a control that has left the page, or on one that is
// disabled (and loses it at the engine's next style update).
function focusDropped(root: HTMLElement | null): boolean {
  const element = document.activeElement as HTMLElement | null;
  if (!element || element === document.body || !element.isConnected) return true;
  return element.matches(":disabled") && (root?.contains(element) ?? false);
}
