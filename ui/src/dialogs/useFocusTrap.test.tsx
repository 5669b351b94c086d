import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { useFocusTrap } from "./useFocusTrap";

function Panel(props: { children: React.ReactNode; onEscape?: () => void }) {
  const ref = useFocusTrap(true, props.onEscape);
  return (
    <div ref={ref} data-testid="panel">
      {props.children}
    </div>
  );
}

// A button that opens a dialog, and a second dialog that replaces the first.
function Opener() {
  const [open, setOpen] = useState<"none" | "first" | "second">("none");
  return (
    <>
      <button onClick={() => setOpen("first")}>open</button>
      {open === "first" ? (
        <Panel onEscape={() => setOpen("none")}>
          <button onClick={() => setOpen("second")}>next</button>
        </Panel>
      ) : null}
      {open === "second" ? (
        <Panel onEscape={() => setOpen("none")}>
          <input aria-label="field" />
        </Panel>
      ) : null}
    </>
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

  it("a field of the body comes before the header's close button", () => {
    render(
      <Panel>
        <header>
          <button>close</button>
        </header>
        <div className="modal-body">
          <input aria-label="name" />
        </div>
      </Panel>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("name"));
  });

  it("Escape closes the dialog and focus goes back to its opener, also through a dialog that replaced it", () => {
    render(<Opener />);
    const open = screen.getByText("open");
    open.focus();
    fireEvent.click(open);
    expect(document.activeElement).toBe(screen.getByText("next"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.activeElement).toBe(open);

    fireEvent.click(open);
    fireEvent.click(screen.getByText("next"));
    expect(document.activeElement).toBe(screen.getByLabelText("field"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByLabelText("field")).toBeNull();
    expect(document.activeElement).toBe(open);
  });

  it("counts a control out of the Tab order (a tab the arrows reach) as no end of the wrap", () => {
    render(
      <Panel>
        <button>close</button>
        <button tabIndex={0}>chosen tab</button>
        <button tabIndex={-1}>other tab</button>
      </Panel>,
    );
    screen.getByText("chosen tab").focus();
    expect(tab()).toBe(false);
    expect(document.activeElement).toBe(screen.getByText("close"));
  });

  it("makes the page behind the top dialog inert, but not the toast, and gives it back before the focus returns", () => {
    function Page() {
      const [open, setOpen] = useState<string[]>([]);
      const close = () => setOpen((list) => list.slice(0, -1));
      return (
        <div className="app-shell">
          <div className="app-frame">
            <button onClick={() => setOpen(["settings"])}>open</button>
          </div>
          {open.map((name) => (
            <div className="modal-backdrop" key={name} data-testid={name}>
              <Panel onEscape={close}>
                <button onClick={() => setOpen((list) => [...list, "feedback"])}>{`${name} field`}</button>
              </Panel>
            </div>
          ))}
          <div className="app-toast-region" role="status">
            <div className="app-toast">Saved</div>
          </div>
        </div>
      );
    }
    render(<Page />);
    const open = screen.getByText("open");
    const inert = () =>
      ["open", "settings", "feedback"].map((id) => {
        const element = id === "open" ? open : screen.queryByTestId(id);
        return element ? element.closest("[inert]") !== null : null;
      });
    open.focus();
    fireEvent.click(open);
    expect(inert()).toEqual([true, false, null]);
    fireEvent.click(screen.getByText("settings field"));
    expect(inert()).toEqual([true, true, false]);
    expect(screen.getByRole("status").closest("[inert]")).toBeNull();

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(inert()).toEqual([true, false, null]);
    expect(document.activeElement).toBe(screen.getByText("settings field"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
    expect(document.activeElement).toBe(open);
  });

  it("leaves an Escape that an earlier listener took", () => {
    const onEscape = vi.fn();
    render(
      <Panel onEscape={onEscape}>
        <button>one</button>
      </Panel>,
    );
    const taken = (event: KeyboardEvent) => event.preventDefault();
    window.addEventListener("keydown", taken, true);
    fireEvent.keyDown(screen.getByText("one"), { key: "Escape" });
    window.removeEventListener("keydown", taken, true);
    expect(onEscape).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByText("one"), { key: "Escape" });
    expect(onEscape).toHaveBeenCalledTimes(1);
  });
});
