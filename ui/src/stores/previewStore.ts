import { create } from "zustand";
import { useShallow } from "zustand/react/shallow";
import type { AppError, PreviewHandle, PreviewMode } from "../bridge/types";
import { changes } from "./merge";

export type PreviewState = "idle" | "connecting" | "ready" | "failed" | "disconnected";

// How every slot draws its picture: the overlays and the colour adjustments.
export interface PreviewLook {
  guideGridEnabled: boolean;
  crosshairEnabled: boolean;
  mirrorEnabled: boolean;
  brightness: number;
  contrast: number;
  saturation: number;
}

export function pickPreviewLook(from: PreviewLook): PreviewLook {
  const { guideGridEnabled, crosshairEnabled, mirrorEnabled, brightness, contrast, saturation } = from;
  return { guideGridEnabled, crosshairEnabled, mirrorEnabled, brightness, contrast, saturation };
}

export interface PreviewStore extends PreviewLook {
  state: PreviewState;
  mode: PreviewMode;
  handle: PreviewHandle | null;
  browserStream: MediaStream | null;
  lastError: AppError | null;
  setState(state: PreviewState): void;
  setMode(mode: PreviewMode): void;
  setGuideGridEnabled(enabled: boolean): void;
  setCrosshairEnabled(enabled: boolean): void;
  setMirrorEnabled(enabled: boolean): void;
  setBrightness(value: number): void;
  setContrast(value: number): void;
  setSaturation(value: number): void;
  setHandle(handle: PreviewHandle | null): void;
  setBrowserStream(stream: MediaStream | null): void;
  setLastError(error: AppError | null): void;
}

export const usePreviewStore = create<PreviewStore>()((set) => ({
  state: "idle",
  mode: "fit",
  guideGridEnabled: false,
  crosshairEnabled: true,
  mirrorEnabled: false,
  brightness: 50,
  contrast: 50,
  saturation: 50,
  handle: null,
  browserStream: null,
  lastError: null,
  setState: (state) => set((s) => changes(s, { state })),
  setMode: (mode) => set((s) => changes(s, { mode })),
  setGuideGridEnabled: (guideGridEnabled) => set((s) => changes(s, { guideGridEnabled })),
  setCrosshairEnabled: (crosshairEnabled) => set((s) => changes(s, { crosshairEnabled })),
  setMirrorEnabled: (mirrorEnabled) => set((s) => changes(s, { mirrorEnabled })),
  setBrightness: (brightness) => set((s) => changes(s, { brightness })),
  setContrast: (contrast) => set((s) => changes(s, { contrast })),
  setSaturation: (saturation) => set((s) => changes(s, { saturation })),
  setHandle: (handle) => set((s) => changes(s, { handle })),
  setBrowserStream: (browserStream) => set((s) => changes(s, { browserStream })),
  setLastError: (lastError) => set((s) => changes(s, { lastError })),
}));

// The look for a view: it renders again only when one of the six changes.
export function usePreviewLook(): PreviewLook {
  return usePreviewStore(useShallow(pickPreviewLook));
}
