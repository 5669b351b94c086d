import { fireEvent, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { RtspHistoryEntry } from "../bridge/types";
import { renderWithI18n } from "../testing/renderWithI18n";
import { resetStores } from "../testing/resetStores";
import { RtspModal, type RtspModalProps } from "./RtspModal";

const saved: RtspHistoryEntry[] = [
  {
    sourceId: "manual-rtsp-1",
    displayName: '<img src=x onerror="alert(1)">',
    url: "rtsp://10.0.0.7/live",
    auth: { username: "viewer", password: "pw" },
    lastConnectedAt: "2026-01-01T00:00:00.000Z",
  },
];

function open(patch: Partial<RtspModalProps> = {}) {
  const props: RtspModalProps = {
    savedSources: saved,
    initialDraft: null,
    isSubmitting: false,
    errorMessage: null,
    onClose: vi.fn(),
    onSubmit: vi.fn(),
    ...patch,
  };
  renderWithI18n(<RtspModal {...props} />);
  return props;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const connect = () => fireEvent.click(screen.getByRole("button", { name: "Connect Stream" }));

beforeEach(() => resetStores());

describe("RtspModal", () => {
  it("starts from the draft with the focus in the URL field", () => {
    open({ initialDraft: { displayName: "Front Door", url: "rtsp://10.0.0.9/onvif" } });
    expect(field("Camera Name").value).toBe("Front Door");
    expect(field("RTSP URL").value).toBe("rtsp://10.0.0.9/onvif");
    expect(document.activeElement).toBe(field("RTSP URL"));
    expect(screen.getByRole("dialog")).toHaveProperty("className", "modal-panel modal-panel-rtsp");
  });

  it("moves the credentials of a typed address into their fields when the URL field is left", () => {
    open();
    fireEvent.change(field("RTSP URL"), { target: { value: "rtsp://admin:p%40ss@10.0.0.7:554/live" } });
    fireEvent.blur(field("RTSP URL"));
    expect([field("RTSP URL").value, field("Username").value, field("Password").value]).toEqual([
      "rtsp://10.0.0.7:554/live",
      "admin",
      "p@ss",
    ]);
    expect(field("Password").type).toBe("password");
  });

  it("sends the request of the form and sends nothing without a URL", () => {
    const props = open();
    connect();
    expect(screen.getByRole("alert").textContent).toBe("Enter a valid RTSP URL before attempting to connect.");
    expect(props.onSubmit).not.toHaveBeenCalled();

    fireEvent.change(field("Camera Name"), { target: { value: "rtsp://u:p@cam/s" } });
    fireEvent.blur(field("Camera Name"));
    expect([field("Camera Name").value, field("RTSP URL").value]).toEqual(["", "rtsp://cam/s"]);
    expect(screen.queryByRole("alert")).toBeNull(); // the error went with the address
    connect();
    expect(props.onSubmit).toHaveBeenCalledWith({
      displayName: null,
      url: "rtsp://cam/s",
      auth: { username: "u", password: "p" },
      sourceId: null,
    });
  });

  it("fills the fields from a saved camera, whose name shows as text", () => {
    const props = open();
    const select = screen.getByLabelText("Saved Camera") as HTMLSelectElement;
    expect(select.querySelector("img")).toBeNull();
    expect(Array.from(select.options).map((option) => option.textContent)).toEqual([
      "Create New RTSP Source",
      '<img src=x onerror="alert(1)">',
    ]);
    fireEvent.change(select, { target: { value: "manual-rtsp-1" } });
    expect([field("RTSP URL").value, field("Username").value, field("Password").value]).toEqual([
      "rtsp://10.0.0.7/live",
      "viewer",
      "pw",
    ]);
    connect();
    expect(props.onSubmit).toHaveBeenCalledWith(expect.objectContaining({ sourceId: "manual-rtsp-1" }));
    fireEvent.change(select, { target: { value: "__new__" } });
    expect([field("Camera Name").value, field("RTSP URL").value, field("Username").value]).toEqual(["", "", ""]);
  });

  it("shows the connect's error, and its own error first", () => {
    open({ errorMessage: "RTSP authentication failed." });
    expect(screen.getByRole("alert").textContent).toBe("RTSP authentication failed.");
    connect();
    expect(screen.getByRole("alert").textContent).toBe("Enter a valid RTSP URL before attempting to connect.");
  });

  it("lets the submit button wait, focusable, while a connection is being made", () => {
    const props = open({ isSubmitting: true, initialDraft: { displayName: "", url: "rtsp://cam/" } });
    const button = screen.getByRole("button", { name: "Loading..." }) as HTMLButtonElement;
    expect(button.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(button);
    expect(props.onSubmit).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
