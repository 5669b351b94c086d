import type { ReactNode } from "react";
import { I18nProvider } from "../i18n/I18nProvider";
import { useAppearance } from "../theme/useAppearance";
import { App } from "./App";

function AppearanceRoot({ children }: { children: ReactNode }) {
  useAppearance();
  return <>{children}</>;
}

export function AppRoot() {
  return (
    <I18nProvider>
      <AppearanceRoot>
        <App />
      </AppearanceRoot>
    </I18nProvider>
  );
}
