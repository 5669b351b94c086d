import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Capabilities, RtspHistoryEntry, SourceInfo } from "../bridge/types";
import { I18nProvider } from "../i18n/I18nProvider";
import { useSettingsStore } from "../stores/settingsStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { resetStores } from "../testing/resetStores";
import type { SlotViewModel } from "./slots";
import { PreviewStage, type PreviewStageProps } from "./PreviewStage";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { TopBar, type TopBarProps } from "./TopBar";
import { WorkspaceSlots, type WorkspaceSlotsProps } from "./WorkspaceSlots";

const source = (id: string, name: string, type: "uvc" | "rtsp" = "uvc"): SourceInfo => ({
  id,
  type,
  name,
  connected: true,
  supportsPreview: true,
  supportsSnapshot: true,
  supportsRecording: true,
});
const entry = (sourceId: string, displayName: string): RtspHistoryEntry => ({
  sourceId,
  displayName,
  url: "rtsp://127.0.0.1:8554/stream",
  auth: null,
  lastConnectedAt: "",
});

const scope = source("uvc:index:0", "Bench Scope");
const door = source("rtsp-door", "Door", "rtsp");
const unsaved = source("manual-rtsp-1", "Unsaved", "rtsp");

let bridge: FakeBridge;
beforeEach(() => {
  resetStores();
  bridge = installFakeBridge({ debug_log: () => null });
});
afterEach(() => removeFakeBridge());

function renderIn(ui: ReactElement, locale = "en-US") {
  useSettingsStore.getState().hydrate({ locale });
  return render(<I18nProvider>{ui}</I18nProvider>);
}

const videoLogs = () =>
  bridge.calls
    .filter((call) => call.command === "debug_log" && call.args?.scope === "preview/video")
    .map((call) => call.args?.message);

