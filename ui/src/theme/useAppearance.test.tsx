import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../stores/settingsStore";
import { resetStores } from "../testing/resetStores";
import { systemAppearance, useAppearance } from "./useAppearance";

// A colour-scheme query whose answer the test flips like the OS would.
function stubSystem(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return light;
    },
    media: "(prefers-color-scheme: light)",
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query as unknown as MediaQueryList);
  return {
    listeners,
    flip(next: boolean) {
      light = next;
      act(() => listeners.forEach((fn) => fn()));
    },
  };
}

const root = document.documentElement;
const theme = () => [root.getAttribute("data-theme"), root.style.getPropertyValue("color-scheme")];

beforeEach(() => {
  resetStores();
  root.removeAttribute("data-theme");
  root.style.removeProperty("color-scheme");
});

describe("appearance", () => {
  it("is dark without media-query support", () => {
    const saved = window.matchMedia;
    // @ts-expect-error a runtime without matchMedia
    delete window.matchMedia;
    try {
      expect(systemAppearance()).toBe("dark");
    } finally {
      window.matchMedia = saved;
    }
  });

  it("follows the system at once while the setting is system", () => {
    const system = stubSystem(false);
    renderHook(() => useAppearance());
    expect(theme()).toEqual(["dark", "dark"]);
    system.flip(true);
    expect(theme()).toEqual(["light", "light"]);
  });

  it("ignores the system while a fixed appearance is stored, and stops listening", () => {
    const system = stubSystem(true);
    renderHook(() => useAppearance());
    expect(theme()).toEqual(["light", "light"]);
    act(() => useSettingsStore.getState().hydrate({ appearance: "dark" }));
    expect(theme()).toEqual(["dark", "dark"]);
    expect(system.listeners.size).toBe(0);
    system.flip(false);
    system.flip(true);
    expect(theme()).toEqual(["dark", "dark"]);
    act(() => useSettingsStore.getState().hydrate({ appearance: "system" }));
    expect(theme()).toEqual(["light", "light"]);
  });

  it("stops listening when the page root goes away", () => {
    const system = stubSystem(false);
    const { unmount } = renderHook(() => useAppearance());
    expect(system.listeners.size).toBe(1);
    unmount();
    expect(system.listeners.size).toBe(0);
  });
});
