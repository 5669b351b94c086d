import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useFocusTrap } from "./useFocusTrap";

function Panel(props: { children: React.ReactNode }) {
  const ref = useFocusTrap(true);
  return (
    <div ref={ref} data-testid="panel">
      {props.children}
    </div>
  );
}

function tab(shift = false) {
  const target = document.activeElement ?? document.body;
  return fireEvent.keyDown(target, { key: "Tab", shiftKey: shift });
}

describe("useFocusTrap", () => {
  it("focuses the first focusable element, skipping disabled ones", () => {
    render(
      <>
        <button>outside</button>
        <Panel>
          <button disabled>off</button>
          <input aria-label="first" />
          <button>last</button>
        </Panel>
      </>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("first"));
  });

  it("prefers the element marked autofocus", () => {
    render(
      <Panel>
        <button>one</button>
        <input aria-label="url" autoFocus />
      </Panel>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("url"));
  });

  it("wraps Tab at the last element and Shift+Tab at the first, and only there", () => {
    render(
      <Panel>
        <button>one</button>
        <a href="#x">two</a>
        <div tabIndex={0}>three</div>
        <div tabIndex={-1}>skipped</div>
      </Panel>,
    );
    const [one, three] = [screen.getByText("one"), screen.getByText("three")];
    expect(document.activeElement).toBe(one);
    expect(tab(true)).toBe(false); // default suppressed
    expect(document.activeElement).toBe(three);
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(one);
    // In the middle the browser moves focus itself.
    screen.getByText("two").focus();
    expect(tab()).toBe(true);
    expect(tab(true)).toBe(true);
  });

  it("does nothing in a panel without focusable elements", () => {
    render(
      <>
        <button>outside</button>
        <Panel>
          <p>text only</p>
        </Panel>
      </>,
    );
    screen.getByText("outside").focus();
    expect(fireEvent.keyDown(screen.getByTestId("panel"), { key: "Tab" })).toBe(true);
    expect(document.activeElement).toBe(screen.getByText("outside"));
  });
});