describe("TopBar", () => {
  function topBar(patch: Partial<TopBarProps> = {}) {
    const props: TopBarProps = {
      sources: [scope, door, unsaved],
      savedSources: [entry("rtsp-door", "Door")],
      selectedSourceId: "uvc:index:0",
      layoutMode: 1,
      connectedSourceCount: 1,
      previewState: "ready",
      isWorkspaceFullscreen: false,
      loading: false,
      onSelectSource: vi.fn(),
      onSelectLayout: vi.fn(),
      onDeleteSavedSource: vi.fn(async () => true),
      ...patch,
    };
    const view = renderIn(<TopBar {...props} />);
    return { props, view };
  }

  it("lists local cameras and saved streams in their groups, and closes on an outside press", () => {
    const { props } = topBar();
    const trigger = screen.getByRole("button", { name: "Sources" });
    expect(trigger.textContent).toBe("Bench Scope");
    fireEvent.click(trigger);
    expect(trigger.getAttribute("aria-expanded")).toBe("true");
    const menu = screen.getByRole("menu", { name: "Sources" });
    const groups = within(menu).getAllByRole("group");
    expect(groups.map((group) => group.getAttribute("aria-label"))).toEqual(["USB Cameras", "Saved Streams"]);
    expect(within(groups[0]).getAllByRole("menuitemradio").map((item) => item.textContent)).toEqual(["Bench Scope"]);
    // An RTSP source outside the history is in neither group.
    expect(within(groups[1]).getAllByRole("menuitemradio").map((item) => item.textContent)).toEqual(["Door"]);
    expect(within(groups[0]).getByRole("menuitemradio").getAttribute("aria-checked")).toBe("true");

    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();

    // Choosing a row closes the menu and selects, also the selected one again.
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Bench Scope" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onSelectSource).toHaveBeenCalledWith("uvc:index:0");
  });

  it.each<[string, Partial<TopBarProps>, string]>([
    ["no sources", { sources: [] }, "Select Source"],
    ["loading", { loading: true }, "Loading sources..."],
  ])("disables the picker with %s", (_label, patch, shown) => {
    topBar({ selectedSourceId: "", ...patch });
    const trigger = screen.getByRole("button", { name: "Sources" }) as HTMLButtonElement;
    expect(trigger.disabled).toBe(true);
    expect(trigger.textContent).toBe(shown);
  });

  it("marks the chosen layout and asks for another", () => {
    const { props } = topBar({ layoutMode: 3 });
    const buttons = within(screen.getByRole("group", { name: "Layout" })).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "false", "true", "false"]);
    fireEvent.click(buttons[1]);
    expect(props.onSelectLayout).toHaveBeenCalledWith(2);
  });

  it("confirms the delete of a saved stream and closes the dialog once it succeeded", async () => {
    let finish!: (deleted: boolean) => void;
    const onDeleteSavedSource = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    const { props } = topBar({ onDeleteSavedSource });
    fireEvent.click(screen.getByRole("button", { name: "Sources" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete saved stream Door" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onSelectSource).not.toHaveBeenCalled();
    const dialog = screen.getByRole("dialog", { name: "Delete saved stream" });
    expect(dialog.textContent).toContain('Delete saved stream "Door"?');
    // Three buttons a screen reader tells apart: the header's X is not a second Cancel.
    expect(within(dialog).getAllByRole("button").map((b) => b.getAttribute("title") ?? b.textContent)).toEqual([
      "Close",
      "Cancel",
      "Delete",
    ]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(onDeleteSavedSource).toHaveBeenCalledWith("rtsp-door");
    const buttons = within(dialog).getAllByRole("button").filter((b) => b.textContent);
    // Both wait, focusable still.
    expect(buttons.map((b) => b.getAttribute("aria-disabled"))).toEqual(["true", "true"]);
    // The backdrop does not cancel while the delete runs.
    fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => finish(true));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps the confirmation open for another try when the delete fails", async () => {
    const onDeleteSavedSource = vi.fn(async () => false);
    topBar({ onDeleteSavedSource });
    fireEvent.click(screen.getByRole("button", { name: "Sources" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete saved stream Door" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getAllByRole("button").every((b) => b.getAttribute("aria-disabled") === null)).toBe(true);
  });

  it("shows the confirmation only while the stream is still saved", () => {
    const { view, props } = topBar();
    fireEvent.click(screen.getByRole("button", { name: "Sources" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete saved stream Door" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    view.rerender(
      <I18nProvider>
        <TopBar {...props} savedSources={[]} />
      </I18nProvider>,
    );
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the status pill in Chinese", () => {
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    render(
      <I18nProvider>
        <TopBar {...topBarDefaults()} previewState="connecting" connectedSourceCount={2} />
      </I18nProvider>,
    );
    expect(screen.getByRole("status").textContent).toBe("连接中 · 已连接 2/4");
    expect(document.querySelector(".status-dot")?.className).toBe("status-dot status-connecting");
  });
});

function topBarDefaults(): TopBarProps {
  return {
    sources: [],
    savedSources: [],
    selectedSourceId: "",
    layoutMode: 1,
    connectedSourceCount: 0,
    previewState: "idle",
    isWorkspaceFullscreen: false,
    loading: false,
  };
}

describe("Sidebar", () => {
  const rtspCaps: Capabilities = {
    resolutions: [],
    fpsOptions: [],
    streamProfiles: [
      { resolution: "1280x720", fpsOptions: [15, 25] },
      { resolution: "1920x1080", fpsOptions: [25] },
    ],
    originalPreviewResolution: "1920x1080",
    originalPreviewFps: 25,
    canMirror: true,
    adjustableParams: [],
  };

  function sidebar(patch: Partial<SidebarProps> = {}) {
    const props: SidebarProps = {
      capabilities: rtspCaps,
      sourceType: "rtsp",
      hasCurrentSource: true,
      previewState: "ready",
      selectedResolution: "1280x720",
      selectedFps: 25,
      guideGridEnabled: false,
      crosshairEnabled: true,
      mirrorEnabled: false,
      brightness: 50,
      contrast: 100,
      saturation: 0,
      onSelectResolution: vi.fn(),
      onSelectFps: vi.fn(),
      onAdjustBrightness: vi.fn(),
      onAdjustContrast: vi.fn(),
      onAdjustSaturation: vi.fn(),
      onToggleGuideGrid: vi.fn(),
      onToggleCrosshair: vi.fn(),
      onToggleMirror: vi.fn(),
      ...patch,
    };
    renderIn(<Sidebar {...props} />);
    return props;
  }

  const optionTexts = (select: HTMLElement) => Array.from((select as HTMLSelectElement).options).map((o) => o.text);

  it("marks an RTSP stream's native profile and offers the chosen resolution's rates", () => {
    sidebar();
    const resolution = screen.getByLabelText("Resolution");
    expect(optionTexts(resolution)).toEqual(["1920 × 1080 (Original)", "1280 × 720"]);
    expect((resolution as HTMLSelectElement).value).toBe("1280x720");
    expect(optionTexts(screen.getByLabelText("Frame Rate"))).toEqual(["25 FPS (Original)", "15 FPS"]);
    expect(document.querySelector(".sidebar-field-note")).toBeNull();
  });

  it("does not mark a local camera's profiles", () => {
    sidebar({ sourceType: "uvc" });
    expect(optionTexts(screen.getByLabelText("Resolution"))).toEqual(["1920 × 1080", "1280 × 720"]);
  });

  it("calls the handlers with the chosen option and with arrow-key moves", () => {
    const props = sidebar();
    fireEvent.change(screen.getByLabelText("Resolution"), { target: { value: "1920x1080" } });
    expect(props.onSelectResolution).toHaveBeenLastCalledWith("1920x1080");
    fireEvent.change(screen.getByLabelText("Frame Rate"), { target: { value: "15" } });
    expect(props.onSelectFps).toHaveBeenLastCalledWith(15);

    const fps = screen.getByLabelText("Frame Rate");
    // ArrowUp on the last option answers with the same value.
    expect(fireEvent.keyDown(fps, { key: "ArrowUp" })).toBe(false);
    expect(props.onSelectFps).toHaveBeenLastCalledWith(15);
    fireEvent.keyDown(screen.getByLabelText("Resolution"), { key: "ArrowLeft" });
    expect(props.onSelectResolution).toHaveBeenLastCalledWith("1920x1080");
  });

  it("moves the sliders by one with the arrow keys, clamped and answered at the bounds", () => {
    const props = sidebar();
    expect(screen.getByText("100%")).toBeTruthy();
    expect(fireEvent.keyDown(screen.getByLabelText("Contrast"), { key: "ArrowRight" })).toBe(false);
    expect(props.onAdjustContrast).toHaveBeenLastCalledWith(100);
    fireEvent.keyDown(screen.getByLabelText("Saturation"), { key: "ArrowDown" });
    expect(props.onAdjustSaturation).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(screen.getByLabelText("Brightness"), { key: "ArrowUp" });
    expect(props.onAdjustBrightness).toHaveBeenLastCalledWith(51);
    fireEvent.change(screen.getByLabelText("Brightness"), { target: { value: "12" } });
    expect(props.onAdjustBrightness).toHaveBeenLastCalledWith(12);
  });

  it.each<[string, Partial<SidebarProps>, string, string]>([
    ["no current source", { hasCurrentSource: false, sourceType: null, capabilities: null }, "Unavailable", "Select a camera source"],
    ["a camera still loading", { sourceType: "uvc", capabilities: null, previewState: "connecting" }, "Loading...", "Loading device profiles"],
    [
      "capabilities without profiles",
      { sourceType: "uvc", capabilities: { ...rtspCaps, streamProfiles: [], fpsOptions: [30, 15] } },
      "Unavailable",
      "did not provide selectable",
    ],
  ])("with %s the resolution select is disabled and the note explains", (_label, patch, option, note) => {
    sidebar(patch);
    const resolution = screen.getByLabelText("Resolution") as HTMLSelectElement;
    expect(resolution.disabled).toBe(true);
    expect(optionTexts(resolution)).toEqual([option]);
    expect(document.querySelector(".sidebar-field-note")?.textContent).toContain(note);
  });

  it("still offers a source's own frame rates without profiles", () => {
    sidebar({ sourceType: "uvc", selectedFps: 30, capabilities: { ...rtspCaps, streamProfiles: [], fpsOptions: [15, 30] } });
    const fps = screen.getByLabelText("Frame Rate") as HTMLSelectElement;
    expect(fps.disabled).toBe(false);
    expect(optionTexts(fps)).toEqual(["30 FPS", "15 FPS"]);
  });

  it("collapses a card and turns its tools into switches", () => {
    const props = sidebar();
    const toggle = screen.getByRole("button", { name: /Adjustments/ });
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByLabelText("Brightness")).toBeNull();
    expect(toggle.querySelector(".section-collapse-indicator-collapsed")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Mirror"));
    expect(props.onToggleMirror).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByLabelText("Crosshair"));
    expect(props.onToggleCrosshair).toHaveBeenCalledWith(false);
  });
});

// A stand-in for a camera stream: the video element only needs an object to hold.
const fakeStream = () => ({ id: "stream" }) as unknown as MediaStream;

function stageProps(patch: Partial<PreviewStageProps> = {}): PreviewStageProps {
  return {
    embedded: true,
    previewState: "idle",
    previewMode: "fit",
    sourceName: "Slot 1",
    hasSelectedSource: false,
    guideGridEnabled: false,
    crosshairEnabled: false,
    mirrorEnabled: false,
    brightness: 50,
    contrast: 50,
    saturation: 50,
    recordingState: "idle",
    recordingDurationSec: 0,
    isPreviewFullscreen: false,
    ...patch,
  };
}

describe("PreviewStage cards", () => {
  it("an empty slot has the plain card without actions or source chip", () => {
    renderIn(<PreviewStage {...stageProps()} />);
    const stage = document.querySelector(".preview-stage")!;
    expect(stage.className).toBe("preview-stage preview-stage-idle preview-stage-no_camera");
    expect(document.querySelector(".preview-surface")!.className).toBe(
      "preview-surface preview-surface-neutral preview-surface-centered",
    );
    expect(screen.getByRole("heading").textContent).toBe("No Camera Connected");
    expect(document.querySelector(".preview-actions")).toBeNull();
    expect(document.querySelector(".preview-source-chip")).toBeNull();
  });

  it("an assigned but unopened source offers to open it", () => {
    const onRetryConnection = vi.fn();
    renderIn(<PreviewStage {...stageProps({ hasSelectedSource: true, sourceName: "Bench Scope", onRetryConnection })} />);
    expect(document.querySelector(".preview-source-chip-surface")?.textContent).toBe("Bench Scope");
    fireEvent.click(screen.getByRole("button", { name: "Open Source" }));
    expect(onRetryConnection).toHaveBeenCalledTimes(1);
  });

  it("a denied camera offers the camera settings before the retry; missing handlers disable", () => {
    const onOpenCameraSettings = vi.fn();
    renderIn(
      <PreviewStage
        {...stageProps({ previewState: "failed", previewErrorCode: "CAMERA_PERMISSION_DENIED", previewErrorMessage: "denied" })}
        hasSelectedSource
        onOpenCameraSettings={onOpenCameraSettings}
      />,
    );
    const buttons = within(document.querySelector(".preview-actions") as HTMLElement).getAllByRole("button");
    expect(buttons.map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Open Camera Settings", false],
      ["Retry Connection", true],
    ]);
    fireEvent.click(buttons[0]);
    expect(onOpenCameraSettings).toHaveBeenCalled();
    expect(document.querySelector(".surface-icon")!.className).toBe("surface-icon surface-icon-lock");
  });

  it("a failed RTSP connect shows the timeout card with its error in the active language", () => {
    renderIn(
      <PreviewStage
        {...stageProps({
          previewState: "failed",
          hasSelectedSource: true,
          sourceName: "Door",
          previewErrorCode: "RTSP_TIMEOUT",
          previewErrorMessage: "Invalid data found when processing input",
        })}
      />,
      "zh-CN",
    );
    expect(document.querySelector(".preview-stage")!.className).toContain("preview-stage-rtsp_timeout");
    expect(screen.getByRole("heading").textContent).toBe("RTSP 连接超时");
    // ffmpeg's English words are only a detail under the localised sentence.
    expect(document.querySelector(".preview-error-message")?.textContent).toBe("RTSP 视频流未在预期时间内返回首帧。");
    expect(document.querySelector(".preview-error-detail")?.textContent).toBe("Invalid data found when processing input");
    expect(screen.getByRole("button", { name: "重新连接" })).toBeTruthy();
  });
});

describe("PreviewStage live picture", () => {
  it("draws the relay's MJPEG image with the mode, mirror and adjustments, and no rate chip", () => {
    renderIn(
      <PreviewStage
        {...stageProps({
          previewState: "ready",
          hasSelectedSource: true,
          sourceName: "Door",
          previewMode: "fill",
          mirrorEnabled: true,
          brightness: 0,
          guideGridEnabled: true,
          crosshairEnabled: true,
          previewStreamUrl: "http://127.0.0.1:4000/rtsp-preview-1.mjpeg",
          previewFrameSrc: "data:image/jpeg;base64,AA==",
        })}
      />,
    );
    const image = document.querySelector("img")!;
    expect(image.getAttribute("src")).toBe("http://127.0.0.1:4000/rtsp-preview-1.mjpeg");
    expect(image.className).toBe("preview-live-image preview-live-image-fill preview-live-image-mirrored");
    expect(image.style.filter).toBe("brightness(0.5)");
    expect(document.querySelector(".preview-live-content-fill")).toBeTruthy();
    expect(document.querySelector(".preview-grid")).toBeTruthy();
    expect(document.querySelector(".preview-crosshair")).toBeTruthy();
    expect(document.querySelector(".preview-hud")).toBeNull();
    expect(screen.getByRole("button", { name: "Switch To Fit" })).toBeTruthy();
  });

  it("shows a network camera that stopped sending as unreachable, and loads the stream tried again under its card", () => {
    const url = "http://127.0.0.1:4002/rtsp-preview-3.mjpeg";
    const props = stageProps({
      previewState: "disconnected",
      previewErrorCode: "CAMERA_STREAM_STALLED",
      previewErrorMessage: "The camera stopped sending pictures.",
      hasSelectedSource: true,
      sourceName: "Door",
      previewStreamUrl: url,
      onRetryConnection: () => undefined,
    });
    renderIn(<PreviewStage {...props} />);
    expect(screen.getByRole("heading").textContent).toBe("RTSP Camera Unreachable");
    expect(document.querySelector(".preview-surface")?.textContent).not.toMatch(/replugged|Reconnect the device/);
    expect(document.querySelector(".preview-error-message")?.textContent).toBe(
      "The camera stopped sending pictures. The picture comes back by itself when it sends again; check that it is powered and on the network.",
    );
    expect(document.querySelector(".preview-live-frame-pending img")?.getAttribute("src")).toBe(url);
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
    // Nothing of the live layer but a recording's stop.
    expect(document.querySelector(".preview-stage-actions")).toBeNull();
  });

  it("keeps a recording's stop at hand while its camera's picture is lost", () => {
    const onToggleRecording = vi.fn();
    const onTakeSnapshot = vi.fn();
    renderIn(
      <PreviewStage
        {...stageProps({
          previewState: "disconnected",
          previewErrorCode: "CAMERA_STREAM_STALLED",
          previewErrorMessage: "The camera stopped sending pictures.",
          hasSelectedSource: true,
          recordingState: "recording",
          recordingDurationSec: 12,
        })}
        onToggleRecording={onToggleRecording}
        onTakeSnapshot={onTakeSnapshot}
      />,
    );
    const stop = document.querySelector<HTMLButtonElement>(".stage-action-button-record")!;
    expect(stop.textContent).toBe("Stop Recording 00:12");
    fireEvent.click(stop);
    expect(onToggleRecording).toHaveBeenCalledTimes(1);
    expect(document.querySelector<HTMLButtonElement>(".stage-action-button-secondary")?.disabled).toBe(true);
  });

  it("loads a connecting relay stream under the card and keeps that very image when the slot turns ready", () => {
    const url = "http://127.0.0.1:4001/rtsp-preview-2.mjpeg";
    const props = stageProps({ previewState: "connecting", hasSelectedSource: true, sourceName: "Door", previewStreamUrl: url });
    const view = renderIn(<PreviewStage {...props} />);
    expect(screen.getByRole("heading").textContent).toBe("Establishing Preview Session");
    const pending = document.querySelector(".preview-live-frame-pending");
    const image = pending?.querySelector("img");
    expect(image?.getAttribute("src")).toBe(url);
    // Nothing of the live layer can be pressed meanwhile.
    expect(document.querySelector(".preview-stage-actions")).toBeNull();

    view.rerender(
      <I18nProvider>
        <PreviewStage {...props} previewState="ready" />
      </I18nProvider>,
    );
    expect(document.querySelector(".preview-live-frame-pending")).toBeNull();
    expect(document.querySelector(".preview-surface")).toBeNull();
    expect(document.querySelector(".preview-live-frame img")).toBe(image);
    expect(document.querySelector(".preview-stage-actions")).toBeTruthy();
  });

  it.each<[string, Partial<PreviewStageProps>, string]>([
    ["a first frame", { previewFrameSrc: "data:image/png;base64,AA==" }, "img"],
    ["nothing to draw", {}, ".preview-live-image-fallback"],
  ])("falls back to %s", (_label, patch, selector) => {
    renderIn(<PreviewStage {...stageProps({ previewState: "ready", ...patch })} />);
    expect(document.querySelector(selector)).toBeTruthy();
  });

  it("shows the clock beside the record button's name while recording and disables both while it starts", () => {
    const onToggleRecording = vi.fn();
    const onTakeSnapshot = vi.fn();
    const view = renderIn(
      <PreviewStage
        {...stageProps({ previewState: "ready", recordingState: "recording", recordingDurationSec: 75 })}
        onToggleRecording={onToggleRecording}
        onTakeSnapshot={onTakeSnapshot}
      />,
    );
    // The name does not tick with the clock shown in the button.
    const record = screen.getByRole("button", { name: "Stop Recording" });
    expect(record.textContent).toBe("Stop Recording 01:15");
    // The tooltip is the label's, so the button's name is not read again as its description.
    expect([record.getAttribute("title"), record.querySelector(".stage-action-label")?.getAttribute("title")]).toEqual([
      null,
      "Stop Recording",
    ]);
    expect(document.querySelector(".preview-hud-chip-recording")?.textContent).toBe("01:15");
    fireEvent.click(record);
    expect(onToggleRecording).toHaveBeenCalled();
    view.rerender(
      <I18nProvider>
        <PreviewStage {...stageProps({ previewState: "ready", recordingState: "starting" })} onToggleRecording={onToggleRecording} onTakeSnapshot={onTakeSnapshot} />
      </I18nProvider>,
    );
    // Waiting, but still focusable: a press does nothing.
    const calls = [onToggleRecording.mock.calls.length, onTakeSnapshot.mock.calls.length];
    for (const name of ["Start Recording", "Snapshot"]) {
      expect(screen.getByRole("button", { name }).getAttribute("aria-disabled")).toBe("true");
      fireEvent.click(screen.getByRole("button", { name }));
    }
    expect([onToggleRecording.mock.calls.length, onTakeSnapshot.mock.calls.length]).toEqual(calls);
  });
});

describe("binding the live video", () => {
  let frameCallbacks: Map<number, (now: number) => void>;
  let nextHandle: number;
  let now: number;

  beforeEach(() => {
    frameCallbacks = new Map();
    nextHandle = 1;
    now = 0;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    Object.assign(HTMLVideoElement.prototype, {
      requestVideoFrameCallback(callback: (now: number) => void) {
        frameCallbacks.set(nextHandle, callback);
        return nextHandle++;
      },
      cancelVideoFrameCallback(handle: number) {
        frameCallbacks.delete(handle);
      },
    });
  });
  afterEach(() => {
    const proto = HTMLVideoElement.prototype as unknown as Record<string, unknown>;
    delete proto.requestVideoFrameCallback;
    delete proto.cancelVideoFrameCallback;
  });

  const presentFrame = (at: number) => {
    now = at;
    const pending = [...frameCallbacks.entries()];
    frameCallbacks.clear();
    for (const [, callback] of pending) callback(at);
  };

  it("attaches the stream, logs the video's events and shows the measured rate", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.reject(new Error("not allowed")));
    const stream = fakeStream();
    const view = renderIn(<PreviewStage {...stageProps({ previewState: "ready", previewStream: stream })} />);
    const video = document.querySelector("video")!;
    expect(video.srcObject).toBe(stream);
    expect(video.muted && video.autoplay).toBe(true);
    await act(async () => undefined);
    expect(videoLogs()).toEqual(["attached preview stream to live video element", "play-rejected not allowed"]);

    act(() => {
      video.dispatchEvent(new Event("loadeddata"));
      video.dispatchEvent(new Event("error"));
    });
    expect(videoLogs().slice(2)).toEqual(["loadeddata size=0x0 readyState=0", "video element emitted error"]);
    expect(document.querySelector(".preview-hud")).toBeNull();
    act(() => {
      for (let t = 40; t <= 2000; t += 40) presentFrame(t);
    });
    expect(document.querySelector(".preview-hud-chip-fps")?.textContent).toBe("ACT FPS~25");

    // Leaving the live picture detaches the stream and forgets the rate.
    view.rerender(
      <I18nProvider>
        <PreviewStage {...stageProps({ previewState: "connecting", previewStream: stream })} />
      </I18nProvider>,
    );
    expect(video.srcObject).toBeNull();
    expect(frameCallbacks.size).toBe(0);
  });

  it("keeps the rate of the old stream until the new one's first sample", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const first = fakeStream();
    const view = renderIn(<PreviewStage {...stageProps({ previewState: "ready", previewStream: first })} />);
    const video = document.querySelector("video")!;
    act(() => {
      video.dispatchEvent(new Event("loadeddata"));
      for (let t = 50; t <= 1800; t += 50) presentFrame(t);
    });
    expect(document.querySelector(".preview-hud-value")?.textContent).toBe("~20");
    const second = fakeStream();
    view.rerender(
      <I18nProvider>
        <PreviewStage {...stageProps({ previewState: "ready", previewStream: second })} />
      </I18nProvider>,
    );
    expect(video.srcObject).toBe(second);
    expect(document.querySelector(".preview-hud-value")?.textContent).toBe("~20");
    await act(async () => undefined);
    expect(videoLogs()).toContain("play-resolved size=0x0 readyState=0");
  });
});

describe("WorkspaceSlots", () => {
  const slot = (index: number, patch: Partial<SlotViewModel> = {}): SlotViewModel => ({
    index,
    source: null,
    previewState: "idle",
    previewHandle: null,
    previewStream: null,
    lastError: null,
    isConnected: false,
    isActive: false,
    ...patch,
  });

  function slots(patch: Partial<WorkspaceSlotsProps> = {}) {
    const props: WorkspaceSlotsProps = {
      layoutMode: 4,
      slots: [
        slot(0, {
          source: scope,
          previewState: "ready",
          previewHandle: { sessionId: "s", transport: "first-frame", firstFrameDataUrl: "data:image/jpeg;base64,AA==", streamUrl: null },
          isConnected: true,
        }),
        slot(1, {
          source: door,
          previewState: "ready",
          previewHandle: { sessionId: "r", transport: "mjpeg-stream", firstFrameDataUrl: null, streamUrl: "http://127.0.0.1:1/a.mjpeg" },
          isConnected: true,
          isActive: true,
        }),
        slot(2),
        slot(3, { source: unsaved, previewState: "failed", lastError: { code: "RTSP_CONNECTION_FAILED", message: "Connection refused", retryable: true } }),
      ],
      previewMode: "fit",
      guideGridEnabled: false,
      crosshairEnabled: false,
      mirrorEnabled: false,
      brightness: 50,
      contrast: 50,
      saturation: 50,
      recordingState: "recording",
      recordingDurationSec: 9,
      fullscreenSlotIndex: 1,
      onSelectSlot: vi.fn(),
      onRetrySlot: vi.fn(),
      onToggleRecordingSlot: vi.fn(),
      ...patch,
    };
    rerenderIn = renderIn(<WorkspaceSlots {...props} />).rerender;
    return props;
  }
  let rerenderIn: (ui: ReactElement) => void = () => undefined;

  // The stage's buttons leave with the picture: the focus goes to the card's first button,
  // and to the slot when the card has none.
  it.each([
    ["a card with buttons", { previewState: "failed", lastError: { code: "RTSP_CONNECTION_FAILED", message: "refused", retryable: true } }, "BUTTON"],
    ["the slot, its card having none", { source: null, previewState: "idle", previewHandle: null, isConnected: false }, "DIV"],
  ] as const)("hands the focus of a stage button that leaves to %s", (_label, patch, tag) => {
    const props = slots({ onToggleModeSlot: vi.fn() });
    const fill = within(document.querySelector<HTMLElement>('[data-slot-index="0"]')!).getByRole("button", { name: "Switch To Fill" });
    act(() => fill.focus());
    const next = props.slots.map((one) => (one.index === 0 ? { ...one, ...patch } : one));
    act(() =>
      rerenderIn(
        <I18nProvider>
          <WorkspaceSlots {...props} slots={next} />
        </I18nProvider>,
      ),
    );
    const active = document.activeElement as HTMLElement;
    expect(active.tagName).toBe(tag);
    expect(active.closest(".workspace-slot")?.getAttribute("data-slot-index")).toBe("0");
  });

  it("leaves a focus moved away on purpose where it went when the stage's buttons leave", async () => {
    const props = slots({ onToggleModeSlot: vi.fn() });
    const fill = within(document.querySelector<HTMLElement>('[data-slot-index="0"]')!).getByRole("button", { name: "Switch To Fill" });
    act(() => fill.focus());
    // A press on the page's background, in a window that has the focus (the test
    // document has none once nothing in it is focused).
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    act(() => fill.blur());
    await act(async () => undefined);
    const failed = { previewState: "failed", lastError: { code: "RTSP_CONNECTION_FAILED", message: "refused", retryable: true } } as const;
    const next = props.slots.map((one) => (one.index === 0 ? { ...one, ...failed } : one));
    act(() =>
      rerenderIn(
        <I18nProvider>
          <WorkspaceSlots {...props} slots={next} />
        </I18nProvider>,
      ),
    );
    expect(document.activeElement).toBe(document.body);
  });

  it("draws each slot with its own source, marks the active one and gives it the recording clock", () => {
    slots();
    const grid = screen.getByRole("group", { name: "Workspace Slots" });
    expect(grid.className).toBe("workspace-slots workspace-slots-layout-4");
    const cells = Array.from(grid.querySelectorAll(".workspace-slot"));
    expect(cells.map((cell) => cell.className)).toEqual([
      "workspace-slot",
      "workspace-slot workspace-slot-active",
      "workspace-slot",
      "workspace-slot",
    ]);
    const stageOf = (i: number) => cells[i].querySelector(".preview-stage")!;
    expect(cells[0].querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,AA==");
    expect(cells[1].querySelector("img")?.getAttribute("src")).toBe("http://127.0.0.1:1/a.mjpeg");
    expect(stageOf(1).className).toContain("preview-stage-fullscreen");
    expect(stageOf(0).className).not.toContain("preview-stage-fullscreen");
    expect(cells[2].querySelector("h2")?.textContent).toBe("No Camera Connected");
    expect(stageOf(3).className).toContain("preview-stage-rtsp_connection_failed");
    expect(cells.map((cell) => cell.querySelector(".stage-action-button-record")?.textContent)).toEqual([
      "Start Recording",
      "Stop Recording 00:09",
      undefined,
      undefined,
    ]);
    expect(within(cells[0] as HTMLElement).getByRole("toolbar").getAttribute("aria-label")).toBe("Bench Scope");
    expect(within(cells[2] as HTMLElement).queryByRole("toolbar")).toBeNull();
  });

  it("names each slot, one Tab stop, by its source or as an empty slot, the active one current", () => {
    slots();
    const named = Array.from(document.querySelectorAll(".workspace-slot")).map((cell) => [
      cell.getAttribute("aria-label"),
      cell.getAttribute("tabindex"),
      cell.getAttribute("aria-current"),
    ]);
    expect(named).toEqual([
      ["Bench Scope", "0", null],
      ["Door", "0", "true"],
      ["Slot 3, empty", "0", null],
      [unsaved.name, "0", null],
    ]);
  });

  it("gives the recording to its camera's slot; the other slots' record buttons stop it by name", () => {
    const props = slots({ recordingSource: { id: scope.id, name: "Bench Scope" }, fullscreenSlotIndex: null });
    const cells = Array.from(document.querySelectorAll(".workspace-slot")) as HTMLElement[];
    // Slot 1 is the active one; the recording is slot 0's camera.
    expect(cells.map((cell) => cell.querySelector(".stage-action-button-record")?.getAttribute("aria-label"))).toEqual([
      null,
      "Stop Recording · Bench Scope",
      undefined,
      undefined,
    ]);
    expect(cells[0].querySelector(".stage-action-button-record")?.textContent).toBe("Stop Recording 00:09");
    // The name is shown on its own, so a narrow slot cuts the words before it.
    expect(cells[1].querySelector(".stage-action-owner")?.textContent).toBe("Bench Scope");
    expect(within(cells[1]).getByRole("button", { name: "Stop Recording · Bench Scope" })).toBeTruthy();
    expect(cells.map((cell) => cell.querySelector(".preview-hud-chip-recording") !== null)).toEqual([true, false, false, false]);
    fireEvent.click(within(cells[1]).getByRole("button", { name: "Stop Recording · Bench Scope" }));
    expect(props.onToggleRecordingSlot).toHaveBeenCalledWith(1);
  });

  it.each<["starting" | "stopping"]>([["starting"], ["stopping"]])(
    "while the other camera's recording is %s, the record button waits",
    (recordingState) => {
      const props = slots({ recordingSource: { id: scope.id, name: "Bench Scope" }, recordingState, fullscreenSlotIndex: null });
      const button = within(document.querySelectorAll(".workspace-slot")[1] as HTMLElement).getByRole("button", { name: "Stop Recording · Bench Scope" });
      expect(button.getAttribute("aria-disabled")).toBe("true");
      fireEvent.click(button);
      expect(props.onToggleRecordingSlot).not.toHaveBeenCalled();
    },
  );

  it("selects a slot on a press, or Enter or Space on the slot itself, and passes the slot's index to its handlers", () => {
    const props = slots({ fullscreenSlotIndex: null });
    const cells = document.querySelectorAll<HTMLElement>(".workspace-slot");
    fireEvent.mouseDown(cells[2]);
    expect(props.onSelectSlot).toHaveBeenLastCalledWith(2);
    // Focus alone chooses nothing: Tab passes over the slots.
    act(() => within(cells[3]).getByRole("button", { name: "Reconnect" }).focus());
    act(() => cells[0].focus());
    expect(props.onSelectSlot).toHaveBeenCalledTimes(1);
    expect(fireEvent.keyDown(cells[0], { key: "Enter" })).toBe(false);
    expect(props.onSelectSlot).toHaveBeenLastCalledWith(0);
    fireEvent.keyDown(cells[3], { key: " " });
    expect(props.onSelectSlot).toHaveBeenLastCalledWith(3);
    // On the active slot the keys are left to the shortcuts; on a button inside, to it.
    expect(fireEvent.keyDown(cells[1], { key: "Enter" })).toBe(true);
    fireEvent.keyDown(within(cells[3]).getByRole("button", { name: "Reconnect" }), { key: "Enter" });
    expect(props.onSelectSlot).toHaveBeenCalledTimes(3);
    fireEvent.click(within(cells[3] as HTMLElement).getByRole("button", { name: "Reconnect" }));
    expect(props.onRetrySlot).toHaveBeenCalledWith(3);
    fireEvent.click(within(cells[0] as HTMLElement).getByRole("button", { name: "Start Recording" }));
    expect(props.onToggleRecordingSlot).toHaveBeenCalledWith(0);
    // No handler given: the snapshot buttons are disabled.
    expect((within(cells[0] as HTMLElement).getByRole("button", { name: "Snapshot" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
