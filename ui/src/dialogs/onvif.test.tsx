import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OnvifDiscoveryDevice } from "../bridge/types";
import { useSettingsStore } from "../stores/settingsStore";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { renderWithI18n } from "../testing/renderWithI18n";
import { resetStores } from "../testing/resetStores";
import { workspace } from "../workspace/workspaceStore";
import { patchWorkspace } from "../testing/workspaceState";
import { closeOnvifDialog, handleScanOnvif, handleUseOnvifDevice, openOnvifDialog } from "./actions";
import { Dialogs } from "./Dialogs";
import { OnvifModal, type OnvifModalProps } from "./OnvifModal";

const camera: OnvifDiscoveryDevice = {
  id: "urn:uuid:1",
  displayName: "<b>Front</b> Door",
  host: "10.0.0.7",
  serviceUrl: "http://10.0.0.7/onvif/device_service",
  scopes: ["onvif://www.onvif.org/name/<script>"],
  suggestedRtspUrl: "rtsp://10.0.0.7:554/",
};

function events(bridge: FakeBridge) {
  return bridge.calls
    .filter((call) => call.command === "track_analytics_event")
    .map((call) => [call.args?.eventName, call.args?.properties]);
}

function coreBridge(discover: () => unknown): FakeBridge {
  return installFakeBridge({
    discover_onvif_devices: discover,
    track_analytics_event: () => null,
    get_media_directory_state: () => ({ mode: "default_media_dir", activePath: "/p", defaultPath: "/p", selectedPath: null }),
    get_analytics_runtime_state: () => ({ configured: false, provider: null }),
  });
}

beforeEach(() => resetStores());
afterEach(() => removeFakeBridge());

describe("OnvifModal", () => {
  function open(patch: Partial<OnvifModalProps>) {
    const props: OnvifModalProps = {
      devices: [],
      isScanning: false,
      errorMessage: null,
      onClose: vi.fn(),
      onScan: vi.fn(),
      onUseDevice: vi.fn(),
      ...patch,
    };
    renderWithI18n(<OnvifModal {...props} />);
    return props;
  }

  it("shows what the network sent as text, never as markup", () => {
    const props = open({ devices: [camera] });
    const row = screen.getByRole("listitem");
    expect(row.querySelector("b")).toBeNull();
    expect(row.textContent).toContain("<b>Front</b> Door10.0.0.7");
    expect(row.textContent).toContain("http://10.0.0.7/onvif/device_service");
    fireEvent.click(screen.getByRole("button", { name: "Use For RTSP" }));
    expect(props.onUseDevice).toHaveBeenCalledWith(camera);
  });

  // The scan button waits focusable; the status region reads out each state.
  it.each([
    ["idle with nothing found", { isScanning: false }, true, "Scan Again", null, /^No ONVIF devices found/],
    ["scanning", { isScanning: true }, false, "Scanning...", "true", /^Scanning\.\.\.$/],
    ["after a failure", { errorMessage: "ONVIF discovery failed." }, false, "Scan Again", null, /^ONVIF discovery failed\.$/],
    ["with two found", { devices: [camera, { ...camera, id: "cam-2" }] }, false, "Scan Again", null, /^2 ONVIF devices found$/],
  ])("%s", (_name, patch, empty, label, ariaDisabled, status) => {
    const props = open(patch);
    expect(screen.queryByText("No ONVIF devices found") !== null).toBe(empty);
    const button = screen.getByRole("button", { name: label }) as HTMLButtonElement;
    expect([button.disabled, button.getAttribute("aria-disabled")]).toEqual([false, ariaDisabled]);
    fireEvent.click(button);
    expect(props.onScan).toHaveBeenCalledTimes(ariaDisabled ? 0 : 1);
    expect(screen.getByRole("status").textContent).toMatch(status);
  });
});

describe("handleScanOnvif", () => {
  it("stores the devices found and reports their number", async () => {
    const bridge = coreBridge(() => [camera]);
    patchWorkspace({ onvifError: "old" });
    await handleScanOnvif();
    expect(workspace()).toMatchObject({ onvifDevices: [camera], onvifError: null, isOnvifScanning: false });
    expect(events(bridge)).toEqual([
      ["onvif_discovery_started", undefined],
      ["onvif_discovery_completed", { device_count: "1" }],
    ]);
  });

  it("answers a scan that finds nothing with an empty list and the empty state", async () => {
    coreBridge(() => []);
    renderWithI18n(<Dialogs />);
    act(() => openOnvifDialog());
    expect(screen.getByRole("button", { name: "Scanning..." }).getAttribute("aria-disabled")).toBe("true");
    await screen.findByText("No ONVIF devices found");
    expect(workspace().onvifDevices).toEqual([]);
  });

  it("shows a failure in the user's language and empties the list", async () => {
    const bridge = coreBridge(() => {
      throw { code: "ONVIF_DISCOVERY_FAILED", message: "Unable to send the probe. No route to host", retryable: true };
    });
    useSettingsStore.getState().hydrate({ locale: "zh-CN" });
    patchWorkspace({ onvifDevices: [camera] });
    await handleScanOnvif();
    expect(workspace().onvifDevices).toEqual([]);
    expect(workspace().onvifError).toBe("当前局域网内的 ONVIF 发现未能完成。");
    expect(events(bridge).at(-1)).toEqual(["onvif_discovery_failed", { error_code: "ONVIF_DISCOVERY_FAILED" }]);
  });

  it("falls back to the default code and text for a failure without them", async () => {
    coreBridge(() => {
      throw "bridge gone";
    });
    await handleScanOnvif();
    expect(workspace().onvifError).toBe("ONVIF discovery could not complete on the current local network.");
  });
});

it("keeps the ONVIF dialog open while a scan runs", () => {
  patchWorkspace({ isOnvifModalOpen: true, isOnvifScanning: true, onvifError: "x" });
  closeOnvifDialog();
  expect(workspace()).toMatchObject({ isOnvifModalOpen: true, onvifError: "x" });
  patchWorkspace({ isOnvifScanning: false });
  closeOnvifDialog();
  expect(workspace()).toMatchObject({ isOnvifModalOpen: false, onvifError: null, onvifDevices: [] });
});

it("carries a found camera into the RTSP dialog", async () => {
  coreBridge(() => [camera]);
  renderWithI18n(<Dialogs />);
  patchWorkspace({ rtspError: "old" });
  act(() => openOnvifDialog());
  fireEvent.click(await screen.findByRole("button", { name: "Use For RTSP" }));
  expect(workspace()).toMatchObject({ isOnvifModalOpen: false, isRtspModalOpen: true, rtspError: null });
  await waitFor(() => expect((screen.getByLabelText("RTSP URL") as HTMLInputElement).value).toBe("rtsp://10.0.0.7:554/"));
  expect((screen.getByLabelText("Camera Name") as HTMLInputElement).value).toBe("<b>Front</b> Door");
  act(() => handleUseOnvifDevice({ ...camera, displayName: "Other" }));
  expect(workspace().rtspInitialDraft).toEqual({ displayName: "Other", url: "rtsp://10.0.0.7:554/" });
});
