import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendEvents, subscribeBackendEvents } from "./events";
import { installFakeBridge, removeFakeBridge } from "../testing/fakeBridge";

afterEach(() => removeFakeBridge());

describe("subscribeBackendEvents", () => {
  it("registers one listener per handler and delivers the payload", async () => {
    const bridge = installFakeBridge();
    const attached = vi.fn();
    const failed = vi.fn();
    const unsubscribe = subscribeBackendEvents({ onSourceAttached: attached, onRecordingFailed: failed });
    await Promise.resolve();
    expect([...bridge.listeners.keys()].sort()).toEqual([BackendEvents.recordingFailed, BackendEvents.sourceAttached].sort());

    bridge.emit("source/attached", { sourceId: "uvc:index:0", sourceType: "uvc" });
    bridge.emit("source/detached", { sourceId: "uvc:index:0", sourceType: "uvc" });
    expect(attached).toHaveBeenCalledWith({ sourceId: "uvc:index:0", sourceType: "uvc" });
    expect(failed).not.toHaveBeenCalled();

    await unsubscribe();
    expect(bridge.unlistened.sort()).toEqual(["recording/failed", "source/attached"]);
    bridge.emit("source/attached", { sourceId: "x", sourceType: "uvc" });
    expect(attached).toHaveBeenCalledTimes(1);
  });

  it("waits for registrations still under way before removing them", async () => {
    const bridge = installFakeBridge();
    const realListen = bridge.listen.bind(bridge);
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    bridge.listen = async (event, handler) => {
      await gate;
      return realListen(event, handler);
    };
    const unsubscribe = subscribeBackendEvents({ onSourceDetached: vi.fn() });
    const done = unsubscribe();
    await Promise.resolve();
    expect(bridge.unlistened).toEqual([]);
    release();
    await done;
    expect(bridge.unlistened).toEqual(["source/detached"]);
    expect(bridge.listeners.get("source/detached")?.size).toBe(0);
  });

  it("does nothing without a bridge", async () => {
    const unsubscribe = subscribeBackendEvents({ onSourceAttached: vi.fn() });
    await expect(unsubscribe()).resolves.toBeUndefined();
  });
});
