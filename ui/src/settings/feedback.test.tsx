import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Dialogs } from "../dialogs/Dialogs";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { renderWithI18n } from "../testing/renderWithI18n";
import { resetStores } from "../testing/resetStores";
import { workspace } from "../workspace/workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";
import { closeFeedbackDialog, handleOpenFeedback } from "./actions";
import { initialFeedbackForm, setContactOptIn, setContactValue } from "./feedbackRules";

function coreBridge(submit: (args: Record<string, unknown> | undefined) => unknown): FakeBridge {
  return installFakeBridge({
    submit_feedback: submit,
    track_analytics_event: () => null,
    get_media_directory_state: () => ({ mode: "default_media_dir", activePath: "/p", defaultPath: "/p", selectedPath: null }),
    get_analytics_runtime_state: () => ({ configured: false, provider: null }),
  });
}

const commands = (bridge: FakeBridge, name: string) => bridge.calls.filter((call) => call.command === name);
const events = (bridge: FakeBridge) =>
  commands(bridge, "track_analytics_event").map((call) => [call.args?.eventName, call.args?.properties]);
const submit = () => fireEvent.click(screen.getByRole("button", { name: "Submit Feedback" }));
const message = () => screen.getByLabelText("Feedback");
const contact = () => screen.getByLabelText("Contact (Optional)") as HTMLInputElement;
const optIn = () => screen.getByRole("switch", { name: "Allow Follow-up Contact" });

function openFeedback() {
  renderWithI18n(<Dialogs />);
  act(() => {
    patchWorkspace({ isSettingsModalOpen: true, feedbackError: "old" });
    handleOpenFeedback();
  });
}

beforeEach(() => resetStores());
afterEach(() => removeFakeBridge());

it("couples the contact field and its opt-in", () => {
  let form = setContactValue(initialFeedbackForm(), "   ");
  expect(form.contactOptIn).toBe(false);
  form = setContactValue(form, " me@example.com");
  expect(form).toMatchObject({ contactOptIn: true, contactValue: " me@example.com" });
  expect(setContactOptIn(form, false)).toMatchObject({ contactOptIn: false, contactValue: "" });
});

describe("the feedback dialog", () => {
  it("opens above the settings dialog, which stays open and inert behind it until it closes", () => {
    const bridge = coreBridge(() => ({ deliveryMode: "remote" }));
    openFeedback();
    expect(workspace()).toMatchObject({ isSettingsModalOpen: true, isFeedbackModalOpen: true, feedbackError: null });
    const [settings, feedback] = screen.getAllByRole("dialog");
    expect([settings.getAttribute("aria-labelledby"), feedback.getAttribute("aria-labelledby")]).toEqual([
      "settings-modal-title",
      "feedback-modal-title",
    ]);
    expect(settings.closest("[inert]")).not.toBeNull();
    expect(feedback.closest("[inert]")).toBeNull();
    expect(events(bridge)).toEqual([["feedback_opened", { entry_point: "settings" }]]);
    act(() => closeFeedbackDialog());
    expect(screen.getByRole("dialog").closest("[inert]")).toBeNull();
  });

  it("refuses a message of only spaces and sends nothing", () => {
    const bridge = coreBridge(() => ({ deliveryMode: "remote" }));
    openFeedback();
    fireEvent.change(message(), { target: { value: "   \n  " } });
    submit();
    expect(screen.getByRole("alert").textContent).toBe("Please enter feedback before submitting.");
    expect(commands(bridge, "submit_feedback")).toEqual([]);
  });

  it.each([
    ["remote", "Feedback submitted. Thank you for helping improve Tarnivell."],
    ["local_queue", "Feedback saved locally because the website feedback service is unavailable right now."],
  ])("sends the form and says where it went (%s)", async (deliveryMode, toast) => {
    const bridge = coreBridge(() => ({ deliveryMode }));
    openFeedback();
    fireEvent.change(screen.getByLabelText("Use Case"), { target: { value: "endoscope" } });
    fireEvent.change(screen.getByLabelText("Feedback Type"), { target: { value: "compatibility" } });
    fireEvent.change(message(), { target: { value: "  The picture freezes.  " } });
    fireEvent.change(contact(), { target: { value: " me@example.com " } });
    expect(optIn().getAttribute("aria-checked")).toBe("true");
    submit();
    await waitFor(() => expect(workspace().isFeedbackModalOpen).toBe(false));
    expect(commands(bridge, "submit_feedback")[0].args).toEqual({
      submission: {
        domain: "endoscope",
        industry: "individual",
        feedbackType: "compatibility",
        message: "The picture freezes.",
        contactOptIn: true,
        contactValue: "me@example.com",
      },
    });
    expect(events(bridge).at(-1)).toEqual([
      "feedback_submitted",
      { domain: "endoscope", industry: "individual", feedback_type: "compatibility", has_contact: "true" },
    ]);
    expect(workspace().toast).toBe(toast);
  });

  it("sends no contact once the opt-in is switched off", async () => {
    const bridge = coreBridge(() => ({ deliveryMode: "remote" }));
    openFeedback();
    fireEvent.change(message(), { target: { value: "Hello" } });
    fireEvent.change(contact(), { target: { value: "me@example.com" } });
    fireEvent.click(optIn());
    expect(contact().value).toBe("");
    submit();
    await waitFor(() => expect(commands(bridge, "submit_feedback")).toHaveLength(1));
    expect(commands(bridge, "submit_feedback")[0].args?.submission).toMatchObject({ contactOptIn: false, contactValue: null });
  });

  it("keeps the dialog and the input after a failure, which it shows in the user's language", async () => {
    let reject: (error: unknown) => void = () => undefined;
    const bridge = coreBridge(() => new Promise((_, no) => (reject = no)));
    openFeedback();
    fireEvent.change(message(), { target: { value: "Hello" } });
    submit();
    expect(screen.getByRole("button", { name: "Loading..." }).getAttribute("aria-disabled")).toBe("true");
    // The dialog cannot be closed while the submission runs.
    act(() => closeFeedbackDialog());
    expect(workspace().isFeedbackModalOpen).toBe(true);
    await act(async () => reject({ code: "FEEDBACK_SUBMIT_FAILED", message: "Feedback endpoint returned 400", retryable: true }));
    expect(screen.getByRole("alert").textContent).toBe("Feedback could not be submitted right now. Please try again later.");
    expect((message() as HTMLTextAreaElement).value).toBe("Hello");
    expect(events(bridge).at(-1)).toEqual(["feedback_submit_failed", { error_code: "FEEDBACK_SUBMIT_FAILED" }]);
    act(() => closeFeedbackDialog());
    expect(workspace()).toMatchObject({ isFeedbackModalOpen: false, feedbackError: null });
  });
});
