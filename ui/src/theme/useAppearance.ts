import { useEffect, useState } from "react";
import { useSettingsStore } from "../stores/settingsStore";

export type Appearance = "light" | "dark";

const lightQuery = "(prefers-color-scheme: light)";

// Without a preference (or without media queries) the page is dark.
export function systemAppearance(): Appearance {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return "dark";
  return window.matchMedia(lightQuery).matches ? "light" : "dark";
}

function fromSetting(setting: string): Appearance {
  if (setting === "system") return systemAppearance();
  return setting === "light" ? "light" : "dark";
}

export function applyAppearance(appearance: Appearance): void {
  const root = document.documentElement;
  root.setAttribute("data-theme", appearance);
  root.style.setProperty("color-scheme", appearance);
}

export function useAppearance(): Appearance {
  const setting = useSettingsStore((state) => state.appearance);
  const [resolved, setResolved] = useState<Appearance>(() => fromSetting(setting));

  useEffect(() => {
    if (setting !== "system") {
      setResolved(setting === "light" ? "light" : "dark");
      return;
    }
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") {
      setResolved("dark");
      return;
    }
    const query = window.matchMedia(lightQuery);
    const follow = () => setResolved(query.matches ? "light" : "dark");
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [setting]);

  useEffect(() => {
    applyAppearance(resolved);
  }, [resolved]);

  return resolved;
}
