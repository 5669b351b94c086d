import { beforeEach, describe, expect, it } from "vitest";
import type { WorkspacePreset } from "../bridge/types";
import { resetStores } from "../testing/resetStores";
import { patchWorkspace } from "../testing/workspaceState";
import { initialWorkspaceState, useWorkspaceStore, workspace } from "./workspaceStore";

function heard(action: () => void): number {
  let count = 0;
  const unsubscribe = useWorkspaceStore.subscribe(() => {
    count += 1;
  });
  action();
  unsubscribe();
  return count;
}

const preset = { id: "p1", name: "Bench" } as WorkspacePreset;

beforeEach(() => resetStores());

describe("the workspace slices' operations", () => {
  // The reactions and every view run again on each notification: a write that leaves
  // every field as it was must not wake them.
  it.each<[string, () => void, () => void]>([
    ["the active slot chosen again", () => patchWorkspace({ activeSlotIndex: 2 }), () => workspace().setActiveSlot(2)],
    [
      "the stored profile remembered again",
      () => patchWorkspace({ outputProfiles: { cam: { resolution: "640x480", fps: 30 } } }),
      () => workspace().rememberProfile("cam", { resolution: "640x480", fps: 30 }),
    ],
    ["the shown output selected again", () => undefined, () => workspace().selectOutput("", "")],
    ["full screen left while not in it", () => undefined, () => workspace().leaveFullscreen()],
    ["a closed RTSP dialog closed", () => undefined, () => workspace().closeRtspDialog()],
    [
      "the same preset list with a choice it still holds",
      () => patchWorkspace({ workspacePresets: [preset], selectedPresetId: "p1" }),
      () => workspace().setPresets(workspace().workspacePresets),
    ],
    ["no recording cleared", () => undefined, () => workspace().clearRecordingRuntime()],
  ])("%s is not heard", (_label, arrange, act) => {
    arrange();
    const before = workspace();
    expect(heard(act)).toBe(0);
    expect(workspace()).toBe(before);
  });

  it("a change is heard once and leaves the other fields as they were", () => {
    patchWorkspace({ rtspError: "old", isOnvifModalOpen: true, onvifDevices: [] });
    const before = workspace();
    expect(heard(() => workspace().openRtspFromOnvif({ displayName: "Door", url: "rtsp://127.0.0.1/door" }))).toBe(1);
    expect(workspace()).toEqual({
      ...before,
      isOnvifModalOpen: false,
      onvifError: null,
      isRtspModalOpen: true,
      rtspError: null,
      rtspInitialDraft: { displayName: "Door", url: "rtsp://127.0.0.1/door" },
    });
  });

  it("a choice the new preset list does not hold becomes none", () => {
    patchWorkspace({ workspacePresets: [preset], selectedPresetId: "p1" });
    workspace().setPresets([]);
    expect(workspace()).toMatchObject({ workspacePresets: [], selectedPresetId: "" });
    workspace().setPresets([preset], "p1");
    expect(workspace().selectedPresetId).toBe("p1");
    workspace().setPresets([preset], "gone");
    expect(workspace().selectedPresetId).toBe("");
  });

  it("the reset between tests gives back every field and keeps the operations", () => {
    workspace().placeSource(1, "cam");
    workspace().setToast("hello");
    resetStores();
    expect(workspace()).toMatchObject(initialWorkspaceState());
    workspace().placeSource(1, "cam");
    expect(workspace().slotSourceIds[1]).toBe("cam");
  });
});
